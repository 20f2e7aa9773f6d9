// The application live in the AudioWorklet. The worklet is the host's loop turned inside out:
// its process() calls tonkel_live_quantum once per render quantum, and before that delivers
// the page's events that are due (fingers, motion readings, the tilt pad, routes) through the
// tonkel_live_* functions, as the headless host applies script events between slices. The
// audio clock is the device's frame count, so events and recordings carry its time.
// Everything runs on the worklet's one thread.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <emscripten/emscripten.h>

#include <AudioToolbox/AudioOutputTap.h>
#include <AudioToolbox/AudioSessionHost.h>
#include <UIKit/UIKit.h>

#include "browser_device.h"
#include "browser_hosts.h"
#include "browser_screen.h"
#include "page_contract.h"
#include "performance/finger_router.h"
#include "performance/performance_player.h"
#include "performance/performance_recorder.h"
#include "screen_snapshot.h"
#include "sensors/motion_tilt_source.h"
#include "sensors/recording_tilt_source.h"
#include "studio/mpe_voice.h"
#include "visuals/json_writer.h"

namespace {

static_assert(page::kMaxFrames == BrowserDevice::kMaxFrames, "the page sizes its views of the quantum by it");
constexpr double kSampleRate = page::kSampleRate;
// In the module's own memory file system: the recorder writes a file, as natively.
constexpr const char* kRecordingPath = "/tmp/recording.tks";

struct Live {
    std::shared_ptr<BrowserDevice> device = std::make_shared<BrowserDevice>();
    PerformanceRecorder recorder;
    double now = 0;  // the audio clock at this quantum, seconds
    // The pad until device motion comes; each reading the application takes is recorded.
    PadUntilMotionTiltSource tilt;
    RecordingTiltSource* tap = nullptr;  // owned by the shared accelerometer
    UIWindow* window = nullptr;
    std::unique_ptr<FingerRouter> router;
    std::unique_ptr<PerformancePlayer> player;  // a controller's MIDI, as the native hosts play it
    std::string recorded;  // the lines of earlier recording segments, without their end
    std::string text;      // what the last text-returning call handed out
    ScreenSnapshot snapshot;
    std::vector<std::uint8_t> packed;  // the last snapshot, as the page receives it
    std::uint64_t snapshotFrames = 0;  // the frames rendered at the last one
    // MIDI out, while the page has a port: the voice as MPE bytes, read at the accelerometer's
    // interval as the native hosts read it; the page takes them and sends them by Web MIDI.
    std::unique_ptr<MpeVoice> midi;
    double lastVoice = -1;
    std::vector<std::uint8_t> midiBytes, midiTaken;
    float input[kAudioDeviceChannels][BrowserDevice::kMaxFrames] = {};
    float output[kAudioDeviceChannels][BrowserDevice::kMaxFrames] = {};
};

Live& live()
{
    static Live* s = new Live;  // lives as long as the module
    return *s;
}

void updateNow()
{
    live().now = static_cast<double>(live().device->framesRendered()) / kSampleRate;
}

void appendMidi(const std::vector<MidiBytes>& messages)
{
    for (const MidiBytes& m : messages) live().midiBytes.insert(live().midiBytes.end(), m.begin(), m.end());
}

// The voice at the accelerometer's interval, as the native hosts send it.
void tickMidi()
{
    Live& l = live();
    if (!l.midi) return;
    if (l.lastVoice >= 0 && l.now - l.lastVoice < UIAccelerometer::sharedAccelerometer()->updateInterval()) return;
    l.lastVoice = l.now;
    UIApplicationVoiceState voice;
    if (UIApplicationReadVoice(&voice)) appendMidi(l.midi->update(voice));
}

// Finger `finger` (> 0) changes to `phase` (UITouchPhase) at (x, y) in screen points.
void fingerChanges(Live& l, long finger, int phase, double x, double y)
{
    if (!l.router || finger <= 0) return;
    l.router->finger(finger, static_cast<UITouchPhase>(phase),
                     CGPointMake(static_cast<CGFloat>(x), static_cast<CGFloat>(y)), l.now);
    NSRunLoop::mainRunLoop()->runPendingTasks();
}

void cancelFingers(Live& l)
{
    if (l.router) l.router->cancelAll(l.now);
}

// An interruption begins or ends (the page hidden, the audio suspended by the browser).
void interruption(Live& l, bool begin)
{
    if (begin) AudioSessionHostBeginInterruption();
    else AudioSessionHostEndInterruption();
    if (l.recorder.isOpen()) l.recorder.record(PerformanceEvent{l.now, perf::Interruption{begin}});
    NSRunLoop::mainRunLoop()->runPendingTasks();
}

class BrowserLiveHost final : public UIApplicationHost {
public:
    bool prepare() override
    {
        Live& l = live();
        // Emscripten's C library starts with a umask that masks every permission, so the
        // recording's file, made private and then given "the usual mode", could not be opened
        // again. The usual mode of a Linux user is this.
        umask(022);
        AudioSessionHostSetDevice(l.device);
        // The screen's scope and spectrum read what the unit plays.
        AudioOutputTapSetEnabled(true);
        auto tap = std::make_unique<RecordingTiltSource>(l.tilt, [&l](const TiltVector& v) {
            if (l.recorder.isOpen()) l.recorder.record(PerformanceEvent{l.now, perf::Accel{v.x, v.y, v.z}});
        });
        l.tap = tap.get();
        UIAccelerometer::sharedAccelerometer()->setSource(std::move(tap));
        return true;
    }

    // The loop is the worklet's: nothing to wait for here.
    int run(UIApplication* application) override
    {
        Live& l = live();
        l.window = application ? application->keyWindow() : nullptr;
        l.router = std::make_unique<FingerRouter>(l.window, &l.recorder);
        l.player = std::make_unique<PerformancePlayer>(l.window);
        NSRunLoop::mainRunLoop()->runPendingTasks();
        return 0;
    }
    int exitStatus() const override { return 0; }
};

const char* viewKind(UIView* view)
{
    if (dynamic_cast<UISwitch*>(view)) return "switch";
    if (dynamic_cast<UISlider*>(view)) return "slider";
    if (dynamic_cast<UIButton*>(view)) return "button";
    if (dynamic_cast<UILabel*>(view)) return "label";
    return "view";
}

void describeViews(UIView* view, std::string& out)
{
    if (!view->accessibilityIdentifier().empty()) {
        const CGRect b = view->bounds();
        const CGPoint origin = view->convertPointToView(CGPointMake(0, 0), nullptr);
        if (out.size() > 1) out += ",";
        out += "{\"id\":";
        jsonString(out, view->accessibilityIdentifier());
        out += ",\"kind\":";
        jsonString(out, viewKind(view));
        const std::pair<const char*, double> frame[] = {
            {"x", origin.x}, {"y", origin.y}, {"w", b.size.width}, {"h", b.size.height}};
        for (const auto& [name, value] : frame) {
            out += ",\"";
            out += name;
            out += "\":";
            jsonNumber(out, value);
        }
        if (auto* button = dynamic_cast<UIButton*>(view); button && button->title()) {
            out += ",\"title\":";
            jsonString(out, button->title()->UTF8String());
        }
        out += "}";
    }
    for (UIView* sub : view->subviews()) describeViews(sub, out);
}

template <class T>
T* viewNamed(const char* identifier)
{
    UIWindow* w = live().window;
    return w ? dynamic_cast<T*>(w->viewWithIdentifier(identifier)) : nullptr;
}

// With stdio, not a stream: the streams' locale machinery would be a tenth of the module.
std::string readFile(const char* path)
{
    std::string text;
    if (std::FILE* file = std::fopen(path, "rb")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
        std::fclose(file);
    }
    return text;
}

}  // namespace

std::unique_ptr<UIApplicationHost> makeBrowserLiveHost()
{
    return std::make_unique<BrowserLiveHost>();
}

extern "C" {

// The quantum's microphone (planar, left then right, BrowserDevice::kMaxFrames each): the
// worklet writes it before tonkel_live_quantum.
EMSCRIPTEN_KEEPALIVE float* tonkel_live_input() { return &live().input[0][0]; }
// The quantum's output, planar like the input, read after tonkel_live_quantum.
EMSCRIPTEN_KEEPALIVE float* tonkel_live_output() { return &live().output[0][0]; }

// One render quantum: the accelerometer at its interval, the main run loop, then the render
// cycle through the unit. Callback-safe as far as the unit goes: allocation-free while the
// accelerometer and the run loop have nothing to deliver (and MIDI out is off).
EMSCRIPTEN_KEEPALIVE void tonkel_live_quantum(unsigned frames, int haveInput)
{
    Live& l = live();
    updateNow();
    UIAccelerometer::sharedAccelerometer()->pump(l.now);
    NSRunLoop::mainRunLoop()->runPendingTasks();
    tickMidi();
    l.device->render(haveInput ? l.input[0] : nullptr, haveInput ? l.input[1] : nullptr, l.output[0],
                     l.output[1], frames);
}

// One gesture of the page's (page_contract.h): the audio clock read, the gesture applied, and
// what a finger or an interruption made due run at once, as between a native host's slices.
EMSCRIPTEN_KEEPALIVE void tonkel_live_gesture(const page::Gesture* g)
{
    Live& l = live();
    updateNow();
    const double* f = g->fields;
    switch (static_cast<int>(g->kind)) {
    case page::kGestureFinger: fingerChanges(l, static_cast<long>(f[0]), static_cast<int>(f[1]), f[2], f[3]); break;
    case page::kGestureCancel: cancelFingers(l); break;
    case page::kGestureMotion: l.tilt.takeMotion(MotionTiltSource::kAnyDevice, {f[0], f[1], f[2]}); break;
    case page::kGesturePad: l.tilt.setTilt(f[0], f[1]); break;
    case page::kGestureRecentre:
        l.tilt.recentre();
        NSLog(NSSTR("tilt: re-centred: this is lying flat now"));
        break;
    case page::kGestureInterruption: interruption(l, f[0] != 0); break;
    default: break;
    }
}

// The audio route changes (the page's headphones toggle).
EMSCRIPTEN_KEEPALIVE void tonkel_live_route(const char* name)
{
    Live& l = live();
    updateNow();
    l.device->setRouteName(name);
    AudioSessionHostRouteChanged(name);
    if (l.recorder.isOpen()) l.recorder.record(PerformanceEvent{l.now, perf::Route{name}});
    NSRunLoop::mainRunLoop()->runPendingTasks();
}

// One channel message from the page's MIDI input (Web MIDI), played and recorded as the native
// --midi-in plays it; anything else is none of a player's gestures.
EMSCRIPTEN_KEEPALIVE void tonkel_live_midi_in(int status, int data1, int data2)
{
    Live& l = live();
    if (!l.player) return;
    const unsigned char bytes[3] = {static_cast<unsigned char>(status), static_cast<unsigned char>(data1),
                                    static_cast<unsigned char>(data2)};
    if (status < 0 || status > 255 || data1 < 0 || data1 > 255 || data2 < 0 || data2 > 255) return;
    const auto message = perf::Midi::of(bytes, 3);
    if (!message) return;
    updateNow();
    l.player->apply(PerformanceEvent{l.now, *message});
    if (l.recorder.isOpen()) l.recorder.record(PerformanceEvent{l.now, *message});
    NSRunLoop::mainRunLoop()->runPendingTasks();
}

// Starts writing what is played, from now, to the recording. The fingers down are lifted
// first (cancelled), so the recording never holds a finger it did not see land. 1 when the
// recording runs.
EMSCRIPTEN_KEEPALIVE int tonkel_live_record_start()
{
    Live& l = live();
    if (l.recorder.isOpen()) return 1;
    updateNow();
    cancelFingers(l);
    std::string error;
    if (!l.recorder.open(kRecordingPath, error)) {
        NSLog(NSSTR("cannot record: %s"), error.c_str());
        return 0;
    }
    l.recorded.clear();
    l.router = std::make_unique<FingerRouter>(l.window, &l.recorder);
    return 1;
}

// What has been recorded so far, as a whole script ending now. With `stop` 0 the recording
// goes on (a later call returns this and what follows), else it ends.
EMSCRIPTEN_KEEPALIVE const char* tonkel_live_record_stop(int stop)
{
    Live& l = live();
    l.text.clear();
    if (!l.recorder.isOpen()) return l.text.c_str();
    updateNow();
    std::string error;
    if (!l.recorder.finish(l.now, error)) {
        NSLog(NSSTR("cannot finish the recording: %s"), error.c_str());
        return l.text.c_str();
    }
    std::string segment = readFile(kRecordingPath);
    // A later segment joins the earlier ones without the recorder's opening comment.
    if (!l.recorded.empty() && segment.rfind("#", 0) == 0) segment.erase(0, segment.find('\n') + 1);
    l.text = l.recorded + segment;
    if (!stop) {
        // Carries on in a new segment, with the same router (it keeps the fingers that are
        // down); the end line of this one is dropped when they join.
        const auto endLine = segment.rfind('\n', segment.size() >= 2 ? segment.size() - 2 : 0);
        l.recorded += endLine == std::string::npos ? std::string() : segment.substr(0, endLine + 1);
        std::string reopenError;
        if (!l.recorder.open(kRecordingPath, reopenError))
            NSLog(NSSTR("cannot record on: %s"), reopenError.c_str());
    } else {
        l.recorded.clear();
        l.router = std::make_unique<FingerRouter>(l.window, nullptr);
    }
    return l.text.c_str();
}

// The state the page draws (page_contract.h says what each field is).
EMSCRIPTEN_KEEPALIVE void tonkel_live_state(page::State* out)
{
    Live& l = live();
    UIApplicationVoiceState voice;
    UIApplicationReadVoice(&voice);
    out->fc = voice.carrierBase;
    out->fm = voice.modulatorBase;
    out->fcOffset = voice.carrierOffset;
    out->fmOffset = voice.modulatorOffset;
    out->beta = voice.index;
    auto* sw = viewNamed<UISwitch>("switch");
    auto* slider = viewNamed<UISlider>("slider");
    auto* trigger = viewNamed<UIControl>("trigger");
    auto* feedback = viewNamed<UIControl>("feedback");
    auto* sine = viewNamed<UIControl>("sine");
    out->switchOn = sw ? sw->isOn() : -1;
    out->slider = slider ? slider->value() : -1;
    out->trigger = trigger ? trigger->isHighlighted() : -1;
    out->feedback = feedback ? feedback->isHighlighted() : -1;
    out->sine = sine ? sine->isHighlighted() : -1;
    const TiltVector t = l.tap ? l.tap->last() : TiltVector{0, 0, -1};
    out->tiltX = t.x;
    out->tiltY = t.y;
    out->tiltZ = t.z;
    out->motion = l.tilt.moved();
    out->fingersDown = l.window ? static_cast<double>(l.window->fingersDown()) : 0;
    updateNow();
    out->now = l.now;
    out->recording = l.recorder.isOpen();
}

// MIDI out on (a port to send to) or off. On: the zone's configuration first, then the voice
// from the next quantum on. Off: the note off, if one sounds.
EMSCRIPTEN_KEEPALIVE void tonkel_live_midi(int on)
{
    Live& l = live();
    if (l.midi) appendMidi(l.midi->release());
    l.midi.reset();
    l.lastVoice = -1;
    if (!on) return;
    l.midi = std::make_unique<MpeVoice>();
    appendMidi(MpeVoice::configuration());
}

// The MIDI bytes made since the last call (whole messages, one after another), handed over:
// their count; tonkel_live_midi_bytes() has them until the next call.
EMSCRIPTEN_KEEPALIVE unsigned tonkel_live_midi_take()
{
    Live& l = live();
    l.midiTaken.swap(l.midiBytes);
    l.midiBytes.clear();
    return static_cast<unsigned>(l.midiTaken.size());
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tonkel_live_midi_bytes() { return live().midiTaken.data(); }

// Every view with an identifier, as JSON: [{"id", "kind", "x", "y", "w", "h"[, "title"]}] in
// screen points, back to front.
EMSCRIPTEN_KEEPALIVE const char* tonkel_live_views()
{
    Live& l = live();
    l.text = "[";
    if (l.window) describeViews(l.window, l.text);
    l.text += "]";
    return l.text.c_str();
}

// The screen's state now, for the page to describe in its own instance of the module
// (screen_snapshot.h): its size; tonkel_live_snapshot_bytes() has it until the next call. At
// the page's drawing rate, not every quantum. Makes no text, and allocates nothing once the
// screen's views and label have been seen at their longest. `whole`: all the samples the
// pictures need (a snapshot the page may miss); else those played since the last snapshot.
EMSCRIPTEN_KEEPALIVE unsigned tonkel_live_snapshot(int whole)
{
    Live& l = live();
    BrowserScreenState host;
    host.tiltSource = l.tilt.name();
    if (l.tap) {
        const TiltVector t = l.tap->last();
        host.haveReading = true;
        host.x = t.x, host.y = t.y, host.z = t.z;
        host.tiltPad = l.tilt.hasTiltPad();
    }
    tonkel_live_state(&l.snapshot.state);
    takeScreenSnapshot(l.window, host, l.snapshot);
    const std::uint64_t frames = l.device->framesRendered();
    const std::uint64_t fresh = frames - l.snapshotFrames;
    l.snapshotFrames = frames;
    if (!whole && fresh < l.snapshot.samples.size()) {
        l.snapshot.samples.erase(l.snapshot.samples.begin(),
                                 l.snapshot.samples.end() - static_cast<std::ptrdiff_t>(fresh));
        l.snapshot.wholeSamples = false;
    }
    packScreenSnapshot(l.snapshot, l.packed);
    return static_cast<unsigned>(l.packed.size());
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tonkel_live_snapshot_bytes() { return live().packed.data(); }

}  // extern "C"
