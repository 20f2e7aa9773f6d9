// The window host: plays the application by hand in an SDL2 window that stands for the phone's
// screen (320 x 480 points), with live audio, touches from the mouse or a touchscreen, and tilt
// from the IIO accelerometer, a game controller's motion sensor or the keyboard; records a
// performance (--record). Its loop is a live session's, with SDL's input and the drawing in
// between.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <UIKit/UIApplication.h>

#include "host_options.h"
#include "live_session.h"
#include "visuals/output_pictures.h"
#include "visuals/voice_readout.h"

class SdlVideo;
class WindowInput;
class WindowView;

// Builds the window host for these options. Main thread; not callback-safe.
std::unique_ptr<UIApplicationHost> makeWindowHost(const HostOptions& options);

// What the window plays through and reads. Each left null is made as the command line asks.
struct WindowParts {
    std::unique_ptr<SessionAudio> audio;  // the live device --device names
    LiveSession::Clock clock;             // the steady clock
    LiveSession::TiltPicker tilt;         // the machine's own: IIO, a controller, the keys
};

// The host with its steps open: prepare(), then after launch begin(), turn() until it says
// stop, finish(). run() does the last three. Main thread only; not callback-safe.
class WindowHost final : public UIApplicationHost {
public:
    explicit WindowHost(const HostOptions& options, WindowParts parts = {});
    ~WindowHost() override;

    bool prepare() override;
    int run(UIApplication* application) override;
    int exitStatus() const override { return m_status.code(); }

    // After launch: finds the window, starts taking events. False when the run cannot go on.
    bool begin(UIApplication* application);
    // One turn of the loop: waits up to `waitSeconds` for an event, delivers every pending
    // event, turns the session, draws when a frame is due. False once the run should end
    // (window closed, a signal).
    bool turn(double waitSeconds);
    // Ends the run: lifts every finger, then the session's ending. The status.
    int finish();

    // The screen as RGBA pixels at `scale` pixels a point, drawn off screen.
    bool capture(int scale, std::vector<unsigned char>& rgba, int& width, int& height, std::string& error);
    double audioTime() const { return m_session.audioTime(); }
    TiltSource* tiltSource() const { return m_session.tilt(); }
    // The voice's readout as the window shows it now. Main thread.
    static std::vector<VoiceReadoutField> readout();
    // What the window draws over the application's views now (readout, lines, scope,
    // spectrum, keys). Main thread.
    HostOverlay overlay();

private:
    std::unique_ptr<TiltSource> pickTilt();
    // Hands on the input events waiting and the tilt reading due, between drawing steps.
    void pollInput();
    void draw();
    void shutdown();

    HostOptions m_options;
    HostStatus m_status;
    LiveSession::TiltPicker m_pickTilt;
    LiveSession m_session;
    std::string m_noSound;  // why there is none, or empty
    std::unique_ptr<SdlVideo> m_video;
    std::unique_ptr<WindowView> m_view;
    std::unique_ptr<WindowInput> m_input;
    UIWindow* m_appWindow = nullptr;
    double m_wait = 0;  // how long the next turn may wait for an event
    static constexpr std::uint32_t kNoEvent = static_cast<std::uint32_t>(-1);
    std::uint32_t m_oscWakeEvent = kNoEvent;  // the event the OSC input's waker pushes
    OutputPictures m_pictures;  // the scope's and the spectrum's view of the output tap
};
