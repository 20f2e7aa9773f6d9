#!/usr/bin/env bash
# The web page: the same application compiled with Emscripten, a static site in build-web/site.
#   tools/web.sh [build]        installs what is missing, builds both layouts, assembles the site
#   tools/web.sh serve          serves the site on http://127.0.0.1:8080
#   tools/web.sh serve --lan    serves it over HTTPS on the local network (a self-signed
#                               certificate made with openssl), for a phone on the same network
#   tools/web.sh test           builds, then runs the page's tests in headless Chromium, Firefox
#                               ESR and WebKitGTK (ctest)
#   tools/web.sh bench          the worklet's render cycle per quantum, the page's weight, and
#                               gesture to sound in headless Chromium and Firefox
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
out="$root/build-web"
site="$out/site"
jobs=4
# Debian's emscripten runs its tools under node and finds its node modules there; a node that
# is not Debian's, first on PATH, does not look in that folder.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

# shellcheck source=tools/need_packages.sh
. tools/need_packages.sh
need_packages() { need_packages_as "tonkel web" "$@"; }

build() {
  need_packages emscripten cmake make python3 libkissfft-dev
  emcmake cmake -S platform/browser -B "$out/wasm" -DCMAKE_BUILD_TYPE=Release >/dev/null 2>&1 ||
    emcmake cmake -S platform/browser -B "$out/wasm" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$out/wasm" -j "$jobs"
  rm -rf "$site"
  mkdir -p "$site"
  cp platform/browser/web/* "$site/"
  for program in tonkel tonkel-two-button; do
    cp "$out/wasm/$program.js" "$out/wasm/$program.wasm" "$site/"
  done
  # What the page and the module agree on, made by the build from page_contract.h.
  cp "$out/wasm/contract.js" "$site/"
  # The offline cache is replaced whenever any file of the site changes.
  local version hashes
  version="$(cat "$site"/* | sha256sum | cut -c1-16)"
  # Each file's SHA-256: the service worker serves from its cache only the build's own bytes.
  hashes="$(cd "$site" && sha256sum -- * | awk '$2 != "sw.js" { printf "\"%s\":\"%s\",", $2, $1 }')"
  sed -i -e "s/@BUILD@/$version/" -e "s|/\*@HASHES@\*/|$hashes|" "$site/sw.js"
  echo "tonkel web: the site is in ${site#"$root"/} ($(du -sk "$site" | cut -f1) KB)"
}

serve() {
  [ -f "$site/index.html" ] || build
  if [ "${1:-}" = "--lan" ]; then
    need_packages openssl python3
    local ip
    ip="$(ip -4 route get 1.1.1.1 2>/dev/null | sed -n 's/.* src \([0-9.]*\).*/\1/p')"
    ip="${ip:-$(hostname -I | cut -d' ' -f1)}"
    mkdir -p "$out/cert"
    if [ ! -f "$out/cert/$ip.pem" ]; then
      openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=tonkel" \
        -addext "subjectAltName=IP:$ip,DNS:localhost" \
        -keyout "$out/cert/$ip.key" -out "$out/cert/$ip.pem" 2>/dev/null
    fi
    echo "tonkel web: open https://$ip:8443/ on the phone (accept the self-signed certificate);"
    echo "            https://$ip:8443/?layout=two-button for the two-button layout"
    exec python3 tools/web_serve.py "$site" 0.0.0.0 8443 "$out/cert/$ip.pem" "$out/cert/$ip.key"
  fi
  echo "tonkel web: http://127.0.0.1:8080/ (and /?layout=two-button)"
  exec python3 tools/web_serve.py "$site" 127.0.0.1 8080
}

# The native programs the tests compare with: the default build's, built if missing.
native() {
  if [ ! -x "$root/build/tonkel" ] || [ ! -x "$root/build/tonkel-two-button" ]; then
    tools/deps.sh
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$jobs" --target tonkel tonkel-two-button
  fi
}

test_deps() {
  # The three engines: Chromium; Firefox ESR with a PulseAudio server of the tests' own for its
  # live audio; WebKitGTK's MiniBrowser, driven by WebKitWebDriver, under Xvfb, sounding through
  # GStreamer.
  need_packages chromium firefox-esr webkit2gtk-driver libwebkit2gtk-4.1-0 xvfb pulseaudio \
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # A node of its own (not Debian's) brings its own npm, which Debian's npm package conflicts with.
  command -v npm >/dev/null || need_packages npm
  (cd tests/web && npm ci --no-audit --no-fund --silent)
}

case "${1:-build}" in
  build) build ;;
  serve) shift; serve "$@" ;;
  test)
    build
    native
    test_deps
    emcmake cmake -S platform/browser -B "$out/wasm" -DTONKEL_WEB_SITE="$site" -DTONKEL_NATIVE_DIR="$root/build" >/dev/null 2>&1
    # A case that fails is run once more before it counts: three engines on a loaded machine.
    ctest --test-dir "$out/wasm" -V -j 2 --repeat until-pass:2
    ;;
  bench)
    build
    test_deps
    # The gesture latency in Firefox too: headless, it plays into a PulseAudio null sink.
    need_packages firefox-esr pulseaudio
    node bench/web/bench.mjs "$site" "${2:-60}"
    ;;
  *) echo "usage: tools/web.sh [build | serve [--lan] | test | bench [SECONDS]]" >&2; exit 2 ;;
esac
