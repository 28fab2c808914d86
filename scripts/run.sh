#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it. Without a
# display it starts a virtual one (Xvfb) and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

app=build/runtime/zem_runtime_main
if [ ! -x "$app" ]; then
  echo "Error: the application was not built ($app is missing)." >&2
  exit 1
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Xvfb picks a free display number itself and writes it to descriptor 3.
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null; rm -f "$number_file"' EXIT
  for _ in $(seq 100); do
    [ -s "$number_file" ] && break
    sleep 0.1
  done
  if [ ! -s "$number_file" ]; then
    echo "Error: no display is available and the virtual display (Xvfb) did not start." >&2
    exit 1
  fi
  export DISPLAY=":$(head -n 1 "$number_file")"
  echo "No display is available: started a virtual display (Xvfb) on $DISPLAY."
fi

"$app" "$@"
