// The page's screen: the description the window paints (visuals/screen_description), made in
// the module from a snapshot of the application's state (screen_snapshot.h) and the page's own
// host things (the tilt source and reading, the tilt pad, the centre control), with the scope
// and the spectrum of the output tap. The page paints it on its canvas (web/draw.js). Taking
// the snapshot reads the views: the application's thread only. Describing it makes strings:
// not callback-safe, and live it runs in the page's own instance of the module.
#pragma once

#include <string>

#include <UIKit/UIKit.h>

#include "visuals/output_pictures.h"
#include "visuals/screen_description.h"

// What the page's host shows besides the views, as the window host's overlay.
struct BrowserScreenState {
    std::string tiltSource;  // "device motion" or "tilt pad"
    bool haveReading = false;
    double x = 0, y = 0, z = 0;
    bool tiltPad = true;
};

struct ScreenSnapshot;

// The views, the voice, the label and the tap's newest samples of now, into `out` (its
// storage reused); `out.state` is the caller's.
void takeScreenSnapshot(UIWindow* window, const BrowserScreenState& host, ScreenSnapshot& out);

class BrowserScreen {
public:
    // The screen of `snapshot`, as the description's JSON (valid until the next call).
    const std::string& describe(const ScreenSnapshot& snapshot);

private:
    OutputPictures m_pictures;
    std::string m_json;
};
