#!/usr/bin/env bash
# The web page: the same application compiled with Emscripten, a static site in build-web/site.
#   tools/web.sh [build]        installs what is missing, builds both layouts, assembles the site
#   tools/web.sh deps           installs what the page's tests need (the engines, tests/web's
#                               node modules)
#   tools/web.sh serve          serves the site on http://127.0.0.1:8080
#   tools/web.sh serve --lan    serves it over HTTPS on port 8443 to a phone on this machine's
#                               network (tools/web_lan.py: a certificate authority of the
#                               machine's own, in ~/.config/tonkel/lan, which the phone trusts once)
#   tools/web.sh test [--built] builds (unless --built and the site is there), then runs the
#                               page's tests in headless Chromium, Firefox ESR and WebKitGTK
#                               (ctest), against the native programs of TONKEL_NATIVE_DIR
#                               (else build/, built if missing)
#   tools/web.sh bench          the worklet's render cycle per quantum, the page's weight, and
#                               gesture to sound in headless Chromium and Firefox
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$tonkel_root"
root="$tonkel_root"
out="$root/build-web"
site="$out/site"
wasm="$out/wasm/platform/browser"  # the programs and contract.js
jobs="$(jobs_for 4)"
# Debian's emscripten runs its tools under node and finds its node modules there; a node that
# is not Debian's, first on PATH, does not look in that folder.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

# The top-level project's `web` preset (Emscripten's toolchain). A folder configured before from
# platform/browser alone is made again.
configure() {
  if [ -f "$out/wasm/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$out/wasm/CMakeCache.txt"; then
    rm -rf "$out/wasm"
  fi
  cmake --preset web "$@" >/dev/null 2>&1 || cmake --preset web "$@"
}

build() {
  tools/deps.sh web
  configure
  cmake --build "$out/wasm" -j "$jobs"
  rm -rf "$site"
  mkdir -p "$site"
  cp platform/browser/web/* "$site/"
  for program in tonkel tonkel-two-button; do
    cp "$wasm/$program.js" "$wasm/$program.wasm" "$site/"
  done
  # What the page and the module agree on, made by the build from page_contract.h.
  cp "$wasm/contract.js" "$site/"
  # Our scripts' whole-line comments stay in the tree: a phone's first visit does not download
  # them (a third of the scripts' weight).
  local js
  for js in platform/browser/web/*.js contract.js; do
    sed -i -E '/^[[:space:]]*\/\/.*$/d' "$site/$(basename "$js")"
  done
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
    need_packages "tonkel web" openssl python3
    exec python3 tools/web_lan.py "$site" 8443
  fi
  echo "tonkel web: http://127.0.0.1:8080/ (and /?layout=two-button)"
  exec python3 tools/web_serve.py "$site" 127.0.0.1 8080
}

test_deps() {
  tools/deps.sh web
  # Quiet when it works; when it fails, what npm said and its debug log.
  local npm_out debug_log
  npm_out="$(mktemp)"
  if ! (cd tests/web && npm ci --no-audit --no-fund) >"$npm_out" 2>&1; then
    echo "tonkel web: npm ci in tests/web failed:" >&2
    cat "$npm_out" >&2
    debug_log="$(grep -o '/[^ ]*-debug-[0-9]*\.log' "$npm_out" | tail -n 1)"
    if [ -n "$debug_log" ] && [ -f "$debug_log" ]; then
      echo "tonkel web: $debug_log, less its timings:" >&2
      grep -v -E '^[0-9]+ (silly|timing|verbose unfinished npm timer) ' "$debug_log" | head -n 100 >&2
    fi
    rm -f "$npm_out"
    return 1
  fi
  rm -f "$npm_out"
}

case "${1:-build}" in
  build) build ;;
  deps) test_deps ;;
  serve) shift; serve "$@" ;;
  test)
    [ -f "$site/index.html" ] && [ "${2:-}" = --built ] || build
    native="$(native_dir)"
    test_deps
    configure -DTONKEL_WEB_SITE="$site" -DTONKEL_NATIVE_DIR="$native"
    ctest --test-dir "$out/wasm" -V -j 2
    ;;
  bench)
    build
    test_deps
    node bench/web/bench.mjs "$site" "${2:-60}"
    ;;
  *) echo "usage: tools/web.sh [build | deps | serve [--lan] | test [--built] | bench [SECONDS]]" >&2; exit 2 ;;
esac
