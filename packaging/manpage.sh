#!/bin/sh
# Usage: manpage.sh TONKEL TONKEL_TWO_BUTTON VERSION >tonkel.1
# Writes the manual page tonkel(1) for both programs. Its OPTIONS and EXAMPLES come from the
# programs' own --help, so the page says what the programs take; the rest is the text below.
# Fails when the two programs' options differ (the page describes one set) or when a line of
# --help is not understood.
set -eu
[ $# -eq 3 ] || { echo "usage: manpage.sh TONKEL TONKEL_TWO_BUTTON VERSION" >&2; exit 2; }
trigger="$1"
two_button="$2"
version="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

"$trigger" --help >"$tmp/trigger" || { echo "manpage.sh: $trigger --help failed" >&2; exit 1; }
"$two_button" --help >"$tmp/two-button" || { echo "manpage.sh: $two_button --help failed" >&2; exit 1; }
# The programs differ only in their names.
sed 's/tonkel-two-button/tonkel/g' "$tmp/two-button" >"$tmp/two-button.same"
sed 's/tonkel-two-button/tonkel/g' "$tmp/trigger" >"$tmp/trigger.same"
if ! cmp -s "$tmp/trigger.same" "$tmp/two-button.same"; then
  echo "manpage.sh: tonkel and tonkel-two-button describe different options:" >&2
  diff "$tmp/trigger.same" "$tmp/two-button.same" >&2 || true
  exit 1
fi

cat <<EOF
.TH TONKEL 1 "" "tonkel $version" "User Commands"
.SH NAME
tonkel, tonkel\\-two\\-button \\- a two\\-operator FM synthesizer played by tilting and touching
.SH SYNOPSIS
.B tonkel
[\\fIOPTIONS\\fR]
.br
.B tonkel\\-two\\-button
[\\fIOPTIONS\\fR]
.SH DESCRIPTION
tonkel is a two\\-operator FM synthesizer, one sine carrier phase\\-modulated by one sine
modulator, played by tilting the device and touching its screen.
Without options it opens a window that stands for the phone's screen and plays live on the
default sound card; with \\fB\\-\\-script\\fR it plays a performance script, offline to a WAV
file (\\fB\\-\\-out\\fR) or in real time (\\fB\\-\\-live\\fR).
.PP
The two programs are the two layouts and take the same options.
.B tonkel
is the trigger layout: a switch, a slider (the modulation index) and a trigger button; tilt
sets the carrier and the modulator, one finger adds its position to both.
.B tonkel\\-two\\-button
is the two\\-button layout: tilt sets the carrier and the modulation index together, and a
finger sets the offsets.
.PP
Tilt comes from the machine's own accelerometer (Linux IIO), else a game controller's motion
sensor, else the arrow keys and the window's tilt pad; the window and the log name the source.
.SH OPTIONS
EOF

# CLI11's layout: "Options:", then one entry per option, its name (and what it needs or
# excludes) from the third column, its description after two or more spaces or on the next
# lines, indented; after a blank line the footer: text, then "Examples:" and indented commands.
awk '
function roff(s) {
  gsub(/\\/, "\\\\", s)
  gsub(/-/, "\\-", s)
  sub(/^[.'"'"']/, "\\\\\\&&", s)
  return s
}
function flush() {
  if (head == "") return
  n = split(head, w, " ")
  # The names ("-h,--help", "--out"), the value as --help names it ("OUT.wav", "[NAME]",
  # "[ADDRESS:]PORT"), a default in brackets after it ("[48000]"), then relations.
  names = w[1]
  value = ""
  i = 2
  if (i <= n && w[i] !~ /^(Needs|Excludes):$/ && w[i] !~ /^-/) { value = w[i]; i++ }
  fallback = ""
  if (i <= n && w[i] ~ /^\[/) {
    fallback = w[i++]
    while (fallback !~ /\]$/ && i <= n) fallback = fallback " " w[i++]
    fallback = substr(fallback, 2, length(fallback) - 2)
  }
  k = split(names, parts, ",")
  line = ""
  for (j = 1; j <= k; j++) line = line (j > 1 ? ", " : "") "\\fB" roff(parts[j]) "\\fR"
  if (value != "") line = line " \\fI" roff(value) "\\fR"
  relation = ""
  for (; i <= n; i++) {
    if (w[i] == "Needs:") { relation = "Needs"; list[relation] = ""; continue }
    if (w[i] == "Excludes:") { relation = "Excludes"; list[relation] = ""; continue }
    # A short entry leaves CLI11 one space before the description: after the relations
    # lists, the first word that is not an option begins it.
    if (relation != "" && w[i] !~ /^-/) {
      lead = w[i]
      for (j = i + 1; j <= n; j++) lead = lead " " w[j]
      desc = lead (desc == "" ? "" : " ") desc
      break
    }
    if (relation == "" || w[i] !~ /^-/) { bad = "cannot read the option line: " head; exit 1 }
    list[relation] = list[relation] (list[relation] == "" ? "" : ", ") "\\fB" roff(w[i]) "\\fR"
  }
  print ".TP"
  print line
  print roff(desc)
  if (fallback != "") print ".br\nDefault: " roff(fallback) "."
  if ("Needs" in list) print ".br\nNeeds " list["Needs"] "."
  if ("Excludes" in list) print ".br\nNot with " list["Excludes"] "."
  delete list
  head = ""; desc = ""; options++
}
state == "" && /^Options:$/ { state = "options"; next }
state == "options" {
  if ($0 == "") { flush(); state = "footer"; next }
  if ($0 ~ /^  -/) {
    flush()
    entry = substr($0, 3)
    at = match(entry, /   */)
    if (at) { head = substr(entry, 1, at - 1); desc = substr(entry, at + RLENGTH) }
    else { head = entry; desc = "" }
    next
  }
  if ($0 ~ /^    /) {
    text = $0; sub(/^ +/, "", text)
    desc = desc (desc == "" ? "" : " ") text
    next
  }
  bad = "cannot read the --help line: " $0; exit 1
}
state == "footer" {
  if ($0 == "Examples:") { state = "examples"; print ".SH EXAMPLES"; next }
  if (!footer_started) { print ".PP"; footer_started = 1 }
  print roff($0)
  next
}
state == "examples" {
  if ($0 == "") next
  text = $0; sub(/^ +/, "", text)
  print ".PP\n.nf\n" roff(text) "\n.fi"
}
END {
  if (bad != "") { print "manpage.sh: " bad > "/dev/stderr"; exit 1 }
  if (options == 0) { print "manpage.sh: no options in --help" > "/dev/stderr"; exit 1 }
}
' "$tmp/trigger"

cat <<'EOF'
.SH EXIT STATUS
.TP
.B 0
the performance was played or rendered, or the window was closed
.TP
.B 1
the window cannot open (no display, or SDL fails), or the recording cannot be written
.TP
.B 2
a bad option, script or file, no audio device for \fB\-\-live\fR, or an output that could not
be written
.TP
.B 3
a live performance lost its sound and never got it back
.TP
.B 130
a render or a \fB\-\-live\fR performance was stopped with Ctrl\-C; 128 + N for another signal N
.SH FILES
.TP
.I /usr/share/doc/tonkel/examples/
performance scripts to play and render, and \fIvoice.wav\fR for the microphone; a script or
sound named by a relative name (\fIexamples/demo.tks\fR, \fIdemo.tks\fR) that is not in the current
folder is taken from there
.TP
.I /usr/lib/udev/rules.d/60\-tonkel\-accelerometer.rules
lets every user read the accelerometer's values
.SH SEE ALSO
The README in \fI/usr/share/doc/tonkel/\fR: the performance script's format, how to play,
live audio and sensors.
EOF
