// What every live host shares: the audio it plays through and the clock it runs on (both
// given, as production makes them or as a test does), the tilt chain (the host's tilt source,
// each reading recorded and sent to the studio), the recording, the studio link with the gate
// OSC gestures pass, one turn of the loop and one ending. The hosts keep their own input: the
// window its SDL events and drawing, --live its script. Main thread only; not callback-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "descriptor_waker.h"
#include "host_options.h"
#include "osc_gate.h"
#include "performance/host_status.h"
#include "performance/performance_player.h"
#include "performance/performance_recorder.h"
#include "sensors/recording_tilt_source.h"
#include "sensors/tilt_source.h"
#include "session_audio.h"
#include "stop_signals.h"
#include "studio/studio_link.h"

class UIWindow;

class LiveSession {
public:
    static constexpr double kSampleRate = 44100.0;
    // The longest the loop sleeps between two turns.
    static constexpr double kMaxWait = 0.004;

    using Clock = std::function<double()>;
    using TiltPicker = std::function<std::unique_ptr<TiltSource>()>;
    using TouchHandler = std::function<void(const perf::Touch&)>;

    // `clock` null: the steady clock, in seconds from the session's start (see markStart).
    // The failures go to `status`.
    LiveSession(const HostOptions& options, std::unique_ptr<SessionAudio> audio, HostStatus& status,
                Clock clock = nullptr);
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    // ---- start, in this order (each false, the failure said, when the run cannot go on)
    // From here on every signal that ends a run ends it in order (end() says so), before the
    // sound starts: a signal as soon as it plays is no different. A second one ends the run at
    // once, and takes the recording's temporary file with it.
    void takeSignals();
    // --record: opens the recording (a killed run's leftovers are named in the log).
    bool openRecording();
    // The OSC and MIDI ends the command line asks for.
    bool openStudio();
    // The device; false with `why` when there is none (a device the audio keeps even then is
    // handed to the application, for the sound to start when one comes).
    bool openAudio(std::string& why);
    // The shared accelerometer's source: the OSC input where the command line asks for it,
    // else what `pick` gives (null `pick`, or a null source: readings come from elsewhere).
    // Each reading is recorded and sent to the studio. Says "tilt: ...".
    void useTilt(const TiltPicker& pick);
    // The tilt source goes (a controller's, while SDL is still up to close it).
    void releaseTilt();
    // The application runs in `window`: OSC gestures play into it from now on, touches
    // through `touches` where the host routes fingers itself.
    void play(UIWindow* window, TouchHandler touches = nullptr);
    // The performance starts: the steady clock counts from now.
    void markStart() { m_start = std::chrono::steady_clock::now(); }

    // ---- the loop
    // One turn, after the host's own input, with the events' time `now` (the audio clock, or
    // the performance's): a stop asked for, OSC in, the tilt due, the recording's and the
    // studio's clocks, the main run loop, the device. The seconds the loop may sleep before
    // the next turn (at most kMaxWait, less when a tilt reading falls due sooner).
    double turn(double now);
    // Reads the tilt if one is due (between the host's own steps).
    void pumpTilt();
    // True once a signal asked the run to end.
    bool stopping() const { return m_stopping; }
    // A descriptor the loop may wait on besides its own input, readable when the studio has
    // something to hand on (the OSC input's socket); -1: none (the loop wakes at kMaxWait).
    int wakeDescriptor() const { return m_oscIn ? m_oscIn->descriptor() : -1; }
    // With --osc-in: `wake` is called (from a thread of the session's) as soon as a datagram
    // arrives, so that the host's wait ends at once rather than at its timeout. After useTilt.
    void wakeOnOsc(std::function<void()> wake);
    // A gesture of the host's own, at the events' time: recorded and sent to the studio.
    void gesture(const PerformanceAction& action);

    // ---- the ending
    struct Ending {
        std::string afterSignal;  // what follows "interrupted", as "; the window closed"
        std::string lostSpan;     // what follows "no sound from 1.2 s ", as "of the performance to its end"
    };
    // Ends the run at `now`: the studio's note, the recording finished, the stream stopped,
    // then the status: a failure kept, else the sound lost, else 128 + the signal that ended
    // it, else 0. Said on standard error as a shell would say it.
    int end(double now, const Ending& words);

    // ---- what the host reads
    double clock() const { return m_clock ? m_clock() : secondsSince(m_start); }
    // Seconds on the steady clock from the session's start to `at`.
    double secondsSince(std::chrono::steady_clock::time_point start,
                        std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now()) const
    {
        return std::chrono::duration<double>(at - start).count();
    }
    // The device's frames as seconds; without a device, the clock.
    double audioTime() const;
    SessionAudio& audio() { return *m_audio; }
    const SessionAudio& audio() const { return *m_audio; }
    TiltSource* tilt() const { return m_tilt.get(); }
    RecordingTiltSource* tiltTap() const { return m_tap; }
    PerformanceRecorder& recorder() { return m_recorder; }
    StudioLink& studio() { return m_studio; }
    // The time of this turn's events.
    double now() const { return m_now; }
    void setNow(double now) { m_now = now; }

private:
    void oscGesture(const PerformanceAction& action);
    void playMidi();

    HostOptions m_options;
    std::unique_ptr<SessionAudio> m_audio;
    HostStatus& m_status;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    double m_now = 0;
    bool m_signals = false, m_stopping = false;

    PerformanceRecorder m_recorder;
    std::optional<stop_signals::Output> m_recordingOutput;  // what a signal leaves of it
    StudioLink m_studio;
    OscInput* m_oscIn = nullptr;  // inside m_tilt, with --osc-in
    std::unique_ptr<DescriptorWaker> m_oscWaker;  // on m_oscIn's socket
    OscGate m_gate;
    std::unique_ptr<PerformancePlayer> m_player;  // what OSC and MIDI play, from play() on
    std::vector<perf::Midi> m_midi;               // this turn's, kept for its capacity
    UIWindow* m_window = nullptr;
    TouchHandler m_touches;
    std::unique_ptr<TiltSource> m_tilt;
    RecordingTiltSource* m_tap = nullptr;  // owned by the shared accelerometer
};
