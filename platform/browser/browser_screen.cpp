// The page's screen description, live (the worklet asks for it at its drawing rate) and at a
// moment of a script (the `screen` host, for the tests that hold the page to the window).
#include "browser_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <emscripten/emscripten.h>

#include <AudioToolbox/AudioOutputTap.h>
#include <AudioToolbox/AudioSessionHost.h>

#include "browser_device.h"
#include "browser_hosts.h"
#include "browser_script_host.h"
#include "performance/performance_player.h"
#include "performance/slice_schedule.h"
#include "screen_snapshot.h"

namespace {

// Without the page's fonts at hand: about half an em a character, so that a long line wraps
// near where a browser's sans-serif would wrap it.
bool fitsEstimate(const std::string& text, float points, float width)
{
    std::size_t characters = 0;
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
    return static_cast<float>(characters) * points * 0.55f <= width;
}

HostOverlay overlayOf(const ScreenSnapshot& snapshot)
{
    HostOverlay o;
    if (snapshot.haveVoice) o.readout = voiceReadoutFields(snapshot.voice);
    const BrowserScreenState& s = snapshot.host;
    o.tiltSource = "tilt: " + s.tiltSource;
    o.haveReading = s.haveReading;
    o.x = s.x, o.y = s.y, o.z = s.z;
    o.tiltPad = s.tiltPad;
    // The page says where the sound goes, the recording and the keys in its own status lines.
    o.recentre = true;
    o.recentreTitle = "centre";
    return o;
}

struct ScreenInputs : BrowserScriptInputs {
    double at = 0;
    std::string json;
};

ScreenInputs& inputs() { return scriptInputs<ScreenInputs>(); }

// Plays the script up to T as a render would (performance/slice_schedule.h), then describes
// the screen: the screen the window's screenshot of the same moment shows.
class BrowserScreenHost final : public BrowserScriptHost {
public:
    explicit BrowserScreenHost(std::string program) : BrowserScriptHost(std::move(program), inputs()) {}

    bool prepare() override
    {
        inputs().json.clear();
        if (!prepareScript()) return false;
        AudioOutputTap().reset();
        AudioOutputTapSetEnabled(true);
        return true;
    }

    int run(UIApplication* application) override
    {
        UIWindow* window = checkedWindow(application);
        if (!window) return m_status.code();
        PerformancePlayer player(window);
        SliceSchedule schedule = SliceSchedule::upTo(m_script, inputs().at, player);
        float silence[kSliceFrames] = {}, left[kSliceFrames], right[kSliceFrames];
        // Whole slices: the schedule ends on one.
        while (!schedule.done())
            for (std::uint64_t frames = schedule.next(); frames >= kSliceFrames; frames -= kSliceFrames)
                m_device->render(silence, silence, left, right, kSliceFrames);
        schedule.finish();
        BrowserScreenState state;
        state.tiltSource = "tilt pad";
        if (const auto& a = schedule.lastReading()) {
            state.haveReading = true;
            state.x = a->x, state.y = a->y, state.z = a->z;
        }
        // Through the snapshot's bytes, as the live page's screen goes.
        ScreenSnapshot snapshot, unpacked;
        takeScreenSnapshot(window, state, snapshot);
        std::vector<std::uint8_t> bytes;
        packScreenSnapshot(snapshot, bytes);
        if (!unpackScreenSnapshot(bytes.data(), bytes.size(), unpacked)) {
            inputs().error = "screen: the snapshot does not read back";
            return m_status.set(1);
        }
        BrowserScreen screen;
        inputs().json = screen.describe(unpacked);
        return m_status.set(0);
    }
};
// The page's own instance's: the live screen, from the worklet's snapshots.
struct PageScreen {
    std::vector<std::uint8_t> room;
    std::vector<float> history;  // the output the snapshots carried, its newest kSpectrumFrames
    ScreenSnapshot snapshot;
    BrowserScreen screen;
    std::string empty;
};

PageScreen& pageScreen()
{
    static PageScreen* s = new PageScreen;  // lives as long as the module
    return *s;
}

}  // namespace

void takeScreenSnapshot(UIWindow* window, const BrowserScreenState& host, ScreenSnapshot& out)
{
    readScreenViews(window, out.views);
    out.host = host;
    out.haveVoice = UIApplicationReadVoice(&out.voice);
    auto* label = window ? dynamic_cast<UILabel*>(window->viewWithIdentifier("label")) : nullptr;
    out.label.assign(label && label->text() ? label->text()->UTF8String() : "");
    OutputPictures::readTap(out.samples);
    out.wholeSamples = true;
}

const std::string& BrowserScreen::describe(const ScreenSnapshot& snapshot)
{
    HostOverlay o = overlayOf(snapshot);
    m_pictures.show(o, snapshot.samples);
    m_json = describeScreen(snapshot.views, o, fitsEstimate).json();
    return m_json;
}

std::unique_ptr<UIApplicationHost> makeBrowserScreenHost(std::string program, double at)
{
    inputs().at = at;
    return std::make_unique<BrowserScreenHost>(std::move(program));
}

extern "C" {

// The script to play and the name its messages give it. Before main.
EMSCRIPTEN_KEEPALIVE void tonkel_screen_set_script(const char* name, const char* text)
{
    inputs().name = name && *name ? name : "performance.tks";
    inputs().text = text ? text : "";
}

// Room for a snapshot of `bytes` bytes, which the page copies there.
EMSCRIPTEN_KEEPALIVE std::uint8_t* tonkel_snapshot_room(unsigned bytes)
{
    pageScreen().room.resize(bytes);
    return pageScreen().room.data();
}

// The screen of the snapshot in the room (its first `bytes`), as the description's JSON;
// empty when they hold no snapshot (the earlier one's state and label stay).
EMSCRIPTEN_KEEPALIVE const char* tonkel_snapshot_screen(unsigned bytes)
{
    PageScreen& p = pageScreen();
    ScreenSnapshot read;
    if (bytes > p.room.size() || !unpackScreenSnapshot(p.room.data(), bytes, read)) return p.empty.c_str();
    joinSnapshotSamples(read, p.history);
    p.snapshot = std::move(read);
    return p.screen.describe(p.snapshot).c_str();
}

// The last described snapshot's state (page_contract.h) and label.
EMSCRIPTEN_KEEPALIVE void tonkel_snapshot_state(page::State* out) { *out = pageScreen().snapshot.state; }
EMSCRIPTEN_KEEPALIVE const char* tonkel_snapshot_label() { return pageScreen().snapshot.label.c_str(); }
// The loudest of its newest 1024 samples, full scale 1.
EMSCRIPTEN_KEEPALIVE double tonkel_snapshot_peak()
{
    const std::vector<float>& s = pageScreen().snapshot.samples;
    float peak = 0;
    for (std::size_t i = s.size() > 1024 ? s.size() - 1024 : 0; i < s.size(); ++i) peak = std::max(peak, std::abs(s[i]));
    return peak;
}

// The screen's description at the moment, after main returned 0.
EMSCRIPTEN_KEEPALIVE const char* tonkel_screen_output() { return inputs().json.c_str(); }
// Why it failed ("PROGRAM: NAME:LINE: what is wrong"), or empty.
EMSCRIPTEN_KEEPALIVE const char* tonkel_screen_error() { return inputs().error.c_str(); }

}  // extern "C"
