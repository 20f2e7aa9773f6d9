#include "window_host.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <SDL2/SDL.h>
#include <AudioToolbox/AudioOutputTap.h>
#include <AudioToolbox/AudioSessionHost.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSLogText.h>
#include <UIKit/UIKit.h>

#include "host_overlay.h"
#include "offscreen_drawing.h"
#include "sdl_video.h"
#include "sensors/controller_tilt_source.h"
#include "sensors/iio_tilt_source.h"
#include "sensors/tilt_pad.h"
#include "window_input.h"
#include "performance/slice_schedule.h"
#include "window_view.h"

namespace {

// How long the start waits for the device before it opens the window: a JACK server that
// answers takes some 30 ms for its client and stream.
constexpr std::chrono::milliseconds kSoundHead{100};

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

}  // namespace

WindowHost::WindowHost(const HostOptions& options, WindowParts parts)
    : m_options(options),
      m_status(options.program, 1),
      m_pickTilt(std::move(parts.tilt)),
      m_session(options, parts.audio ? std::move(parts.audio) : makeLiveAudio(options.device), m_status,
                std::move(parts.clock)),
      m_video(std::make_unique<SdlVideo>()),
      m_view(std::make_unique<WindowView>()),
      m_input(std::make_unique<WindowInput>(m_session))
{
}

WindowHost::~WindowHost() { shutdown(); }

bool WindowHost::prepare()
{
    std::string error;
    if (!m_video->start(error)) return m_status.fail(error, 1);
    // Without a display SDL falls back on drivers that show nothing: a window no one can see or
    // close is no way to play. (Asked for by name, it is the user's choice.)
    if (SdlVideo::invisible() && !std::getenv("SDL_VIDEODRIVER"))
        return m_status.fail("no display to open the window on (" + displaysTried() +
                                 "); render a script with --script PERF.tks --out OUT.wav, or draw the window with "
                                 "--screenshot OUT.png",
                             1);
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0)
        NSLog(NSSTR("tilt: no game controllers (%s)"), SDL_GetError());
    // Every signal that ends a run closes the window in order (the recording is written).
    m_session.takeSignals();
    if (!m_session.openRecording()) return false;
    // The scope and the spectrum read what the unit plays.
    AudioOutputTap().reset();
    AudioOutputTapSetEnabled(true);
    if (!m_session.openStudio()) return false;
    // Nothing stands in the way now: the device is chosen and its stream started while the
    // window opens.
    m_session.audio().openSoon({LiveSession::kSampleRate, kSliceFrames});
    m_session.useTilt([this] { return m_pickTilt ? m_pickTilt() : pickTilt(); });
    // An OSC datagram ends the wait for events at once, as a mouse press does.
    if ((m_oscWakeEvent = SDL_RegisterEvents(1)) != kNoEvent)
        m_session.wakeOnOsc([type = m_oscWakeEvent] {
            SDL_Event wake{};
            wake.type = type;
            SDL_PushEvent(&wake);
        });
    AudioServicesHostSetVibrateHandler([this] { m_input->rumble(); });
    // The sound first, when the device is there in a moment: the application then plays as
    // soon as it has loaded, and the window opens after it (begin). A device slower than that
    // to answer is waited for with the window open.
    if (!m_session.audio().readyWithin(kSoundHead)) {
        if (!m_view->open(m_options.program, error)) return m_status.fail(error, 1);
        draw();
    }
    if (!m_session.openAudio(m_noSound))
        NSLog(NSSTR("no sound: %s"), m_noSound.c_str());
    else
        NSLog(NSSTR("sound: %s"), m_session.audio().name().c_str());
    // A window that found no device (which the line "no sound: ..." has said) keeps the
    // application's start-up lines of its audio off the log: they would only tell of audio
    // that never plays. --verbose shows them.
    if (!m_noSound.empty() && !m_options.verbose) NSLogHostSetEnabled(false);
    m_status.set(0);
    return true;
}

// The IIO accelerometer of the machine itself, else a controller's motion sensor, else the
// keyboard; each skipped source says why.
std::unique_ptr<TiltSource> WindowHost::pickTilt()
{
    if (IioTiltSource::find()) return std::make_unique<PlainTiltSource>(std::make_unique<IioTiltSource>());
    std::string skipped = "no IIO accelerometer", why;
    std::unique_ptr<TiltSource> tilt = findControllerTiltSource(why);
    if (!tilt) {
        tilt = std::make_unique<TiltPadSource>();
        skipped += ", " + why;
    }
    NSLog(NSSTR("tilt: %s"), skipped.c_str());
    return tilt;
}

int WindowHost::run(UIApplication* application)
{
    if (!begin(application)) return m_status.code();
    // Woken for the display's next frame as well as for the session's turns and events.
    while (turn(std::min(m_wait, m_view->secondsToFrame()))) {
    }
    return finish();
}

bool WindowHost::begin(UIApplication* application)
{
    // The application has started: what it says from now on is played.
    if (!m_options.quiet) NSLogHostSetEnabled(true);
    std::string error;
    if (!m_view->window() && !m_view->open(m_options.program, error)) return m_status.fail(error, 1);
    m_appWindow = application ? application->keyWindow() : nullptr;
    if (!m_appWindow) return m_status.fail("the application shows no window", 1);
    m_input->begin(m_appWindow);
    // OSC fingers land as the window's own, through the router that records them.
    m_session.play(m_appWindow, [this](const perf::Touch& touch) { m_input->oscFinger(touch); });
    const PerformanceRecorder& recorder = m_session.recorder();
    if (recorder.isOpen()) NSLog(NSSTR("recording to %s"), NSLogEscaped(recorder.path(), kLogPathBytes).c_str());
    m_session.setNow(audioTime());
    draw();
    return true;
}

bool WindowHost::turn(double waitSeconds)
{
    m_session.setNow(audioTime());
    SDL_Event event;
    if (waitForEvent(event, waitSeconds)) {
        // (The OSC waker's event is only a wake-up: the session's turn reads the socket.)
        do {
            if (event.type == m_oscWakeEvent) continue;
            m_view->handle(event);
            m_input->handle(event, m_view->window());
        } while (SDL_PollEvent(&event));
    }
    m_wait = m_session.turn(m_session.now());
    // A device that came after a start without one: the sound line says it plays.
    std::chrono::steady_clock::time_point period;
    double seconds;
    if (!m_noSound.empty() && m_session.audio().lastPeriod(period, seconds)) m_noSound.clear();
    if (m_session.stopping()) m_input->close();
    if (m_view->takeFrame()) draw();
    return !m_input->closing();
}

void WindowHost::pollInput()
{
    SDL_PumpEvents();
    SDL_Event event;
    bool any = false;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_KEYDOWN, SDL_MULTIGESTURE) == 1) {
        if (!any) m_session.setNow(audioTime());
        any = true;
        m_input->handle(event, m_view->window());
    }
    m_session.pumpTilt();
}

void WindowHost::draw()
{
    m_view->draw(m_appWindow, overlay(), [this] { pollInput(); });
}

int WindowHost::finish()
{
    m_session.setNow(audioTime());
    m_input->liftAll();
    NSRunLoop::mainRunLoop()->runPendingTasks();
    m_session.end(m_session.now(), {"; the window closed", "after the start until the window closed"});
    shutdown();
    return m_status.code();
}

void WindowHost::shutdown()
{
    AudioOutputTapSetEnabled(false);
    AudioServicesHostSetVibrateHandler(nullptr);
    m_input->closeControllers();
    m_session.releaseTilt();  // a controller source closes its controller while SDL is still up
    m_view->close();
    m_video->stop();
}

std::vector<VoiceReadoutField> WindowHost::readout() { return currentReadout(); }

HostOverlay WindowHost::overlay()
{
    OverlayFacts facts;
    facts.tilt = m_session.tilt();
    if (const RecordingTiltSource* tap = m_session.tiltTap(); tap && tap->haveReading()) facts.reading = tap->last();
    std::chrono::steady_clock::time_point silent;
    if (!m_noSound.empty()) {
        facts.sound = "no sound: " + m_noSound;
        facts.soundMissing = true;
    } else if (m_session.audio().silentSince(silent)) {
        facts.sound = "no sound: the audio device went away; looking for one";
        facts.soundMissing = true;
    } else if (m_session.audio().device()) {
        facts.sound = "sound: " + m_session.audio().name();
        // A key that seems to do nothing says why.
        if (!m_input->noSwitch().empty()) facts.sound += " (D: " + m_input->noSwitch() + ")";
    }
    facts.recorder = &m_session.recorder();
    facts.window = m_appWindow;
    facts.playingKeys = true;
    return hostOverlay(facts, m_pictures);
}

bool WindowHost::capture(int scale, std::vector<unsigned char>& rgba, int& width, int& height, std::string& error)
{
    return drawOffScreen(m_appWindow, overlay(), scale, rgba, width, height, error);
}

std::unique_ptr<UIApplicationHost> makeWindowHost(const HostOptions& options)
{
    return std::make_unique<WindowHost>(options);
}
