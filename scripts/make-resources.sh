#!/usr/bin/env bash
# Makes the viewer's recordings and its play button's icon:
#
#   bash scripts/make-resources.sh [FOLDER]        (FOLDER: resources/ by default)
#
# reads FOLDER/poem.txt and writes FOLDER/soundfiles/L<line>P<phrase>V<version>.wav,
# every phrase spoken in four voicings (1 plain, 2 slow and low, 3 quick and
# high, 4 whispered), and FOLDER/triangle.png. Old recordings in
# FOLDER/soundfiles are replaced, so none is left over from an earlier poem.
#
# Run by hand, never by the build: speech synthesis is not byte-reproducible,
# so what it makes is committed. The speech synthesiser, sox and the compiler
# for the icon are installed here as needed; nothing else uses them.
set -euo pipefail

# A folder given is taken from where the command was started.
if [ $# -gt 0 ]; then
  folder=$(realpath -m -- "$1")
else
  folder=$(realpath -m -- "$(dirname "$0")/../resources")
fi
poem="$folder/poem.txt"
if [ ! -f "$poem" ]; then
  echo "Error: there is no poem at $poem." >&2
  exit 1
fi

# ---- Tools ----------------------------------------------------------------------
bash "$(dirname "$0")/install-packages.sh" espeak-ng sox gcc pkg-config libcairo2-dev

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- The poem, split as the viewer splits it ------------------------------------
# A file that is not UTF-8 throughout shows nothing. The text ends at the
# first zero byte. Lines are separated by line feeds alone (a carriage return
# stays in its line), and empty lines are not counted. A line is split at
# spaces only, empty parts dropped; in each part "_" becomes a space and "-"
# is removed.
if ! iconv -f UTF-8 -t UTF-8 <"$poem" >/dev/null 2>&1; then
  echo "Error: $poem is not UTF-8 text; the viewer would show nothing of it." >&2
  exit 1
fi
IFS= read -r -d '' text <"$poem" || true

names=()    # L<line>P<phrase>, one per phrase
phrases=()  # the words spoken for it
line_number=0
while IFS= read -r line; do
  [ -z "$line" ] && continue
  line_number=$((line_number + 1))
  IFS=' ' read -r -a parts <<<"$line"
  phrase_number=0
  for part in "${parts[@]}"; do
    phrase_number=$((phrase_number + 1))
    spoken="${part//_/ }"
    names+=("L${line_number}P${phrase_number}")
    phrases+=("${spoken//-/}")
  done
done <<<"$text"

# ---- Recordings -----------------------------------------------------------------
# Four voicings of one synthesiser: voice and variant, words a minute, pitch.
voicings=(
  "en 150 50"
  "en 105 20"
  "en 210 80"
  "en+whisper 140 50"
)
# The viewer plays files as they are: 48 kHz, 16-bit, mono. Silence is trimmed
# from both ends, leaving a short margin against clicks; a file must last
# longer than the mixer's pre-roll of 0.1 s, so short ones are padded.
minimum_seconds=0.15

mkdir -p "$work/soundfiles"
for index in "${!names[@]}"; do
  for version in 1 2 3 4; do
    read -r voice speed pitch <<<"${voicings[$((version - 1))]}"
    name="${names[$index]}V${version}.wav"
    rm -f "$work/speech.wav"
    printf '%s' "${phrases[$index]}" |
      espeak-ng --stdin -b 1 -v "$voice" -s "$speed" -p "$pitch" -w "$work/speech.wav"
    # A phrase with nothing to say (one that held only "-") gets silence.
    [ -s "$work/speech.wav" ] || sox -n -r 22050 -c 1 -b 16 "$work/speech.wav" trim 0 0.01
    sox "$work/speech.wav" -c 1 "$work/trimmed.wav" \
      silence 1 0.01 0.2% reverse silence 1 0.01 0.2% reverse pad 0.02 0.02
    seconds=$(soxi -D "$work/trimmed.wav")
    padding=$(awk -v s="$seconds" -v m="$minimum_seconds" 'BEGIN { print (s < m) ? m - s : 0 }')
    sox "$work/trimmed.wav" -r 48000 -b 16 -c 1 "$work/soundfiles/$name" pad 0 "$padding" rate -v 48000
    echo "$name: ${phrases[$index]}"
  done
done

mkdir -p "$folder/soundfiles"
rm -f "$folder"/soundfiles/L*P*V*.wav
if [ ${#names[@]} -gt 0 ]; then
  mv "$work"/soundfiles/*.wav "$folder/soundfiles/"
fi
echo "Made $((${#names[@]} * 4)) recordings of $line_number lines in $folder/soundfiles."

# ---- The play button's icon -----------------------------------------------------
# A white triangle pointing right on a transparent ground: the viewer tints
# every pixel, so the shape lives in the alpha channel alone.
cat >"$work/triangle.c" <<'EOF'
#include <cairo.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 24, 28);
  cairo_t *cr = cairo_create(surface);
  cairo_move_to(cr, 3, 2);
  cairo_line_to(cr, 22, 14);
  cairo_line_to(cr, 3, 26);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_status_t status = cairo_surface_write_to_png(surface, argv[1]);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    fprintf(stderr, "Error: can't write %s: %s\n", argv[1], cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
EOF
# Word splitting of pkg-config's flags is intended.
# shellcheck disable=SC2046
gcc -O1 -o "$work/triangle" "$work/triangle.c" $(pkg-config --cflags --libs cairo)
"$work/triangle" "$folder/triangle.png"
echo "Drew $folder/triangle.png."
