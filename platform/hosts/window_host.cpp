#include "window_host.h"

#include "window_host_impl.h"

#include <chrono>
#include <thread>

#include <Foundation/NSLogText.h>

#include "performance/slice_schedule.h"

namespace {

constexpr double kFrameInterval = 1.0 / 60;
// The finger Space puts on the trigger: a number no pointer gives (those count up from 1).
constexpr long kSpaceFinger = 1000000;

std::string formatSeconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// What an offline device renders into when nobody listens (screenshots).
class DiscardSink final : public SampleSink {
public:
    bool write(const SInt32*, const SInt32*, UInt32) override { return true; }
};


bool haveDisplay()
{
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// What was tried for a display, and what came of it, for the message when none opened.
std::string displaysTried()
{
    std::string x11 = isSet("DISPLAY") ? "the X display " + NSLogQuoted(std::getenv("DISPLAY")) + " cannot be opened"
                                       : "DISPLAY is unset";
    std::string wayland = isSet("WAYLAND_DISPLAY")
                              ? "the Wayland display " + NSLogQuoted(std::getenv("WAYLAND_DISPLAY")) + " cannot be opened"
                              : "WAYLAND_DISPLAY is unset";
    return x11 + ", " + wayland;
}

// Waits for an event at most `seconds`, to a tenth of a millisecond: SDL counts whole
// milliseconds, and a tilt reading timed to an audio cycle must not wait one more.
bool waitForEvent(SDL_Event& event, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    if (seconds >= 0.001 && SDL_WaitEventTimeout(&event, static_cast<int>(seconds * 1000))) return true;
    while (!SDL_PollEvent(&event)) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::microseconds(100)));
    }
    return true;
}

bool inside(CGRect rect, CGPoint p)
{
    return CGRectContainsPoint(rect, p);
}

}  // namespace

double WindowHostImpl::audioTime() const
{
    if (m_audio.device()) return static_cast<double>(m_audio.device()->framesRendered()) / kSampleRate;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wallStart).count();
}

bool WindowHostImpl::prepare()
{
    m_screenshotMode = m_options.screenshot.has_value();
    // Drawing a screenshot needs no display; where there is none, SDL draws off screen.
    if (m_screenshotMode && !haveDisplay()) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // The host ends the run on SIGINT and SIGTERM itself, after flushing the recording.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The mouse is finger 1 and touchscreens give fingers: neither is to be copied as the other.
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    // A controller tilted while the window is in the background still plays.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Without WAYLAND_DISPLAY and XDG_RUNTIME_DIR no Wayland display can be reached, and the
    // library would only say so in a line of its own.
    if (!isSet("SDL_VIDEODRIVER") && !isSet("WAYLAND_DISPLAY") && !isSet("XDG_RUNTIME_DIR"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,offscreen,dummy");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return fail(std::string("cannot start SDL: ") + SDL_GetError(), 1);
    m_sdlUp = true;
    // Without a display SDL falls back on drivers that show nothing: a window no one can see or
    // close is no way to play. (Asked for by name, it is the user's choice.)
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool invisible = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (!m_screenshotMode && !m_config.hidden && invisible && !std::getenv("SDL_VIDEODRIVER"))
        return fail("no display to open the window on (" + displaysTried() +
                        "); render a script with --script PERF.tks --out OUT.wav, or draw the window with "
                        "--screenshot OUT.png",
                    1);
    if (!m_screenshotMode && m_config.gameControllers &&
        SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0)
        NSLog(NSSTR("tilt: no game controllers (%s)"), SDL_GetError());
    if (TTF_Init() != 0) return fail(std::string("cannot start SDL_ttf: ") + TTF_GetError(), 1);
    m_ttfUp = true;

    const bool signals = !m_screenshotMode && m_config.handleSignals;
    if (signals) {
        // Every signal that ends a run closes the window in order (the recording is written),
        // from before the sound starts: a signal as soon as it plays is no different. A second
        // one ends the run at once, and takes the recording's temporary file with it.
        stop_signals::install(m_options.program);
        stop_signals::setOrderly(true);
    }
    if (m_options.record) {
        std::string error;
        const std::string unwritten = ReplacingFile::describe(*m_options.record) + " was not written";
        const auto registerTemporary = [&](const std::string& path) {
            if (signals) stop_signals::setOutput(path, unwritten);
        };
        // Recordings to the same file that a killed run left: say where they are.
        for (const std::string& note : PerformanceRecorder::cutShortRecordings(*m_options.record))
            NSLog(NSSTR("%s"), note.c_str());
        if (!m_recorder.open(*m_options.record, error, registerTemporary)) return fail(error);
        // Said at once, past --quiet: the person playing on should know.
        m_recorder.setFailureHandler([program = m_options.program](const std::string& message) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
        });
    }
    if (m_screenshotMode && m_options.script) {
        std::string error;
        if (!loadPerformanceScript(*m_options.script, m_script, error)) return fail(error);
    }

    // The scope and the spectrum read what the unit plays.
    AudioOutputTap().reset();
    AudioOutputTapSetEnabled(true);
    if (!m_screenshotMode) {
        std::string error;
        if (!m_studio.open(StudioOptions{m_options.oscIn, m_options.oscOut, m_options.midiOut,
                                         MpeSettings{m_options.midiBend, m_options.midiZone, m_options.midiSkipDrums}}, error))
            return fail(error);
    }
    pickAudio();
    pickTilt();
    auto tap = std::make_unique<TiltTap>(m_tilt.get(), &m_recorder, &m_now, &m_studio);
    m_tap = tap.get();
    UIAccelerometer::sharedAccelerometer()->setSource(std::move(tap));
    // Readings just before the cycle that hears them, on the steady clock (not a test's).
    if (!m_config.clock)
        UIAccelerometer::sharedAccelerometer()->setCycleClock([this](double& start, double& period) {
            std::chrono::steady_clock::time_point at;
            if (!m_audio.lastPeriod(at, period)) return false;
            start = std::chrono::duration<double>(at - m_wallStart).count();
            return true;
        });
    AudioServicesHostSetVibrateHandler([this] { rumble(); });

    if (!m_screenshotMode && !openWindow()) return false;
    m_status.set(0);
    return true;
}

void WindowHostImpl::pickAudio()
{
    if (m_screenshotMode) {
        // The picture needs the application running, not its sound.
        m_audio.useOffline(std::make_shared<OfflineDevice>(std::make_unique<SilenceSource>(),
                                                           std::make_unique<DiscardSink>()));
    } else if (m_config.offlineDevice) {
        m_audio.useOffline(m_config.offlineDevice);
    } else if (m_config.noAudio) {
        m_noSound = *m_config.noAudio;
    } else {
        std::string why;
        if (!m_audio.openLive(m_options.device, why)) m_noSound = why;
    }
    if (!m_noSound.empty()) {
        NSLog(NSSTR("no sound: %s"), m_noSound.c_str());
        return;
    }
    AudioSessionHostSetDevice(m_audio.device());
    if (!m_screenshotMode) NSLog(NSSTR("sound: %s"), m_audio.name().c_str());
}

// The IIO accelerometer of the machine itself, else a controller's motion sensor, else the
// keyboard; each skipped source says why.
void WindowHostImpl::pickTilt()
{
    if (auto osc = m_studio.takeTiltSource()) {
        m_oscIn = &osc->input();
        m_tilt = std::move(osc);
    } else if (m_config.tilt) {
        m_tilt = std::move(m_config.tilt);
    } else if (m_screenshotMode) {
        m_tilt = std::make_unique<EmulatedAccelerometerSource>();
    } else {
        std::string skipped;
        if (IioAccelerometerSource::find()) {
            m_tilt = std::make_unique<PlainTiltSource>(std::make_unique<IioAccelerometerSource>());
        } else {
            skipped = "no IIO accelerometer";
            std::string why;
            if (auto controller = ControllerAccelerometerSource::find(why)) {
                m_tilt = std::move(controller);
            } else {
                m_tilt = std::make_unique<EmulatedAccelerometerSource>();
                skipped += ", " + why;
            }
        }
        if (!skipped.empty()) NSLog(NSSTR("tilt: %s"), skipped.c_str());
    }
    if (!m_screenshotMode) NSLog(NSSTR("tilt: %s"), m_tilt->name().c_str());
}

bool WindowHostImpl::openWindow()
{
    // The phone's points at the screen's density: 96 dpi is one pixel a point.
    float dpi = 96;
    int scale = 1;
    if (SDL_GetDisplayDPI(0, &dpi, nullptr, nullptr) == 0 && dpi > 0)
        scale = std::max(1, std::min(3, static_cast<int>(dpi / 96 + 0.25f)));
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    flags |= m_config.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    m_window = SDL_CreateWindow("tonkel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                static_cast<int>(ScreenLayout::kWidth) * scale,
                                static_cast<int>(ScreenLayout::kHeight) * scale, flags);
    if (!m_window)
        return fail(std::string("cannot open a window: ") + SDL_GetError() +
                        " (without a display: --script PERF.tks --out OUT.wav, or --screenshot OUT.png)",
                    1);
    SDL_SetWindowMinimumSize(m_window, 160, 240);
    // A window never shown has no use for the graphics card (nor for GL to show its pixels).
    if (m_config.hidden) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!m_config.hidden) m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_ACCELERATED);
    if (!m_renderer) m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
    if (!m_renderer) return fail(std::string("cannot draw in the window: ") + SDL_GetError(), 1);
    m_drawer = std::make_unique<WindowRenderer>(m_renderer, TONKEL_FONT_PATH);
    std::string why;
    if (!m_drawer->ready(why)) NSLog(NSSTR("window: %s; no text will show"), why.c_str());
    return true;
}

int WindowHostImpl::run(UIApplication* application)
{
    if (m_screenshotMode) return runScreenshot(application);
    if (!begin(application)) return m_status.code();
    // Woken for the next tilt reading as well as for events.
    while (turn(std::min(0.004, UIAccelerometer::sharedAccelerometer()->secondsToNextReading(hubTime())))) {
    }
    return finish();
}

bool WindowHostImpl::begin(UIApplication* application)
{
    m_appWindow = application ? application->keyWindow() : nullptr;
    if (!m_appWindow) return fail("the application shows no window", 1);
    m_router = std::make_unique<FingerRouter>(m_appWindow, &m_recorder);
    m_router->setObserver([this](const perf::Touch& touch) { m_studio.gesture(touch); });
    if (m_oscIn) {
        m_oscPlayer = std::make_unique<PerformancePlayer>(m_appWindow);
        m_oscIn->setGestureHandler([this](const PerformanceAction& action) { oscGesture(action); });
    }
    if (m_recorder.isOpen()) NSLog(NSSTR("recording to %s"), NSLogEscaped(m_recorder.path(), kLogPathBytes).c_str());
    m_now = audioTime();
    draw();
    return true;
}

bool WindowHostImpl::turn(double waitSeconds)
{
    m_now = audioTime();
    SDL_Event event;
    if (waitForEvent(event, waitSeconds)) {
        handle(event);
        while (SDL_PollEvent(&event)) handle(event);
    }
    if (m_config.handleSignals && stop_signals::requested()) m_quit = true;
    m_audio.lookForDevice();
    if (m_oscIn) m_oscIn->poll();
    UIAccelerometer::sharedAccelerometer()->pump(hubTime());
    if (m_recorder.isOpen()) m_recorder.tick(m_now);
    m_studio.tick(m_now, UIAccelerometer::sharedAccelerometer()->updateInterval());
    NSRunLoop::mainRunLoop()->runPendingTasks();
    renderOffline();
    const auto wall = std::chrono::steady_clock::now();
    if (m_config.hidden || wall - m_lastDraw >= std::chrono::duration<double>(kFrameInterval)) {
        m_lastDraw = wall;
        draw();
    }
    return !m_quit;
}

double WindowHostImpl::hubTime() const
{
    if (m_config.clock) return m_now;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wallStart).count();
}

void WindowHostImpl::pollInput()
{
    SDL_PumpEvents();
    SDL_Event event;
    bool any = false;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_KEYDOWN, SDL_MULTIGESTURE) == 1) {
        if (!any) m_now = audioTime();
        any = true;
        handle(event);
    }
    UIAccelerometer::sharedAccelerometer()->pump(hubTime());
}

// With the offline device of tests, the audio runs exactly as far as the test's clock says, in
// the slices the headless host renders, so that events land between the same slices.
void WindowHostImpl::renderOffline()
{
    OfflineDevice* device = m_audio.offline();
    if (!device || !m_config.clock || m_screenshotMode) return;
    const auto target = static_cast<UInt64>(m_config.clock() * kSampleRate + 0.5);
    while (device->framesRendered() + kSliceFrames <= target) {
        NSRunLoop::mainRunLoop()->runPendingTasks();
        if (!device->renderNext(kSliceFrames)) break;
    }
}

void WindowHostImpl::handle(const SDL_Event& event)
{
    if (event.type == SDL_QUIT) {
        m_quit = true;
        return;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
        m_quit = true;
        return;
    }
    if (event.type == SDL_CONTROLLERDEVICEADDED) {
        if (SDL_GameController* c = SDL_GameControllerOpen(event.cdevice.which)) {
            if (SDL_GameControllerHasRumble(c))
                m_rumblers.push_back(c);
            else
                SDL_GameControllerClose(c);
        }
    }
    if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
        for (auto it = m_rumblers.begin(); it != m_rumblers.end(); ++it) {
            if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(*it)) == event.cdevice.which) {
                SDL_GameControllerClose(*it);
                m_rumblers.erase(it);
                break;
            }
        }
    }
    // Another window taking the keyboard takes the key's release with it: nothing stays held.
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) pressTrigger(false, true);
    if (event.type == SDL_KEYUP && event.key.keysym.sym == SDLK_SPACE) {
        pressTrigger(false);
        return;
    }
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_SPACE) {
        if (!event.key.repeat) pressTrigger(true);
        return;
    }
    if (event.type == SDL_KEYDOWN && !event.key.repeat) {
        if (event.key.keysym.sym == SDLK_ESCAPE || event.key.keysym.sym == SDLK_q) {
            m_quit = true;
            return;
        }
        if (event.key.keysym.sym == SDLK_c && m_tilt->canRecentre()) {
            m_tilt->recentre();
            NSLog(NSSTR("tilt: re-centred: this is lying flat now"));
            return;
        }
        if (event.key.keysym.sym == SDLK_d) {
            cycleOutput();
            return;
        }
    }
    if (m_tilt->handleEvent(event)) return;

    int w = static_cast<int>(ScreenLayout::kWidth), h = static_cast<int>(ScreenLayout::kHeight);
    if (m_window) SDL_GetWindowSize(m_window, &w, &h);
    const ScreenLayout layout = ScreenLayout::fit(static_cast<float>(w), static_cast<float>(h));
    for (const PointerChange& change : m_pointers.translate(event, layout, w, h)) handlePointer(change);
}

void WindowHostImpl::handlePointer(const PointerChange& change)
{
    if (!m_router) return;
    if (change.cancelAll) {
        m_padFinger = 0;
        m_spaceDown = false;
        m_router->cancelAll(m_now);
        return;
    }
    // The host's own buttons take the fingers that land on them.
    if (change.phase == UITouchPhaseBegan) {
        if (m_tilt->hasTiltPad() && inside(WindowRenderer::tiltPadRect(), change.point)) {
            m_padFinger = change.finger;
            setTiltFromPad(change.point);
            return;
        }
        if (m_tilt->canRecentre() && inside(WindowRenderer::recentreRect(), change.point)) {
            m_tilt->recentre();
            NSLog(NSSTR("tilt: re-centred: this is lying flat now"));
            m_padFinger = change.finger;  // its move and lift go nowhere
            return;
        }
    } else if (change.finger == m_padFinger) {
        if (change.phase == UITouchPhaseMoved && m_tilt->hasTiltPad()) setTiltFromPad(change.point);
        if (change.phase == UITouchPhaseEnded || change.phase == UITouchPhaseCancelled) m_padFinger = 0;
        return;
    }
    m_router->finger(change.finger, change.phase, change.point, m_now);
}

// Space is a finger on the middle of the trigger for as long as it is held, so the trigger
// works, and is recorded, as under a finger.
void WindowHostImpl::pressTrigger(bool down, bool cancel)
{
    if (!m_router || !m_appWindow || down == m_spaceDown) return;
    UIView* trigger = m_appWindow->viewWithIdentifier("trigger");
    if (!trigger) return;
    const CGRect b = trigger->bounds();
    const CGPoint centre = trigger->convertPointToView(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr);
    m_spaceDown = down;
    m_router->finger(kSpaceFinger, down ? UITouchPhaseBegan : cancel ? UITouchPhaseCancelled : UITouchPhaseEnded,
                     centre, m_now);
}

// A gesture heard over OSC, played and recorded as the window's own. Its fingers are numbered
// from kOscFingers on, far above the mouse's, a touchscreen's (counting up from 1) and Space's.
constexpr long kOscFingers = 1000000000;
constexpr long kMaxOscFinger = 1000000;
// Every event hands the application all the fingers down: a sender landing finger after
// finger must not make each one cost more than the last.
constexpr unsigned long kMaxFingersDown = 32;
// A sender plays no faster than a person could: ten fingers on a 240 Hz touchscreen, a
// control dragged as fast, and a route change or an interruption a few times a second. What
// comes faster is dropped, so that a flood can fill neither the main thread's time nor the
// recording's disk.
constexpr double kMaxOscTouchesPerSecond = 2400;
constexpr double kMaxOscControlsPerSecond = 250;
constexpr double kMaxOscRoutesPerSecond = 20;

// Takes one from the bucket, refilled at `rate` a second up to a second's worth; false when
// it is empty. On the steady clock (the test's where a test drives it): the audio clock
// stands still while there is no sound.
bool WindowHostImpl::takeOscToken(OscBucket& bucket, double rate, double now)
{
    if (!bucket.started) {
        bucket = OscBucket{true, rate, now};
    } else if (now > bucket.at) {
        bucket.tokens = std::min(rate, bucket.tokens + (now - bucket.at) * rate);
        bucket.at = now;
    }
    if (bucket.tokens < 1) return false;
    bucket.tokens -= 1;
    return true;
}

void WindowHostImpl::oscGesture(const PerformanceAction& action)
{
    if (!m_router || !m_appWindow) return;
    auto once = [&](const std::string& line) {
        if (m_oscReported.insert(line).second) NSLog(NSSTR("%s"), line.c_str());
    };
    if (const auto* t = std::get_if<perf::Touch>(&action)) {
        if (t->finger > kMaxOscFinger) {
            once("osc: /tonkel/touch: finger IDs go up to " + std::to_string(kMaxOscFinger));
            return;
        }
        if (t->action == perf::TouchAction::Down && m_appWindow->fingersDown() >= kMaxFingersDown) {
            once("osc: /tonkel/touch: at most " + std::to_string(kMaxFingersDown) + " fingers down at once");
            return;
        }
        // A lift always passes: it only ever ends a finger that is down.
        const bool lifts = t->action == perf::TouchAction::Up || t->action == perf::TouchAction::Cancel;
        if (!lifts && !takeOscToken(m_oscTouches, kMaxOscTouchesPerSecond, hubTime())) {
            once("osc: /tonkel/touch: at most " + std::to_string(static_cast<int>(kMaxOscTouchesPerSecond)) +
                 " a second; the rest are dropped");
            return;
        }
        static constexpr UITouchPhase phases[] = {UITouchPhaseBegan, UITouchPhaseMoved, UITouchPhaseEnded,
                                                  UITouchPhaseCancelled};
        m_router->finger(kOscFingers + t->finger, phases[static_cast<int>(t->action)],
                         CGPointMake(static_cast<CGFloat>(t->x), static_cast<CGFloat>(t->y)), m_now);
        return;
    }
    const bool route = std::holds_alternative<perf::Route>(action) || std::holds_alternative<perf::Interruption>(action);
    if (route ? !takeOscToken(m_oscRoutes, kMaxOscRoutesPerSecond, hubTime())
              : !takeOscToken(m_oscControls, kMaxOscControlsPerSecond, hubTime())) {
        once(route ? "osc: at most " + std::to_string(static_cast<int>(kMaxOscRoutesPerSecond)) +
                         " route and interruption messages a second; the rest are dropped"
                   : "osc: at most " + std::to_string(static_cast<int>(kMaxOscControlsPerSecond)) +
                         " control messages a second; the rest are dropped");
        return;
    }
    // A control this layout lacks: a recording of it would not replay.
    PerformanceScript one;
    one.events.push_back({PerformanceEvent{m_now, action}, 1});
    one.events.push_back({PerformanceEvent{m_now, perf::End{}}, 2});
    if (std::string error = checkPerformanceLayout(one, m_appWindow, "osc"); !error.empty()) {
        once("osc: " + osc::messageOf(action).address + ":" + error.substr(error.find(':', 4) + 1));
        return;
    }
    const PerformanceEvent event{m_now, action};
    if (m_recorder.isOpen()) m_recorder.record(event);
    m_oscPlayer->apply(event);
    m_studio.gesture(action);
}

void WindowHostImpl::setTiltFromPad(CGPoint p)
{
    const CGRect pad = WindowRenderer::tiltPadRect();
    const double reach = pad.size.width / 2 - 6;
    m_tilt->setTilt((p.x - (pad.origin.x + pad.size.width / 2)) / reach,
                    ((pad.origin.y + pad.size.height / 2) - p.y) / reach);
}

void WindowHostImpl::cycleOutput()
{
    std::string name, why;
    if (!m_audio.cycleOutput(name, why)) {
        NSLog(NSSTR("sound: cannot switch the output device: %s"), why.c_str());
        return;
    }
    NSLog(NSSTR("sound: now on %s"), NSLogEscaped(name).c_str());
    AudioSessionHostRouteChanged(name.c_str());
    if (m_recorder.isOpen()) m_recorder.record(PerformanceEvent{m_now, perf::Route{name}});
    m_studio.gesture(perf::Route{name});
}

void WindowHostImpl::rumble()
{
    for (SDL_GameController* c : m_rumblers) SDL_GameControllerRumble(c, 0xC000, 0xFFFF, 400);
}


void WindowHostImpl::draw()
{
    if (!m_renderer || !m_drawer) return;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(m_renderer, &w, &h) != 0) return;
    const HostOverlay shown = overlay();
    pollInput();
    m_drawer->draw(m_appWindow, shown, ScreenLayout::fit(static_cast<float>(w), static_cast<float>(h)),
                   [this] { pollInput(); });
    pollInput();
    SDL_RenderPresent(m_renderer);
}


int WindowHostImpl::finish()
{
    m_now = audioTime();
    // Nothing stays held: the trigger is released, every finger lifted.
    if (m_router) m_router->cancelAll(m_now);
    NSRunLoop::mainRunLoop()->runPendingTasks();
    m_studio.finish();
    if (m_recorder.isOpen()) {
        const std::string path = m_recorder.path();
        std::string error;
        // Not held: the recording may go to a FIFO, whose reader may never read. Only a
        // second signal could fall between the rename and the forgetting of the name, and the
        // name it would remove is gone by then.
        const bool recorded = m_recorder.finish(m_now, error);
        if (m_config.handleSignals) stop_signals::setOutput("", "");
        if (recorded)
            NSLog(NSSTR("recorded to %s"), NSLogEscaped(path, kLogPathBytes).c_str());
        else
            fail(error, 1);
    }
    // The application never stops its stream; the host does, so that the device lets go.
    m_audio.leave();
    const int signal = m_config.handleSignals ? stop_signals::requested() : 0;
    if (m_config.handleSignals) stop_signals::setOrderly(false);
    if (signal)
        std::fprintf(stderr, "%s: %s; the window closed\n", m_options.program.c_str(),
                     stop_signals::describe(signal).c_str());
    std::chrono::steady_clock::time_point silent;
    if (m_audio.silentSince(silent) && m_status.code() == 0) {
        const double at = std::max(0.0, std::chrono::duration<double>(silent - m_wallStart).count());
        fail("no sound from " + formatSeconds(at) +
                 " after the start until the window closed: the audio device went away and none came back",
             kStatusSoundLost);
    }
    // As a shell reports a program a signal ended (130 for Ctrl-C), unless the sound was lost.
    if (signal && m_status.code() == 0) m_status.set(128 + signal);
    shutdownVideo();
    return m_status.code();
}

void WindowHostImpl::shutdownVideo()
{
    AudioOutputTapSetEnabled(false);
    AudioServicesHostSetVibrateHandler(nullptr);
    if (m_tap) {
        UIAccelerometer::sharedAccelerometer()->setSource(nullptr);
        UIAccelerometer::sharedAccelerometer()->setCycleClock(nullptr);
        m_tap = nullptr;
    }
    m_drawer.reset();
    for (SDL_GameController* c : m_rumblers) SDL_GameControllerClose(c);
    m_rumblers.clear();
    m_tilt.reset();  // a controller source closes its controller while SDL is still up
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    m_renderer = nullptr;
    if (m_window) SDL_DestroyWindow(m_window);
    m_window = nullptr;
    if (m_ttfUp) TTF_Quit();
    m_ttfUp = false;
    if (m_sdlUp) SDL_Quit();
    m_sdlUp = false;
}

// ---- the host's face

WindowHost::WindowHost(const HostOptions& options, WindowHostConfig config)
    : m_impl(std::make_unique<WindowHostImpl>(options, std::move(config)))
{
}
WindowHost::~WindowHost() = default;
bool WindowHost::prepare()
{
    return m_impl->prepare();
}
int WindowHost::run(UIApplication* application)
{
    return m_impl->run(application);
}
int WindowHost::exitStatus() const
{
    return m_impl->status();
}
bool WindowHost::begin(UIApplication* application)
{
    return m_impl->begin(application);
}
bool WindowHost::turn(double waitSeconds)
{
    return m_impl->turn(waitSeconds);
}
int WindowHost::finish()
{
    return m_impl->finish();
}
bool WindowHost::capture(int scale, std::vector<unsigned char>& rgba, int& width, int& height,
                         std::string& error)
{
    return m_impl->capture(scale, rgba, width, height, error);
}
HostOverlay WindowHost::overlay()
{
    return m_impl->overlay();
}
double WindowHost::audioTime() const
{
    return m_impl->audioTime();
}
HostTiltSource* WindowHost::tiltSource() const
{
    return m_impl->tiltSource();
}

std::unique_ptr<UIApplicationHost> makeWindowHost(const HostOptions& options)
{
    return std::make_unique<WindowHost>(options);
}
