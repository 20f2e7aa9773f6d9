#!/usr/bin/env bash
# Installs what tonkel needs to build, test and run, on Debian or Ubuntu. Idempotent.
set -euo pipefail
packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  librtaudio-dev libasound2-dev libjack-jackd2-dev libsndfile1-dev libsoxr-dev libcli11-dev
  libspeexdsp-dev libsamplerate0-dev libxtst-dev xvfb xdotool
  libsdl2-dev libsdl2-ttf-dev libpng-dev libkissfft-dev fonts-dejavu-core
  jackd2
  groff-base desktop-file-utils appstream librsvg2-bin
  liblo-dev liblo-tools librtmidi-dev
  pipewire pipewire-jack wireplumber dbus-daemon
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "tonkel: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable real-time scheduling; the answer does not matter here.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections 2>/dev/null || true
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
