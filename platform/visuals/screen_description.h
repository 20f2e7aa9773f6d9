// What the phone's screen shows, as shapes and text in the screen's points: the application's
// views from their state, the host's own small things (the tilt source and reading, the tilt
// pad, the re-centre button, the sound status, the keys), the voice's readout at the top, a
// scope and a spectrum of the output in a band above the controls, and every finger on the
// playing surface. Made once from the application's state and painted by every host (the
// window with SDL, the page with Canvas 2D), so that the two show the same screen. Main
// thread only (it reads the views); not callback-safe (it makes strings).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <UIKit/UIKit.h>

#include "voice_readout.h"

// What the host shows besides the application's views.
struct HostOverlay {
    std::string tiltSource;    // "tilt: ..." line
    bool haveReading = false;  // the last reading handed to the application
    double x = 0, y = 0, z = 0;
    bool tiltPad = false;       // draw the tilt pad (emulated tilt)
    bool recentre = false;      // draw the re-centre button
    std::string sound;          // "sound: DEVICE" or "no sound: WHY"
    bool soundMissing = false;  // draw `sound` as a warning
    std::string recording;      // "recording PERF.tks", or empty
    std::string hint;           // the keys, at the bottom of the playing surface
    std::string recentreTitle = "centre (C)";
    // Fingers numbered from here on came over the network (OSC), far above the window's own:
    // each is labelled by the number its sender gave it. 0: none.
    long networkFingers = 0;

    std::vector<VoiceReadoutField> readout;  // what the voice plays; empty: no readout
    std::vector<float> scope;                // the scope's picture, samples of full scale 1.0
    std::vector<float> spectrum;             // dB per band, lowest first, over the axis below
    double spectrumLowHz = 40, spectrumHighHz = 16000;
};

struct ScreenColour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const ScreenColour&) const = default;
};

// One thing drawn. Rectangles and text boxes are x, y, w, h; a circle is its centre x, y and
// radius r.
struct ScreenShape {
    enum class Kind {
        Rect,       // filled
        RoundRect,  // filled, corners of radius r
        Circle,     // filled
        Polyline,   // 1 pixel wide, through `points` (x, y, x, y, ...)
        Text,       // `text` of `size` points in the box: centred, or from its left and cut at its right
        Bars,       // a bar chart filling the box from its bottom: `points` are heights 0..1, left to
                    // right; each column of pixels shows the highest of the bars it covers
    };
    Kind kind = Kind::Rect;
    ScreenColour colour;
    float x = 0, y = 0, w = 0, h = 0, r = 0;
    std::vector<float> points;
    std::string text;
    float size = 0;
    bool centred = false;
    bool operator==(const ScreenShape&) const = default;
};

// The order the screen is painted in, back to front; a host may do other work between them.
enum class ScreenSection { Views, Host, Readout, Scope, Spectrum, Fingers };
constexpr std::size_t kScreenSections = 6;

struct ScreenDescription {
    std::vector<ScreenShape> shapes;
    // Where each section's shapes end in `shapes`, in the order of ScreenSection.
    std::array<std::size_t, kScreenSections> sectionEnd{};
    ScreenColour background;

    std::size_t sectionBegin(ScreenSection s) const
    {
        return s == ScreenSection::Views ? 0 : sectionEnd[static_cast<std::size_t>(s) - 1];
    }
    // Compact JSON, the same text for the same screen on every host:
    // {"background":"#rrggbb","sections":[end, ...],"shapes":[[kind, ...], ...]} with each shape
    // ["rect",x,y,w,h,colour], ["round",x,y,w,h,r,colour], ["circle",x,y,r,colour],
    // ["line",colour,[x,y,...]], ["text",text,size,colour,x,y,w,h,"left"|"centre"],
    // ["bars",x,y,w,h,colour,[height,...]]; numbers to a thousandth.
    std::string json() const;
    bool operator==(const ScreenDescription&) const = default;
};

// Whether `text` of `points` fits in `width` points: the host's own font decides where a long
// line wraps. Empty: every text fits (one line).
using ScreenTextFits = std::function<bool(const std::string& text, float points, float width)>;

namespace screen {
// The phone's screen, points.
constexpr float kWidth = 320.0f;
constexpr float kHeight = 480.0f;
// Where the host's controls lie on the screen (points), for hit-testing them.
inline CGRect tiltPadRect() { return CGRectMake(244, 80, 68, 68); }
inline CGRect recentreRect() { return CGRectMake(244, 154, 68, 22); }
// Where the readout, the scope and the spectrum lie (points): clear of the label's text,
// the host's lines and the controls. Fingers are drawn over them.
inline CGRect readoutRect() { return CGRectMake(8, 2, 304, 28); }
inline CGRect scopeRect() { return CGRectMake(8, 234, 304, 42); }
inline CGRect spectrumRect() { return CGRectMake(8, 280, 304, 56); }
// A finger's disc: about a fingertip wide.
constexpr float kFingerRadius = 18;
}  // namespace screen

// What of the application's views the screen shows, read from the window as plain data: a host
// that describes the screen elsewhere (another thread, another instance of the page's module)
// carries this there, not the views.
struct ScreenViews {
    struct View {
        enum class Kind : std::uint8_t { Surface, Switch, Slider, Button, Label };
        Kind kind = Kind::Surface;
        CGRect rect{};  // in screen points
        bool on = false, highlighted = false;
        float value = 0, minimum = 0, maximum = 0;
        std::string text;  // a label's text, a button's title
    };
    struct Finger {
        long number = 0;
        CGPoint at{};
    };
    std::vector<View> views;      // the shown ones, back to front
    std::vector<Finger> fingers;  // those on the playing surface, by number
    bool gliding = false;         // one finger down in all
};

// The views of `window` (the application's UIWindow, or null), into `out` (its storage reused).
void readScreenViews(UIView* window, ScreenViews& out);

// The screen of `window` (the application's UIWindow, or null) with `overlay` on it.
ScreenDescription describeScreen(UIView* window, const HostOverlay& overlay, const ScreenTextFits& fits = {});
// The same from views read before.
ScreenDescription describeScreen(const ScreenViews& views, const HostOverlay& overlay, const ScreenTextFits& fits = {});

// `text` cut at `separator`s into lines that fit in `width` points (a piece wider than that
// stands alone).
std::vector<std::string> wrapScreenText(const std::string& text, float points, float width, const ScreenTextFits& fits,
                                        const std::string& separator = " ");
