#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run,
# asking apt only for what is missing. Run as root on Debian 12.
set -euo pipefail

packages=(
  # build tools
  build-essential cmake ninja-build pkg-config ccache git
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets: clang with its sanitizer runtimes and libFuzzer
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  # virtual display and X test tools for window tests: a window manager and a
  # settings daemon (window scale) to run on it
  xvfb xauth x11-utils xdotool openbox xsettingsd
  # platform stand-ins
  libglib2.0-dev libgtk-3-dev libx11-dev libxcb1-dev libxrandr-dev libxfixes-dev
  # vendor names of displays (PNP ID registry)
  hwdata
  # key codes and characters: keymaps from the X server, dead keys and compose
  libxkbcommon-dev libxkbcommon-x11-dev libx11-xcb-dev libxtst-dev
  libegl-dev libgl-dev libepoxy-dev libgl1-mesa-dri libgles-dev mesa-utils
  # libraries the system calls
  libjson-c-dev libzmq3-dev libcurl4-openssl-dev libmuparser-dev libxml2-dev
  libhttp-parser-dev libfreeimage-dev libtiff-dev libicu-dev
  # audio devices and audio file decoding; a sound server with a null sink for the audio tests
  librtaudio-dev libpulse-dev libsndfile1-dev libsamplerate0-dev pulseaudio pulseaudio-utils
  # window movies: H.264 (libx264) in a QuickTime container
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  # text bitmaps, and the faces they are set in (DejaVu Sans for exact test numbers)
  libpango1.0-dev libcairo2-dev libfontconfig-dev
  fonts-roboto-unhinted fonts-dejavu-core fonts-dejavu-extra
  # a locale with a decimal comma, so tests can show numbers ignore it
  locales
  # the load the stress runs report (uptime)
  procps
)

# Generates the test locale once; needs root like the packages.
ensure_test_locale() {
  if locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    return
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "Warning: the de_DE.UTF-8 locale is missing and generating it needs root; the test that needs it will fail under scripts/test.sh." >&2
    return
  fi
  echo "Generating the de_DE.UTF-8 locale for the tests."
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
}

bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"
ensure_test_locale
