#!/usr/bin/env python3
"""A small standard MIDI file, as a keyboard and an MPE controller would play tonkel: notes,
legato, pitch bends (channel 1's 2 semitones and a member channel's 48), CC 74 and channel
pressure, about three seconds at 120 beats a minute. Standard library only.

  controller_performance.py OUT.mid   writes the file
  controller_performance.py --list    prints its channel messages in order, one a line, as
                                      tonkel's scripts write them ("144 60 100")
  controller_performance.py --script  prints the performance as a tonkel script of midi lines
                                      (examples/controller.tks is its output)
"""
import struct
import sys

TICKS = 480  # a quarter note, 0.5 s at the file's tempo
TEMPO = 500000  # microseconds a quarter note


def events():
    """(tick, bytes) in order: what a player sends, at least 24 ticks (25 ms) apart."""
    out = []
    t = 0

    def at(dt, *message):
        nonlocal t
        t += dt
        out.append((t, bytes(message)))

    at(0, 0xB0, 74, 20)            # a soft timbre to start
    at(24, 0x90, 60, 100)          # C4
    for step in range(1, 9):       # bent up a semitone, in steps
        v = 8192 + step * 512
        at(24, 0xE0, v & 0x7F, v >> 7)
    at(48, 0xE0, 0x00, 0x40)       # back to the note
    at(48, 0x80, 60, 64)
    at(48, 0xB0, 74, 100)
    at(24, 0x90, 64, 90)           # E4
    at(120, 0x90, 67, 90)          # G4, legato
    at(120, 0xD0, 90)              # pressure
    at(96, 0x90, 72, 110)          # C5, legato
    at(96, 0x80, 67, 0)            # let go of one held beneath: C5 sounds on
    at(96, 0x80, 72, 0)            # back to E4, still held
    at(96, 0xE0, 0x00, 0x00)       # E4 bent down 2 semitones: D4
    at(96, 0x80, 64, 0)
    at(48, 0xE0, 0x00, 0x40)
    # An MPE note on a member channel: its state first, then the note, bent an octave up.
    at(48, 0xB1, 74, 64)
    at(0, 0xD1, 30)
    at(24, 0x91, 57, 100)          # A3
    for step in range(1, 5):
        v = 8192 + step * 512      # 48 semitones' range: 3 semitones a step
        at(48, 0xE1, v & 0x7F, v >> 7)
    at(96, 0x81, 57, 0)
    at(96, 0xB0, 74, 0)            # the index to 0: a plain sine
    at(24, 0x90, 69, 127)          # A4 on a 440 Hz sine
    at(240, 0x80, 69, 0)
    return out


def variable(n):
    """A variable-length quantity."""
    data = [n & 0x7F]
    n >>= 7
    while n:
        data.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(data)


def standard_midi_file():
    track = bytearray()
    track += variable(0) + b"\xFF\x51\x03" + TEMPO.to_bytes(3, "big")
    last = 0
    for tick, message in events():
        track += variable(tick - last) + message
        last = tick
    track += variable(TICKS) + b"\xFF\x2F\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS)
    return header + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)


def main():
    if sys.argv[1:] == ["--list"]:
        for _, message in events():
            print(" ".join(str(b) for b in message))
    elif sys.argv[1:] == ["--script"]:
        print("# A MIDI controller played (either layout), about 3 seconds: a keyboard's notes,")
        print("# legato and bends on channel 1, an MPE note bent an octave on channel 2, the")
        print("# timbre (CC 74) and the pressure; the tilt lies flat. As --midi-in records it:")
        print("#   tonkel --script examples/controller.tks --out controller.wav")
        print("# Written by tests/data/controller_performance.py --script.")
        print("0 accel 0 0 -1")
        seconds = TEMPO / 1e6 / TICKS
        last = 0
        for tick, message in events():
            last = tick * seconds
            print(f"{last:g} midi " + " ".join(str(b) for b in message))
        print(f"{last + 0.5:g} end")
    elif len(sys.argv) == 2:
        with open(sys.argv[1], "wb") as f:
            f.write(standard_midi_file())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
