#include "offscreen_drawing.h"

#include <algorithm>

#include <SDL2/SDL.h>
#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>

#include "window/screen_layout.h"
#include "window/window_renderer.h"

namespace {

// A software renderer drawing into a surface of the screen's size at `scale`; both go with it.
class OffScreen {
public:
    explicit OffScreen(int scale)
        : m_width(static_cast<int>(ScreenLayout::kWidth) * scale),
          m_height(static_cast<int>(ScreenLayout::kHeight) * scale),
          m_surface(SDL_CreateRGBSurfaceWithFormat(0, m_width, m_height, 32, SDL_PIXELFORMAT_RGBA32)),
          m_renderer(m_surface ? SDL_CreateSoftwareRenderer(m_surface) : nullptr)
    {
    }
    ~OffScreen()
    {
        if (m_renderer) SDL_DestroyRenderer(m_renderer);
        if (m_surface) SDL_FreeSurface(m_surface);
    }
    OffScreen(const OffScreen&) = delete;
    OffScreen& operator=(const OffScreen&) = delete;

    bool ready(std::string& error) const
    {
        if (m_renderer) return true;
        error = std::string("cannot draw off screen: ") + SDL_GetError();
        return false;
    }
    SDL_Renderer* renderer() const { return m_renderer; }
    SDL_Surface* surface() const { return m_surface; }
    ScreenLayout layout() const
    {
        return ScreenLayout::fit(static_cast<float>(m_width), static_cast<float>(m_height));
    }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    int m_width, m_height;
    SDL_Surface* m_surface;
    SDL_Renderer* m_renderer;
};

// A missing font leaves the text out, and says so.
void sayWhetherTextShows(WindowRenderer& painter)
{
    std::string why;
    if (!painter.ready(why)) NSLog(NSSTR("screenshot: %s; no text will show"), why.c_str());
}

}  // namespace

bool drawOffScreen(UIWindow* window, const HostOverlay& overlay, int scale, std::vector<unsigned char>& rgba,
                   int& width, int& height, std::string& error)
{
    OffScreen screen(scale);
    if (!screen.ready(error)) return false;
    width = screen.width(), height = screen.height();
    {
        WindowRenderer painter(screen.renderer(), TONKEL_FONT_PATH);
        sayWhetherTextShows(painter);
        painter.draw(window, overlay, screen.layout());
        SDL_RenderFlush(screen.renderer());
    }
    SDL_Surface* surface = screen.surface();
    rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    SDL_LockSurface(surface);
    for (int y = 0; y < height; ++y) {
        const auto* row = static_cast<const unsigned char*>(surface->pixels) +
                          static_cast<size_t>(y) * static_cast<size_t>(surface->pitch);
        std::copy(row, row + static_cast<size_t>(width) * 4,
                  rgba.begin() +
                      static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * static_cast<size_t>(width) * 4));
    }
    SDL_UnlockSurface(surface);
    return true;
}

bool describeOffScreen(UIWindow* window, const HostOverlay& overlay, int scale, std::string& json,
                       std::string& error)
{
    OffScreen screen(scale);
    if (!screen.ready(error)) return false;
    WindowRenderer painter(screen.renderer(), TONKEL_FONT_PATH);
    sayWhetherTextShows(painter);
    json = painter.describe(window, overlay, screen.layout()).json();
    return true;
}
