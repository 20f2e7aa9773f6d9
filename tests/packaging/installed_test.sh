#!/bin/sh
# Usage: installed_test.sh BUILD_DIR SOURCE_DIR VERSION
# tonkel installed under a prefix of its own, run from a folder with nothing in it, as a user
# runs the package: it says its version, finds its examples by the names --help and the README
# give them, advises packages rather than the source tree's scripts, and the README's pictures
# are beside it.
set -u
build="$1"
source="$2"
version="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

cmake --install "$build" --prefix "$tmp/usr" >/dev/null || { echo "FAILED: cmake --install" >&2; exit 1; }
bin="$tmp/usr/bin"
examples="$tmp/usr/share/doc/tonkel/examples"
mkdir "$tmp/here"
cd "$tmp/here" || exit 1

for program in tonkel tonkel-two-button; do
  answer="$("$bin/$program" --version)"
  [ "$answer" = "$program $version" ] || fail "$program --version says '$answer', not '$program $version'"
done
"$bin/tonkel" --help | grep -qF "The examples are in $examples/;" || fail "--help does not say where the examples are"
# Built, not installed, the program says nothing of an installed folder.
"$build/tonkel" --help | grep -q "The examples are in" && fail "the build tree's --help names an installed folder"

# --help's own example, as it is written, and an example by its bare name: the same bytes as
# the source's example renders.
"$build/tonkel" --quiet --script "$source/examples/demo.tks" --in "$source/examples/voice.wav" --out "$tmp/ref.wav" 2>/dev/null ||
  fail "the build tree's program did not render the demo"
"$bin/tonkel" --script examples/demo.tks --in examples/voice.wav --out demo.wav 2>"$tmp/log" ||
  fail "the installed program did not render examples/demo.tks: $(tail -n 3 "$tmp/log")"
grep -qF "tonkel: 'examples/demo.tks' is the installed example $examples/demo.tks" "$tmp/log" ||
  fail "the log does not say which example was taken: $(head -n 3 "$tmp/log")"
grep -qF "tonkel: 'examples/voice.wav' is the installed example $examples/voice.wav" "$tmp/log" ||
  fail "the log does not say which sound was taken"
cmp -s demo.wav "$tmp/ref.wav" || fail "the installed example does not render as the source's"
"$bin/tonkel-two-button" --quiet --script two-button-tilt.tks --out two.wav 2>/dev/null || fail "an example by its bare name is not found"
[ -s two.wav ] || fail "the bare name's render wrote nothing"

# A file here is what it names, even where an example has the name.
printf '0 accel 0 0 -1\n0.01 end\n' >demo.tks
"$bin/tonkel" --script demo.tks --out own.wav 2>"$tmp/log" || fail "a script here was not rendered"
grep -q "installed example" "$tmp/log" && fail "a script here was taken for the example"
# Only the examples themselves: a name that climbs out of the folder, an absolute name, and a
# name that is no example stay what they are.
for name in examples/../../README.md ../README.md /nonexistent/demo.tks nothere.tks; do
  "$bin/tonkel" --script "$name" --out x.wav 2>"$tmp/log" && fail "--script $name was played"
  grep -q "cannot read script" "$tmp/log" || fail "--script $name: $(cat "$tmp/log")"
done
"$build/tonkel" --script gate.tks --out x.wav 2>/dev/null && fail "the build tree's program took an installed example"

# With no sound at all (no JACK server by that name; this machine has no other), the message
# names the packages to install, not a script of the source.
JACK_DEFAULT_SERVER="tonkel-none-$$" "$bin/tonkel" --list-devices >"$tmp/devices" 2>/dev/null
if [ "$(cat "$tmp/devices")" = "No audio devices found." ]; then
  JACK_DEFAULT_SERVER="tonkel-none-$$" "$bin/tonkel" --script examples/gate.tks --live --quiet 2>"$tmp/err"
  grep -q "jackd2" "$tmp/err" && grep -q "pipewire-jack" "$tmp/err" || fail "no packages advised: $(cat "$tmp/err")"
  grep -q "tools/" "$tmp/err" && fail "the installed program advises the source's scripts: $(cat "$tmp/err")"
else
  echo "this machine has sound without JACK: the no-device advice is not looked at"
fi

# Every picture the installed README shows, and every file it links to, is beside it.
doc="$tmp/usr/share/doc/tonkel"
pictures="$(sed -n 's/.*](\(docs\/[^)]*\.png\)).*/\1/p' "$doc/README.md")"
[ -n "$pictures" ] || fail "the README shows no picture"
for target in $(grep -o '](\([^)#:]*\))' "$doc/README.md" | sed 's/^](\(.*\))$/\1/'); do
  [ -s "$doc/$target" ] || fail "the installed README shows or links $target, which is not installed"
done
exit "$failed"
