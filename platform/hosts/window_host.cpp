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

// What an offline device renders into when nobody listens (screenshots).
class DiscardSink final : public SampleSink {
public:
    bool write(const SInt32*, const SInt32*, UInt32) override { return true; }
};

// No device at all, and why.
class NoAudio final : public SessionAudio {
public:
    explicit NoAudio(std::string why) : m_why(std::move(why)) {}
    bool open(std::string& why) override
    {
        why = m_why;
        return false;
    }
    std::shared_ptr<AudioDevice> device() const override { return nullptr; }
    std::string name() const override { return ""; }

private:
    std::string m_why;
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

WindowHostImpl::WindowHostImpl(const HostOptions& options, WindowHostConfig config)
    : m_options(options), m_config(std::move(config)), m_status(options.program, 1)
{
    m_screenshotMode = m_options.screenshot.has_value();
    // Where a test drives the clock, the tilt runs on the audio clock it renders by.
    LiveSession::Clock clock;
    if (m_config.clock) clock = [this] { return now(); };
    m_session = std::make_unique<LiveSession>(m_options, audio(), m_status, std::move(clock));
}

std::unique_ptr<SessionAudio> WindowHostImpl::audio()
{
    // The picture needs the application running, not its sound.
    if (m_screenshotMode)
        m_offline = std::make_shared<OfflineDevice>(std::make_unique<SilenceSource>(), std::make_unique<DiscardSink>());
    else if (m_config.offlineDevice)
        m_offline = m_config.offlineDevice;
    else if (m_config.noAudio)
        return std::make_unique<NoAudio>(*m_config.noAudio);
    else
        return makeLiveAudio(m_options.device);
    return makeOfflineAudio(m_offline);
}

double WindowHostImpl::audioTime() const
{
    return m_session->audioTime();
}

bool WindowHostImpl::prepare()
{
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

    // Every signal that ends a run closes the window in order (the recording is written).
    if (!m_screenshotMode && m_config.handleSignals) m_session->takeSignals();
    if (!m_session->openRecording()) return false;
    if (m_screenshotMode && m_options.script) {
        std::string error;
        if (!loadPerformanceScript(*m_options.script, m_script, error)) return fail(error);
    }

    // The scope and the spectrum read what the unit plays.
    AudioOutputTap().reset();
    AudioOutputTapSetEnabled(true);
    if (!m_screenshotMode && !m_session->openStudio()) return false;
    pickAudio();
    m_session->useTilt([this] { return pickTilt(); }, m_screenshotMode);
    // An OSC datagram ends the wait for events at once, as a mouse press does.
    if (!m_screenshotMode && (m_oscWakeEvent = SDL_RegisterEvents(1)) != static_cast<Uint32>(-1))
        m_session->wakeOnOsc([type = m_oscWakeEvent] {
            SDL_Event wake{};
            wake.type = type;
            SDL_PushEvent(&wake);
        });
    AudioServicesHostSetVibrateHandler([this] { rumble(); });

    if (!m_screenshotMode && !openWindow()) return false;
    m_status.set(0);
    return true;
}

void WindowHostImpl::pickAudio()
{
    std::string why;
    if (!m_session->openAudio(why)) {
        m_noSound = why;
        NSLog(NSSTR("no sound: %s"), m_noSound.c_str());
    } else if (!m_screenshotMode) {
        NSLog(NSSTR("sound: %s"), m_session->audio().name().c_str());
    }
}

// The IIO accelerometer of the machine itself, else a controller's motion sensor, else the
// keyboard; each skipped source says why.
std::unique_ptr<HostTiltSource> WindowHostImpl::pickTilt()
{
    if (m_config.tilt) return std::move(m_config.tilt);
    if (m_screenshotMode) return std::make_unique<EmulatedAccelerometerSource>();
    if (IioAccelerometerSource::find())
        return std::make_unique<PlainTiltSource>(std::make_unique<IioAccelerometerSource>());
    std::string skipped = "no IIO accelerometer", why;
    std::unique_ptr<HostTiltSource> tilt = ControllerAccelerometerSource::find(why);
    if (!tilt) {
        tilt = std::make_unique<EmulatedAccelerometerSource>();
        skipped += ", " + why;
    }
    NSLog(NSSTR("tilt: %s"), skipped.c_str());
    return tilt;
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
    while (turn(m_wait)) {
    }
    return finish();
}

bool WindowHostImpl::begin(UIApplication* application)
{
    m_appWindow = application ? application->keyWindow() : nullptr;
    if (!m_appWindow) return fail("the application shows no window", 1);
    PerformanceRecorder& recorder = m_session->recorder();
    m_router = std::make_unique<FingerRouter>(m_appWindow, &recorder);
    m_router->setObserver([this](const perf::Touch& touch) { m_session->studio().gesture(touch); });
    // OSC fingers land as the window's own, through the router that records them.
    m_session->play(m_appWindow, [this](const perf::Touch& t) {
        static constexpr UITouchPhase phases[] = {UITouchPhaseBegan, UITouchPhaseMoved, UITouchPhaseEnded,
                                                  UITouchPhaseCancelled};
        m_router->finger(t.finger, phases[static_cast<int>(t.action)],
                         CGPointMake(static_cast<CGFloat>(t.x), static_cast<CGFloat>(t.y)), now());
    });
    if (recorder.isOpen()) NSLog(NSSTR("recording to %s"), NSLogEscaped(recorder.path(), kLogPathBytes).c_str());
    m_session->setNow(audioTime());
    draw();
    return true;
}

bool WindowHostImpl::turn(double waitSeconds)
{
    m_session->setNow(audioTime());
    SDL_Event event;
    if (waitForEvent(event, waitSeconds)) {
        handle(event);
        while (SDL_PollEvent(&event)) handle(event);
    }
    m_wait = m_session->turn(now());
    if (m_session->stopping()) m_quit = true;
    renderOffline();
    const auto wall = std::chrono::steady_clock::now();
    if (m_config.hidden || wall - m_lastDraw >= std::chrono::duration<double>(kFrameInterval)) {
        m_lastDraw = wall;
        draw();
    }
    return !m_quit;
}

void WindowHostImpl::pollInput()
{
    SDL_PumpEvents();
    SDL_Event event;
    bool any = false;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_KEYDOWN, SDL_MULTIGESTURE) == 1) {
        if (!any) m_session->setNow(audioTime());
        any = true;
        handle(event);
    }
    m_session->pumpTilt();
}

// With the offline device of tests, the audio runs exactly as far as the test's clock says, in
// the slices the headless host renders, so that events land between the same slices.
void WindowHostImpl::renderOffline()
{
    OfflineDevice* device = m_offline.get();
    if (!device || !m_config.clock || m_screenshotMode) return;
    const auto target = static_cast<UInt64>(m_config.clock() * kSampleRate + 0.5);
    while (device->framesRendered() + kSliceFrames <= target) {
        NSRunLoop::mainRunLoop()->runPendingTasks();
        if (!device->renderNext(kSliceFrames)) break;
    }
}

void WindowHostImpl::handle(const SDL_Event& event)
{
    if (event.type == m_oscWakeEvent) return;  // only a wake-up: the turn reads the socket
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
        if (event.key.keysym.sym == SDLK_c && tilt()->canRecentre()) {
            tilt()->recentre();
            NSLog(NSSTR("tilt: re-centred: this is lying flat now"));
            return;
        }
        if (event.key.keysym.sym == SDLK_d) {
            cycleOutput();
            return;
        }
    }
    if (tilt()->handleEvent(event)) return;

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
        m_router->cancelAll(now());
        return;
    }
    // The host's own buttons take the fingers that land on them.
    if (change.phase == UITouchPhaseBegan) {
        if (tilt()->hasTiltPad() && inside(WindowRenderer::tiltPadRect(), change.point)) {
            m_padFinger = change.finger;
            setTiltFromPad(change.point);
            return;
        }
        if (tilt()->canRecentre() && inside(WindowRenderer::recentreRect(), change.point)) {
            tilt()->recentre();
            NSLog(NSSTR("tilt: re-centred: this is lying flat now"));
            m_padFinger = change.finger;  // its move and lift go nowhere
            return;
        }
    } else if (change.finger == m_padFinger) {
        if (change.phase == UITouchPhaseMoved && tilt()->hasTiltPad()) setTiltFromPad(change.point);
        if (change.phase == UITouchPhaseEnded || change.phase == UITouchPhaseCancelled) m_padFinger = 0;
        return;
    }
    m_router->finger(change.finger, change.phase, change.point, now());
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
                     centre, now());
}

void WindowHostImpl::setTiltFromPad(CGPoint p)
{
    const CGRect pad = WindowRenderer::tiltPadRect();
    const double reach = pad.size.width / 2 - 6;
    tilt()->setTilt((p.x - (pad.origin.x + pad.size.width / 2)) / reach,
                    ((pad.origin.y + pad.size.height / 2) - p.y) / reach);
}

void WindowHostImpl::cycleOutput()
{
    std::string name, why;
    if (!m_session->audio().cycleOutput(name, why)) {
        NSLog(NSSTR("sound: cannot switch the output device: %s"), why.c_str());
        return;
    }
    NSLog(NSSTR("sound: now on %s"), NSLogEscaped(name).c_str());
    AudioSessionHostRouteChanged(name.c_str());
    m_session->gesture(perf::Route{name});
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
    m_session->setNow(audioTime());
    // Nothing stays held: the trigger is released, every finger lifted.
    if (m_router) m_router->cancelAll(now());
    NSRunLoop::mainRunLoop()->runPendingTasks();
    m_session->end(now(), {"; the window closed", "after the start until the window closed"});
    shutdownVideo();
    return m_status.code();
}

void WindowHostImpl::shutdownVideo()
{
    AudioOutputTapSetEnabled(false);
    AudioServicesHostSetVibrateHandler(nullptr);
    m_drawer.reset();
    for (SDL_GameController* c : m_rumblers) SDL_GameControllerClose(c);
    m_rumblers.clear();
    m_session->releaseTilt();  // a controller source closes its controller while SDL is still up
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
