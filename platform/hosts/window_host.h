// The window host: plays the application by hand in an SDL2 window that stands for the phone's
// screen (320 x 480 points), with live audio, touches from the mouse or a touchscreen, and tilt
// from the IIO accelerometer, a game controller's motion sensor or the keyboard. Also records a
// performance (--record) and draws the window to a PNG without showing it (--screenshot).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <UIKit/UIApplication.h>

#include "host_options.h"
#include "visuals/voice_readout.h"
#include "window/window_renderer.h"

class OfflineDevice;
class HostTiltSource;

// Builds the window host for these options. Main thread; not callback-safe.
std::unique_ptr<UIApplicationHost> makeWindowHost(const HostOptions& options);

// What tests (and only tests) change about the window host.
struct WindowHostConfig {
    // An offline device instead of the live one, rendered slice by slice (120 frames) on the
    // host's thread up to `clock()` seconds at every turn: the audio clock becomes exact.
    std::shared_ptr<OfflineDevice> offlineDevice;
    std::function<double()> clock;  // with offlineDevice; null: nothing is rendered
    // No audio device at all (and why, for the screen and the log).
    std::optional<std::string> noAudio;
    // The tilt source instead of the one the host would pick.
    std::unique_ptr<HostTiltSource> tilt;
    bool hidden = false;          // never show the window
    bool gameControllers = true;  // look for controllers (tests do not: the machine's own vary)
    bool handleSignals = true;    // the signals that end a run close the window (128 + N)
};

class WindowHostImpl;

// The host with its steps open to tests: prepare(), then after launch begin(), turn() until it
// says stop, finish(). run() does the last three. Main thread only; not callback-safe.
class WindowHost final : public UIApplicationHost {
public:
    explicit WindowHost(const HostOptions& options, WindowHostConfig config = {});
    ~WindowHost() override;

    bool prepare() override;
    int run(UIApplication* application) override;
    int exitStatus() const override;

    // After launch: finds the window, starts taking events. False when the run cannot go on.
    bool begin(UIApplication* application);
    // One turn of the loop: waits up to `waitSeconds` for an event, delivers every pending
    // event, pumps the tilt, drains the main run loop, renders the offline device up to its
    // clock, draws. False once the run should end (window closed, a signal).
    bool turn(double waitSeconds);
    // Ends the run: lifts every finger, finishes the recording, stops the stream. The status.
    int finish();

    // The screen as RGBA pixels at `scale` pixels a point, drawn off screen.
    bool capture(int scale, std::vector<unsigned char>& rgba, int& width, int& height, std::string& error);
    double audioTime() const;
    HostTiltSource* tiltSource() const;
    // The voice's readout as the window shows it now. Main thread.
    static std::vector<VoiceReadoutField> readout();
    // What the window draws over the application's views now (readout, lines, scope,
    // spectrum, keys). Main thread.
    HostOverlay overlay();

private:
    std::unique_ptr<WindowHostImpl> m_impl;
};
