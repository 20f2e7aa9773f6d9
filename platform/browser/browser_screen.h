// The page's screen: the description the window paints (visuals/screen_description), made in
// the module from the application's state and the page's own host things (the tilt source and
// reading, the tilt pad, the centre control), with the scope and the spectrum of the output
// tap. The page paints it on its canvas (web/draw.js). The application's thread only; not
// callback-safe (it makes strings).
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

class BrowserScreen {
public:
    // The screen now, as the description's JSON (valid until the next call).
    const std::string& describe(UIWindow* window, const BrowserScreenState& state);

private:
    OutputPictures m_pictures;
    std::string m_json;
};
