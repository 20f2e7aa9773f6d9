#!/bin/sh
# Usage: package-play.sh PREFIX OUT: plays an installed tonkel (its programs in PREFIX/usr/bin,
# its examples in PREFIX/usr/share/doc/tonkel) and leaves what it made in OUT, for
# tools/package-check.sh to compare with the build tree's: both programs' --help, the demo
# rendered, both windows drawn offscreen. POSIX sh: it runs in a fresh Debian 12 and in the
# emulated ARM system's busybox alike.
set -e
bin="$1/usr/bin"
doc="$1/usr/share/doc/tonkel"
cd "$2"
"$bin/tonkel" --help >help.txt
"$bin/tonkel-two-button" --help >help-two-button.txt
"$bin/tonkel" --script "$doc/examples/demo.tks" --in "$doc/examples/voice.wav" --out demo.wav 2>demo.log
SDL_VIDEODRIVER=offscreen "$bin/tonkel" --screenshot shot.png
SDL_VIDEODRIVER=offscreen "$bin/tonkel-two-button" --screenshot shot-two-button.png
