// The window on the screen: an SDL window of the phone's screen at the display's density, its
// renderer, and the drawing of its frames on the display's refresh (window/frame_pace), each
// one presented only when it changed. On a driver that shows nothing (offscreen, dummy) the
// window is never shown and draws in software. Main thread only; not callback-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <SDL2/SDL.h>

#include "visuals/screen_description.h"
#include "window/frame_pace.h"

class UIWindow;
class WindowRenderer;

class WindowView {
public:
    WindowView();
    ~WindowView();
    WindowView(const WindowView&) = delete;
    WindowView& operator=(const WindowView&) = delete;

    // Opens the window titled `title`; false with `error` when it cannot be opened or drawn in.
    bool open(const std::string& title, std::string& error);
    void close();
    SDL_Window* window() const { return m_window; }
    // One frame of `app` and `overlay` (its scope and spectrum held between theirs); `between`
    // runs between the drawing's steps (and around them), so that input never waits for a
    // whole frame. Presented only when it shows something new.
    void draw(UIWindow* app, HostOverlay overlay, const std::function<void()>& between);
    // Seconds to the display's next frame; 0 when one is due.
    double secondsToFrame() const { return m_pace.secondsToFrame(now()); }
    // Whether a frame is due now; if so it is taken.
    bool takeFrame() { return m_pace.takeFrame(now()); }
    // A window event: uncovered or resized, the next frame paints everything.
    void handle(const SDL_Event& event);

private:
    double now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }

    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    FramePace m_pace;
    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    std::unique_ptr<WindowRenderer> m_drawer;
};
