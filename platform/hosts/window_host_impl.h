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
#include "live_session.h"
#include "stop_signals.h"
#include "visuals/output_pictures.h"
#include "visuals/png_writer.h"
#include "visuals/signal_view.h"
#include "visuals/voice_readout.h"
#include "window/pointer_input.h"
#include "window/screen_layout.h"
#include "window/window_audio.h"
#include "window/window_renderer.h"

constexpr double kSampleRate = LiveSession::kSampleRate;

class WindowHostImpl {
public:
    WindowHostImpl(const HostOptions& options, WindowHostConfig config);
    ~WindowHostImpl() { shutdownVideo(); }

    bool prepare();
    int run(UIApplication* application);
    bool begin(UIApplication* application);
    bool turn(double waitSeconds);
    int finish();
    bool describe(int scale, std::string& json, std::string& error);
    bool capture(int scale, std::vector<unsigned char>& rgba, int& width, int& height, std::string& error);
    double audioTime() const;
    HostTiltSource* tiltSource() const { return m_session->tilt(); }
    int status() const { return m_status.code(); }
    HostOverlay overlay();

private:
    bool fail(const std::string& message, int status = 2) { return m_status.fail(message, status); }
    std::unique_ptr<SessionAudio> audio();
    void pickAudio();
    std::unique_ptr<HostTiltSource> pickTilt();
    bool openWindow();
    int runScreenshot(UIApplication* application);
    void handle(const SDL_Event& event);
    // Hands on the input events waiting and the tilt reading due, between drawing steps.
    void pollInput();
    // The time of this turn's events: the audio clock.
    double now() const { return m_session->now(); }
    HostTiltSource* tilt() const { return m_session->tilt(); }
    void handlePointer(const PointerChange& change);
    void setTiltFromPad(CGPoint point);
    void pressTrigger(bool down, bool cancel = false);
    void cycleOutput();
    void rumble();
    void renderOffline();
    void draw();
    void showSignals(HostOverlay& o);
    void shutdownVideo();

    HostOptions m_options;
    WindowHostConfig m_config;
    HostStatus m_status;
    bool m_screenshotMode = false;
    bool m_sdlUp = false, m_ttfUp = false;

    std::unique_ptr<LiveSession> m_session;
    std::shared_ptr<OfflineDevice> m_offline;  // a screenshot's, or the test's
    std::string m_noSound;  // why there is none, or empty
    double m_wait = 0;  // how long the next turn may wait for an event
    Uint32 m_oscWakeEvent = static_cast<Uint32>(-1);  // the event the OSC input's waker pushes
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
    std::chrono::steady_clock::time_point m_lastDraw{};

    // The scope's and the spectrum's view of the output tap.
    OutputPictures m_pictures{kSampleRate};
};
