// What the command line asked of the machine. Parsed once by the host registry
// (host_registry.cpp), read by the host it picks.
#pragma once

#include <optional>
#include <string>

struct HostOptions {
    std::string program = "tonkel";     // argv[0]'s base name, for messages
    std::optional<std::string> script;  // --script PERF.tks
    std::optional<std::string> out;     // --out OUT.wav (headless render)
    std::optional<std::string> in;      // --in MIC.wav (the microphone, headless)
    std::optional<std::string> spectrogram;  // --spectrogram OUT.png (with --out)
    bool live = false;                  // --live: play the script through the live device
    bool listDevices = false;           // --list-devices
    std::optional<std::string> device;  // --device NAME (live output device)
    std::optional<std::string> record;  // --record PERF.tks (window host)
    std::optional<std::string> screenshot;  // --screenshot OUT.png
    std::optional<double> at;           // --at T (with --screenshot and --script)
    bool verbose = false;               // --verbose: the sound libraries' own messages too
    bool quiet = false;                 // --quiet: the log off; errors and results stay
    std::optional<std::string> oscIn;   // --osc-in [ADDRESS:]PORT (the window, --live)
    std::optional<std::string> oscOut;  // --osc-out HOST:PORT (the window, --live)
    std::optional<std::string> midiOut; // --midi-out [NAME] ("" without NAME; the window, --live)
    std::optional<std::string> midiIn;  // --midi-in [NAME] ("" without NAME; the window, --live)
    int midiBend = 48;                  // --midi-bend N: semitones each way
    int midiZone = 15;                  // --midi-zone N: member channels (2 .. N + 1)
    bool midiSkipDrums = false;         // --midi-skip-drums: channel 10 plays no note
};

// The exit status of a live performance (--live, or the window) that was played to its end
// but lost its sound at some moment and never got it back.
constexpr int kStatusSoundLost = 3;
