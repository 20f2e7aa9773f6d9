// The window host's inside, shared by its files: window_host.cpp (the window's loop, its
// input and its steps), window_screenshot.cpp (the screenshot mode, and drawing off screen),
// window_overlay.cpp (what the window draws over the application's views). Main thread only;
// not callback-safe.
#pragma once

#include "window_host.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <unistd.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <AudioToolbox/AudioOutputTap.h>
#include <AudioToolbox/AudioSessionHost.h>
#include <UIKit/UIKit.h>

#include "devices/offline_device.h"
#include "performance/finger_router.h"
#include "performance/host_status.h"
#include "performance/performance_player.h"
#include "performance/performance_recorder.h"
#include "performance/replacing_file.h"
#include "performance/script_file.h"
#include "sensors/controller_accelerometer.h"
#include "sensors/emulated_accelerometer.h"
#include "sensors/iio_accelerometer.h"
#include "sensors/tilt_source.h"
#include "studio/studio_link.h"
#include "stop_signals.h"
#include "visuals/output_pictures.h"
#include "visuals/png_writer.h"
#include "visuals/signal_view.h"
#include "visuals/voice_readout.h"
#include "window/frame_pace.h"
#include "window/pointer_input.h"
#include "window/screen_layout.h"
#include "window/window_audio.h"
#include "window/window_renderer.h"

constexpr double kSampleRate = 44100.0;

// The shared accelerometer's source: the host's tilt source, with every reading it gives
// kept for the screen and written to the recording at the host's current time.
class TiltTap final : public UIAccelerometerSource {
public:
    TiltTap(HostTiltSource* source, PerformanceRecorder* recorder, const double* now, StudioLink* studio)
        : m_source(source), m_recorder(recorder), m_now(now), m_studio(studio)
    {
    }
    std::string name() const override { return m_source->name(); }
    bool read(double& x, double& y, double& z) override
    {
        if (!m_source->read(x, y, z)) return false;
        m_x = x, m_y = y, m_z = z;
        m_have = true;
        // Only what reaches the application is played: without its delegate (no sound, so no
        // sensor hooked) a reading goes nowhere, and a replay must not deliver it either.
        if (m_recorder && m_recorder->isOpen() && UIAccelerometer::sharedAccelerometer()->delegate())
            m_recorder->record(PerformanceEvent{*m_now, perf::Accel{x, y, z}});
        if (UIAccelerometer::sharedAccelerometer()->delegate()) m_studio->gesture(perf::Accel{x, y, z});
        return true;
    }
    bool m_have = false;
    double m_x = 0, m_y = 0, m_z = 0;

private:
    HostTiltSource* m_source;
    PerformanceRecorder* m_recorder;
    const double* m_now;
    StudioLink* m_studio;
};

class WindowHostImpl {
public:
    WindowHostImpl(const HostOptions& options, WindowHostConfig config)
        : m_options(options), m_config(std::move(config)), m_status(options.program, 1)
    {
    }
    ~WindowHostImpl() { shutdownVideo(); }

    bool prepare();
    int run(UIApplication* application);
    bool begin(UIApplication* application);
    bool turn(double waitSeconds);
    int finish();
    bool describe(int scale, std::string& json, std::string& error);
    bool capture(int scale, std::vector<unsigned char>& rgba, int& width, int& height, std::string& error);
    double audioTime() const;
    HostTiltSource* tiltSource() const { return m_tilt.get(); }
    int status() const { return m_status.code(); }
    HostOverlay overlay();

private:
    bool fail(const std::string& message, int status = 2) { return m_status.fail(message, status); }
    void pickAudio();
    void pickTilt();
    bool openWindow();
    int runScreenshot(UIApplication* application);
    void handle(const SDL_Event& event);
    // Hands on the input events waiting and the tilt reading due, between drawing steps.
    void pollInput();
    // The accelerometer's clock: steady time, or the test's clock where a test drives it.
    double hubTime() const;
    void handlePointer(const PointerChange& change);
    void setTiltFromPad(CGPoint point);
    void pressTrigger(bool down, bool cancel = false);
    void cycleOutput();
    void rumble();
    void renderOffline();
    void draw();
    void showSignals(HostOverlay& o);
    void shutdownVideo();
    void oscGesture(const PerformanceAction& action);

    HostOptions m_options;
    WindowHostConfig m_config;
    HostStatus m_status;
    bool m_screenshotMode = false;
    bool m_sdlUp = false, m_ttfUp = false;

    WindowAudio m_audio;
    std::string m_noSound;  // why there is none, or empty
    std::unique_ptr<HostTiltSource> m_tilt;
    TiltTap* m_tap = nullptr;  // owned by the shared accelerometer
    StudioLink m_studio;
    OscInput* m_oscIn = nullptr;  // inside m_tilt, with --osc-in
    std::unique_ptr<PerformancePlayer> m_oscPlayer;
    std::set<std::string> m_oscReported;
    // How many OSC gestures may pass now (see oscGesture).
    struct OscBucket {
        bool started = false;
        double tokens = 0;
        double at = 0;  // hubTime() when last filled
    };
    static bool takeOscToken(OscBucket& bucket, double rate, double now);
    OscBucket m_oscTouches, m_oscControls, m_oscRoutes;
    PerformanceRecorder m_recorder;
    PerformanceScript m_script;

    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    std::unique_ptr<WindowRenderer> m_drawer;
    std::vector<SDL_GameController*> m_rumblers;

    UIWindow* m_appWindow = nullptr;
    std::unique_ptr<FingerRouter> m_router;
    PointerInput m_pointers;
    long m_padFinger = 0;  // the finger on the tilt pad, or 0
    bool m_spaceDown = false;  // Space holds the trigger
    bool m_quit = false;
    double m_now = 0;  // the audio clock at this turn, seconds
    std::chrono::steady_clock::time_point m_wallStart = std::chrono::steady_clock::now();
    // Frames on the display's refresh, on the steady clock (a test's clock stands still).
    FramePace m_pace;
    double wallTime() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wallStart).count();
    }

    // The scope's and the spectrum's view of the output tap.
    OutputPictures m_pictures{kSampleRate};
};
