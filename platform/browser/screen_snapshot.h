// The screen's state as the worklet hands it to the page at the drawing rate: what the
// description is made from (the views, the fingers, the voice, the host's tilt lines, the
// newest output samples) and the state and label the page reads, packed as bytes. The worklet
// packs it without making any text; a second instance of the module on the page's thread
// unpacks it and describes the screen there (BrowserScreen), with the window's own code, so
// that the audio thread never builds the description. The byte layout is this file's alone:
// both ends are this module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <UIKit/UIApplication.h>

#include "browser_screen.h"
#include "page_contract.h"
#include "visuals/screen_description.h"

struct ScreenSnapshot {
    page::State state{};
    ScreenViews views;
    BrowserScreenState host;
    bool haveVoice = false;
    UIApplicationVoiceState voice;
    std::string label;  // the status label's text
    // The newest output, oldest first: all that OutputPictures::readTap reads (`wholeSamples`),
    // or only those played since the snapshot before, where each snapshot arrives (by
    // message): a fifth of the bytes.
    std::vector<float> samples;
    bool wholeSamples = true;
};

// The output's history, kept where the snapshots are described: each snapshot's samples
// joined to those before, so that `s.samples` is whole afterwards.
void joinSnapshotSamples(ScreenSnapshot& s, std::vector<float>& history);

// `s` as bytes, into `out` (cleared; its storage reused, so that a steady screen allocates
// nothing).
void packScreenSnapshot(const ScreenSnapshot& s, std::vector<std::uint8_t>& out);
// The snapshot `bytes` hold, into `out`; false (and `out` unspecified) when they are none.
bool unpackScreenSnapshot(const std::uint8_t* bytes, std::size_t size, ScreenSnapshot& out);
