// The window on the screen: an SDL window of the phone's screen at the display's density, its
// renderer, and the drawing of one frame. On a driver that shows nothing (offscreen, dummy) the
// window is never shown and draws in software. Main thread only; not callback-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <SDL2/SDL.h>

#include "visuals/screen_description.h"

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
    // One frame of `app` and `overlay`; `between` runs between the drawing's steps (and around
    // them), so that input never waits for a whole frame.
    void draw(UIWindow* app, const HostOverlay& overlay, const std::function<void()>& between);

private:
    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    std::unique_ptr<WindowRenderer> m_drawer;
};
