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

# One line per option of a --help text: NAMES|VALUE|DEFAULT|NEEDS|EXCLUDES. The head of an
# entry is what comes before its description (two spaces or more, or the line's end); in it,
# the names, a value unless the next word is a relation or an option, a default in brackets
# after the value, then "Needs:" and "Excludes:" with their options.
help_entries() {
  awk '
    function entry(head,   n, w, i, value, dflt, rel, needs, excl) {
      n = split(head, w, " ")
      i = 2; value = ""; dflt = ""; rel = ""; needs = ""; excl = ""
      if (i <= n && w[i] !~ /^(Needs|Excludes):$/ && w[i] !~ /^-/) value = w[i++]
      if (value != "" && i <= n && w[i] ~ /^\[.*\]$/) { dflt = substr(w[i], 2, length(w[i]) - 2); i++ }
      for (; i <= n; i++) {
        if (w[i] == "Needs:" || w[i] == "Excludes:") { rel = w[i]; continue }
        if (rel == "" || w[i] !~ /^-/) break
        if (rel == "Needs:") needs = needs (needs == "" ? "" : " ") w[i]
        else excl = excl (excl == "" ? "" : " ") w[i]
      }
      print w[1] "|" value "|" dflt "|" needs "|" excl
    }
    /^Options:$/ { on = 1; next }
    on && $0 == "" { exit }
    on && /^  -/ {
      text = substr($0, 3)
      at = match(text, /   */)
      entry(at ? substr(text, 1, at - 1) : text)
    }
  ' "$1"
}
# The same from the page's source: each ".TP" entry's heading (names, then the value in
# italics) and its "Default:", "Needs" and "Not with" lines, roff taken off.
page_entries() {
  awk '
    function plain(s) {
      gsub(/\\f[BIR]/, "", s); gsub(/\\-/, "-", s); gsub(/\\&/, "", s); gsub(/\\\\/, "\\", s)
      return s
    }
    function list(s) { sub(/\.$/, "", s); gsub(/, /, " ", s); return s }
    function flush() {
      if (names != "") print names "|" value "|" dflt "|" needs "|" excl
      names = ""; value = ""; dflt = ""; needs = ""; excl = ""
    }
    /^\.SH / { if (on) flush(); on = ($0 == ".SH OPTIONS"); next }
    !on { next }
    /^\.TP$/ { flush(); heading = 1; next }
    heading {
      heading = 0
      line = $0
      # The names in bold, separated by ", "; the value in italics after them.
      v = ""
      if (match(line, / \\fI.*\\fR$/)) { v = plain(substr(line, RSTART + 1)); line = substr(line, 1, RSTART - 1) }
      names = plain(line); gsub(/, /, ",", names); value = v
      next
    }
    /^Default: / { dflt = plain(substr($0, 10)); sub(/\.$/, "", dflt); next }
    /^Needs / { needs = list(plain(substr($0, 7))); next }
    /^Not with / { excl = list(plain(substr($0, 10))); next }
    END { if (on) flush() }
  ' "$1"
}

# The real programs.
if "$maker" "$trigger" "$two_button" 1.0 >"$tmp/tonkel.1" 2>"$tmp/err"; then
  LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$tmp/tonkel.1" 2>"$tmp/groff"
  [ -s "$tmp/groff" ] && fail "groff warns about the page: $(cat "$tmp/groff")"
  LC_ALL=C.UTF-8 MANWIDTH=200 groff -man -Tutf8 -P-cbou "$tmp/tonkel.1" >"$tmp/page" 2>/dev/null
  for name in $("$trigger" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' ' '); do
    grep -Eq -- "^ *(-[^ ,]+, )*$name( |,|\$)" "$tmp/page" || fail "the page has no entry for $name"
  done
  grep -q '^EXAMPLES' "$tmp/page" || fail "the page has no examples"
  # Entry by entry, the page says what --help says: the names, the value's name, the default,
  # what the option needs and what it excludes.
  "$trigger" --help >"$tmp/help"
  help_entries "$tmp/help" >"$tmp/from-help"
  page_entries "$tmp/tonkel.1" >"$tmp/from-page"
  [ -s "$tmp/from-help" ] || fail "no options read from --help"
  cmp -s "$tmp/from-help" "$tmp/from-page" ||
    fail "the page's options differ from --help's (names|value|default|needs|excludes; < help, > page):
$(diff "$tmp/from-help" "$tmp/from-page")"
  # A value's name is said once ("HOST:PORT", never "HOST:PORT:HOST:PORT").
  while IFS='|' read -r names value rest; do
    doubled=$(printf '%s' "$value" | sed -n 's/^\(.\{1,\}\):\1$/\1/p')
    [ -n "$doubled" ] && fail "$names names its value twice: $value"
  done <"$tmp/from-help"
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
# A value whose name begins with a bracket is a value, not a default; a default follows it.
fake f "$(help_with '  --to [ADDRESS:]PORT [9000] Excludes: --name
                            Where
  --name [NAME] Excludes: --to
                            Who')"
if "$maker" "$tmp/f" "$tmp/f" 1.0 >"$tmp/bracket.1" 2>"$tmp/err"; then
  page_entries "$tmp/bracket.1" >"$tmp/bracket"
  printf '%s\n' '--to|[ADDRESS:]PORT|9000||--name' '--name|[NAME]|||--to' | cmp -s - "$tmp/bracket" ||
    fail "a bracketed value name is misread: $(cat "$tmp/bracket")"
else
  fail "the maker refused a bracketed value name: $(cat "$tmp/err")"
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
