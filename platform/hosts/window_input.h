// The window's input: SDL's events as the application's fingers (the mouse, a touchscreen,
// Space held on the trigger, fingers heard over OSC), as the tilt (arrow keys, the tilt pad, a
// controller's motion sensor, re-centring), and the window's own keys (D the next output
// device, Esc/Q close); the controllers that can rumble, for the application's vibration.
// Main thread only; not callback-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <UIKit/UIGeometry.h>

#include "performance/finger_router.h"
#include "performance/performance_script.h"
#include "window/pointer_input.h"

class LiveSession;
class UIWindow;

class WindowInput {
public:
    explicit WindowInput(LiveSession& session) : m_session(session) {}
    ~WindowInput();
    WindowInput(const WindowInput&) = delete;
    WindowInput& operator=(const WindowInput&) = delete;

    // The application runs in `window`: its fingers from now on, recorded, sent to the studio.
    void begin(UIWindow* window);
    // One event; `sdlWindow` (null: none) for where the pointer lies.
    void handle(const SDL_Event& event, SDL_Window* sdlWindow);
    // A finger heard over OSC, as the window's own.
    void oscFinger(const perf::Touch& touch);
    // Nothing stays held: the trigger is released, every finger lifted.
    void liftAll();
    bool closing() const { return m_closing; }
    void close() { m_closing = true; }
    void rumble();
    void closeControllers();
    // Why D switched to no other device, until a switch works.
    const std::string& noSwitch() const { return m_noSwitch; }

private:
    bool tiltBy(const SDL_Event& event);
    void handlePointer(const PointerChange& change);
    void setTiltFromPad(CGPoint point);
    void recentre();
    void pressTrigger(bool down, bool cancel = false);
    void cycleOutput();

    LiveSession& m_session;
    UIWindow* m_window = nullptr;
    std::unique_ptr<FingerRouter> m_router;
    PointerInput m_pointers;
    std::vector<SDL_GameController*> m_rumblers;
    long m_padFinger = 0;      // the finger on the tilt pad, or 0
    bool m_spaceDown = false;  // Space holds the trigger
    bool m_closing = false;
    std::string m_noSwitch;
};
