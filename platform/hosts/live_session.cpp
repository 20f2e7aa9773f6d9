#include "live_session.h"

#include <algorithm>
#include <cstdio>

#include <AudioToolbox/AudioSessionHost.h>
#include <Foundation/NSLogText.h>
#include <UIKit/UIKit.h>

#include "performance/replacing_file.h"

LiveSession::LiveSession(const HostOptions& options, std::unique_ptr<SessionAudio> audio, HostStatus& status,
                         Clock clock)
    : m_options(options), m_audio(std::move(audio)), m_status(status), m_clock(std::move(clock))
{
}

LiveSession::~LiveSession() { releaseTilt(); }

void LiveSession::takeSignals()
{
    stop_signals::install(m_options.program);
    stop_signals::setOrderly(true);
    m_signals = true;
}

bool LiveSession::openRecording()
{
    if (!m_options.record) return true;
    // Recordings to the same file that a killed run left: say where they are.
    for (const std::string& note : PerformanceRecorder::cutShortRecordings(*m_options.record))
        NSLog(NSSTR("%s"), note.c_str());
    std::function<void(const std::string&)> registerTemporary;
    if (m_signals) {
        m_recordingOutput.emplace(ReplacingFile::describe(*m_options.record) + " was not written");
        registerTemporary = m_recordingOutput->temporaryHandler();
    }
    std::string error;
    if (!m_recorder.open(*m_options.record, error, registerTemporary)) return m_status.fail(error);
    // Said at once, past --quiet: the person playing on should know.
    m_recorder.setFailureHandler([program = m_options.program](const std::string& message) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    });
    return true;
}

bool LiveSession::openStudio()
{
    std::string error;
    const MpeSettings midi{m_options.midiBend, m_options.midiZone, m_options.midiSkipDrums};
    if (!m_studio.open(StudioOptions{m_options.oscIn, m_options.oscOut, m_options.midiOut, m_options.midiIn, midi},
                       error))
        return m_status.fail(error);
    return true;
}

bool LiveSession::openAudio(std::string& why)
{
    const bool open = m_audio->open(why);
    // A device kept without a device to play on yet (the window's) is handed on all the same:
    // when one comes, the application follows the route change to it.
    if (m_audio->device()) AudioSessionHostSetDevice(m_audio->device());
    return open;
}

void LiveSession::useTilt(const TiltPicker& pick)
{
    releaseTilt();
    if (auto osc = m_studio.takeTiltSource()) {
        m_oscIn = &osc->input();
        m_tilt = std::move(osc);
    } else if (pick) {
        m_tilt = pick();
    }
    if (!m_tilt) {
        UIAccelerometer::sharedAccelerometer()->setSource(nullptr);
        return;
    }
    NSLog(NSSTR("tilt: %s"), m_tilt->name().c_str());
    auto tap = std::make_unique<RecordingTiltSource>(*m_tilt, [this](const TiltVector& v) {
        const perf::Accel reading{v.x, v.y, v.z};
        if (m_recorder.isOpen()) m_recorder.record(PerformanceEvent{m_now, reading});
        m_studio.gesture(reading);
    });
    m_tap = tap.get();
    UIAccelerometer* accelerometer = UIAccelerometer::sharedAccelerometer();
    accelerometer->setSource(std::move(tap));
    // Readings just before the cycle that hears them, on the steady clock.
    if (!m_clock)
        accelerometer->setCycleClock([this](double& start, double& period) {
            std::chrono::steady_clock::time_point at;
            if (!m_audio->lastPeriod(at, period)) return false;
            start = secondsSince(m_start, at);
            return true;
        });
}

void LiveSession::wakeOnOsc(std::function<void()> wake)
{
    if (m_oscIn) m_oscWaker = std::make_unique<DescriptorWaker>(m_oscIn->descriptor(), std::move(wake));
}

void LiveSession::releaseTilt()
{
    m_oscWaker.reset();  // before the socket closes with the tilt source
    if (m_tap) {
        UIAccelerometer::sharedAccelerometer()->setSource(nullptr);
        UIAccelerometer::sharedAccelerometer()->setCycleClock(nullptr);
        m_tap = nullptr;
    }
    m_oscIn = nullptr;
    m_tilt.reset();
}

void LiveSession::play(UIWindow* window, TouchHandler touches)
{
    m_window = window;
    m_touches = std::move(touches);
    // One player for both: a controller's notes over MIDI and over OSC are one instrument.
    m_player = std::make_unique<PerformancePlayer>(window);
    if (m_oscIn) m_oscIn->setGestureHandler([this](const PerformanceAction& action) { oscGesture(action); });
}

double LiveSession::turn(double now)
{
    m_now = now;
    if (m_signals && stop_signals::requested()) m_stopping = true;
    if (m_oscIn) m_oscIn->poll();
    if (m_oscWaker) m_oscWaker->rearm();
    playMidi();
    pumpTilt();
    if (m_recorder.isOpen()) m_recorder.tick(now);
    UIAccelerometer* accelerometer = UIAccelerometer::sharedAccelerometer();
    // The voice on the accelerometer's clock (steady), not the audio's: its rate is the hub's.
    m_studio.tick(clock(), accelerometer->updateInterval());
    NSRunLoop::mainRunLoop()->runPendingTasks();
    m_audio->turn();
    // Woken for the next tilt reading and the voice due, as well as for the host's input.
    return std::min({kMaxWait, accelerometer->secondsToNextReading(clock()), m_studio.secondsToNextVoice(clock())});
}

void LiveSession::pumpTilt() { UIAccelerometer::sharedAccelerometer()->pump(clock()); }

double LiveSession::audioTime() const
{
    if (const auto device = m_audio->device()) return static_cast<double>(device->framesRendered()) / kSampleRate;
    return secondsSince(m_start);
}

void LiveSession::gesture(const PerformanceAction& action)
{
    if (m_recorder.isOpen()) m_recorder.record(PerformanceEvent{m_now, action});
    m_studio.gesture(action);
}

// What the controller played since the last turn, in its order, at this turn's time: each
// message recorded as it is played, so that the recording replays to the same samples.
void LiveSession::playMidi()
{
    m_midi.clear();
    m_studio.takeMidi(m_midi);
    if (!m_player) return;  // before the application runs: nothing to play into
    for (const perf::Midi& message : m_midi) {
        m_player->apply(PerformanceEvent{m_now, message});
        gesture(message);
    }
}

// A gesture heard over OSC, played and recorded as the host's own.
void LiveSession::oscGesture(const PerformanceAction& action)
{
    if (!m_window || !m_player) return;
    const std::optional<PerformanceAction> admitted = m_gate.admit(action, m_window, clock());
    if (!admitted) return;
    if (const auto* touch = std::get_if<perf::Touch>(&*admitted); touch && m_touches) return m_touches(*touch);
    m_player->apply(PerformanceEvent{m_now, *admitted});
    gesture(*admitted);
}

namespace {

std::string formatSeconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

int LiveSession::end(double now, const Ending& words)
{
    m_now = now;
    if (m_oscIn) m_oscIn->setGestureHandler(nullptr);
    m_player.reset();
    m_window = nullptr;
    m_studio.finish();
    releaseTilt();  // the OSC input's socket with it
    if (m_recorder.isOpen()) {
        const std::string path = m_recorder.path();
        std::string error;
        // Not held: the recording may go to a FIFO, whose reader may never read. Only a
        // second signal could fall between the rename and the forgetting of the name, and the
        // name it would remove is gone by then.
        const bool recorded = m_recorder.finish(now, error);
        m_recordingOutput.reset();
        if (recorded)
            NSLog(NSSTR("recorded to %s"), NSLogEscaped(path, kLogPathBytes).c_str());
        else
            m_status.fail(error, 1);
    }
    // The application never stops its stream; the host does, so that the device lets go.
    if (const auto device = m_audio->device()) device->stop();
    m_audio->leave();
    const int signal = m_signals ? stop_signals::requested() : 0;
    if (m_signals) stop_signals::setOrderly(false);
    const int signalled = signal ? stop_signals::sayEnded(m_options.program, signal, words.afterSignal) : 0;
    std::chrono::steady_clock::time_point silent;
    if (m_audio->silentSince(silent) && m_status.code() == 0)
        m_status.fail("no sound from " + formatSeconds(std::max(0.0, secondsSince(m_start, silent))) + " " +
                          words.lostSpan + ": the audio device went away and none came back",
                      kStatusSoundLost);
    // As a shell reports a program a signal ended, unless the sound was lost.
    if (signalled && m_status.code() == 0) m_status.set(signalled);
    return m_status.code();
}
