#!/usr/bin/env bash
# Installs what tonkel needs, on Debian or Ubuntu. Idempotent. Usage: tools/deps.sh [GROUP...]
#   demo                  build and run the native programs (tools/demo.sh)
#   native (the default)  that, and test them
#   web                   the page: Emscripten, and the three engines its tests drive
#   cross                 the aarch64 cross build and the emulated ARM system
#   package               making and checking the Debian packages
#   fuzz                  the fuzzer (clang's libFuzzer)
#   all                   every group (CI)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
# The programs' build tools and libraries, and the window's font.
demo=(
  build-essential cmake pkg-config
  librtaudio-dev libasound2-dev libjack-jackd2-dev libsndfile1-dev libsoxr-dev libcli11-dev
  libspeexdsp-dev libsdl2-dev libsdl2-ttf-dev libpng-dev libkissfft-dev fonts-dejavu-core
  liblo-dev librtmidi-dev libavahi-client-dev
)
native=(
  "${demo[@]}"
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsamplerate0-dev libxtst-dev libxdamage-dev xvfb xdotool
  jackd2
  groff-base desktop-file-utils appstream librsvg2-bin
  liblo-tools
  # Peers the studio's tests play against: a synth nobody here wrote, and its General MIDI sounds.
  fluidsynth fluid-soundfont-gm
  # A real MIDI sender for the MIDI input's tests: mido's player over RtMidi's JACK end.
  python3-mido python3-rtmidi
  pipewire pipewire-jack wireplumber dbus-daemon
  util-linux
  python3 openssl   # the tests of tools/web_lan.py (serve --lan's certificates)
)
web=(
  emscripten cmake make python3 libkissfft-dev
  # web_serve.py: brotli for the engines that accept it (a third less WebAssembly than gzip).
  python3-brotli
  # Chromium; Firefox ESR with a PulseAudio server of the tests' own for its live audio;
  # WebKitGTK's MiniBrowser, driven by WebKitWebDriver, under Xvfb, sounding through GStreamer.
  chromium firefox-esr webkit2gtk-driver libwebkit2gtk-4.1-0 xvfb pulseaudio
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # serve --lan: its certificates, its address as a QR code; the test's Chromium trusts its
  # authority through an NSS database.
  openssl qrencode libnss3-tools
)
cross=(crossbuild-essential-arm64 qemu-system-arm cpio pkg-config cmake)
package=(dpkg-dev lintian librsvg2-bin desktop-file-utils appstream debootstrap groff-base)
fuzz=(clang libclang-rt-14-dev cmake)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(native)
[ "${groups[*]}" = all ] && groups=(native web cross package fuzz)
wanted=()
for g in "${groups[@]}"; do
  case "$g" in
    demo) wanted+=("${demo[@]}") ;;
    native) wanted+=("${native[@]}") ;;
    web)
      wanted+=("${web[@]}")
      # A node of its own (not Debian's) brings its own npm, which Debian's npm conflicts with.
      command -v npm >/dev/null || wanted+=(npm)
      ;;
    cross)
      wanted+=("${cross[@]}")
      # The arm64 packages are downloaded, not installed: apt needs to know the architecture.
      if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        as_root dpkg --add-architecture arm64
        as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
      fi
      if ! compgen -G '/var/lib/apt/lists/*_binary-arm64_Packages*' >/dev/null; then
        as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
      fi
      ;;
    package) wanted+=("${package[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    *) echo "usage: tools/deps.sh [demo|native|web|cross|package|fuzz|all ...]" >&2; exit 2 ;;
  esac
done
need_packages tonkel "${wanted[@]}"
