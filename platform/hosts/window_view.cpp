#include "window_view.h"

#include <algorithm>

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>

#include "sdl_video.h"
#include "window/screen_layout.h"
#include "window/window_renderer.h"
#include "window/window_surface.h"

WindowView::WindowView() = default;
WindowView::~WindowView() { close(); }

bool WindowView::open(const std::string& title, std::string& error)
{
    // The phone's points at the screen's density: 96 dpi is one pixel a point.
    float dpi = 96;
    int scale = 1;
    if (SDL_GetDisplayDPI(0, &dpi, nullptr, nullptr) == 0 && dpi > 0)
        scale = std::max(1, std::min(3, static_cast<int>(dpi / 96 + 0.25f)));
    const bool hidden = SdlVideo::invisible();
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    flags |= hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    // Titled as the program: the two layouts' windows side by side are told apart.
    m_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                static_cast<int>(ScreenLayout::kWidth) * scale,
                                static_cast<int>(ScreenLayout::kHeight) * scale, flags);
    if (!m_window) {
        error = std::string("cannot open a window: ") + SDL_GetError() +
                " (without a display: --script PERF.tks --out OUT.wav, or --screenshot OUT.png)";
        return false;
    }
    SDL_SetWindowMinimumSize(m_window, 160, 240);
    // A window never shown has no use for the graphics card (nor for GL to show its pixels).
    m_renderer = createWindowRenderer(m_window, hidden);
    if (!m_renderer) {
        error = std::string("cannot draw in the window: ") + SDL_GetError();
        return false;
    }
    m_drawer = std::make_unique<WindowRenderer>(m_renderer, TONKEL_FONT_PATH, true);
    SDL_DisplayMode mode;
    if (SDL_GetWindowDisplayMode(m_window, &mode) == 0) m_pace = FramePace(mode.refresh_rate);
    std::string why;
    if (!m_drawer->ready(why)) NSLog(NSSTR("window: %s; no text will show"), why.c_str());
    return true;
}

void WindowView::close()
{
    m_drawer.reset();
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    m_renderer = nullptr;
    if (m_window) SDL_DestroyWindow(m_window);
    m_window = nullptr;
}

void WindowView::draw(UIWindow* app, HostOverlay overlay, const std::function<void()>& between)
{
    if (!m_renderer || !m_drawer) return;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(m_renderer, &w, &h) != 0) return;
    m_pace.holdSignals(now(), overlay);
    between();
    const bool painted =
        m_drawer->draw(app, overlay, ScreenLayout::fit(static_cast<float>(w), static_cast<float>(h)), between);
    between();
    // Nothing changed: the window shows the last frame still.
    if (painted) SDL_RenderPresent(m_renderer);
}

void WindowView::handle(const SDL_Event& event)
{
    if (event.type == SDL_WINDOWEVENT && m_drawer &&
        (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
        m_drawer->invalidate();
}
