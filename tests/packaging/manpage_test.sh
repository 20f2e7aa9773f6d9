#!/bin/sh
# Usage: manpage_test.sh MANPAGE_SH TONKEL TONKEL_TWO_BUTTON
# The manual page made from the programs' --help: groff reads it without a warning and it
# names every option --help names; and the maker refuses what it cannot describe truly.
set -u
maker="$1"
trigger="$2"
two_button="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

# The real programs.
if "$maker" "$trigger" "$two_button" 1.0 >"$tmp/tonkel.1" 2>"$tmp/err"; then
  LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$tmp/tonkel.1" 2>"$tmp/groff"
  [ -s "$tmp/groff" ] && fail "groff warns about the page: $(cat "$tmp/groff")"
  LC_ALL=C.UTF-8 MANWIDTH=200 groff -man -Tutf8 -P-cbou "$tmp/tonkel.1" >"$tmp/page" 2>/dev/null
  for name in $("$trigger" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' ' '); do
    grep -Eq -- "^ *(-[^ ,]+, )*$name( |,|\$)" "$tmp/page" || fail "the page has no entry for $name"
  done
  grep -q '^EXAMPLES' "$tmp/page" || fail "the page has no examples"
else
  fail "the maker failed on the programs: $(cat "$tmp/err")"
fi

# Stand-ins for the programs, printing the help they are given.
fake() {  # NAME HELP_TEXT
  printf '#!/bin/sh\ncat <<"END"\n%s\nEND\n' "$2" >"$tmp/$1"
  chmod 755 "$tmp/$1"
}
help_with() {  # OPTION_LINES
  printf 'tonkel: a synthesizer\nUsage: tonkel [OPTIONS]\n\nOptions:\n%s\n\nText.\nExamples:\n  tonkel --x\n' "$1"
}
fake a "$(help_with '  --rate UINT [48000]       Sample rate')"
fake b "$(help_with '  --rate UINT [48000]       Sample rate')"
if "$maker" "$tmp/a" "$tmp/b" 1.0 >"$tmp/default.1" 2>"$tmp/err"; then
  grep -q 'Default: 48000\.' "$tmp/default.1" || fail "a default value is not on the page"
else
  fail "the maker refused an option with a default: $(cat "$tmp/err")"
fi
# A short entry with a relation leaves one space before its description.
fake e "$(help_with '  --loud Excludes: --soft Play loud
  --soft Excludes: --loud   Play soft')"
if "$maker" "$tmp/e" "$tmp/e" 1.0 >"$tmp/short.1" 2>"$tmp/err"; then
  grep -q '^Play loud$' "$tmp/short.1" || fail "a description after one space is lost"
  grep -q 'Not with \\fB\\-\\-soft\\fR\.' "$tmp/short.1" || fail "a relation before one space is lost"
else
  fail "the maker refused a description after one space: $(cat "$tmp/err")"
fi
fake c "$(help_with '  --rate UINT               Sample rate
  --extra                   Only in one program')"
"$maker" "$tmp/a" "$tmp/c" 1.0 >/dev/null 2>&1 && fail "programs with different options made one page"
fake d "$(help_with '  --rate UINT               Sample rate
something CLI11 never wrote')"
"$maker" "$tmp/d" "$tmp/d" 1.0 >/dev/null 2>&1 && fail "a line the maker cannot read made a page"
exit "$failed"
