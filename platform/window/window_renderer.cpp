#include "window_renderer.h"


#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

SDL_Color sdl(ScreenColour c) { return SDL_Color{c.r, c.g, c.b, 255}; }

CGRect boxOf(const ScreenShape& s) { return CGRectMake(s.x, s.y, s.w, s.h); }

}  // namespace

WindowRenderer::WindowRenderer(SDL_Renderer* renderer, std::string fontPath)
    : m_renderer(renderer), m_fontPath(std::move(fontPath))
{
}

WindowRenderer::~WindowRenderer()
{
    for (auto& [key, entry] : m_texts) SDL_DestroyTexture(entry.texture);
    for (auto& [size, f] : m_fonts) TTF_CloseFont(f);
}

bool WindowRenderer::ready(std::string& why)
{
    if (font(16)) return true;
    why = "cannot open the font " + m_fontPath + ": " + TTF_GetError();
    return false;
}

TTF_Font* WindowRenderer::font(int pixels)
{
    pixels = std::max(pixels, 4);
    if (auto it = m_fonts.find(pixels); it != m_fonts.end()) return it->second;
    if (m_fontMissing) return nullptr;
    TTF_Font* f = TTF_OpenFont(m_fontPath.c_str(), pixels);
    if (!f) {
        m_fontMissing = true;  // asked once; the window goes on without text
        return nullptr;
    }
    m_fonts[pixels] = f;
    return f;
}

const WindowRenderer::Text* WindowRenderer::text(const std::string& s, int pixels, SDL_Color c)
{
    char colour[32];
    std::snprintf(colour, sizeof colour, "%d:%02x%02x%02x:", pixels, c.r, c.g, c.b);
    const std::string key = colour + s;
    if (auto it = m_texts.find(key); it != m_texts.end()) return &it->second;
    // The label and the tilt reading change all the time; keep the cache small.
    if (m_texts.size() > 96) {
        for (auto& [k, entry] : m_texts) SDL_DestroyTexture(entry.texture);
        m_texts.clear();
    }
    TTF_Font* f = font(pixels);
    if (!f || s.empty()) return nullptr;
    SDL_Surface* surface = TTF_RenderUTF8_Blended(f, s.c_str(), c);
    if (!surface) return nullptr;
    SDL_Texture* texture = SDL_CreateTextureFromSurface(m_renderer, surface);
    Text entry{texture, surface->w, surface->h};
    SDL_FreeSurface(surface);
    if (!texture) return nullptr;
    return &(m_texts[key] = entry);
}

void WindowRenderer::fillRect(CGRect rect, SDL_Color colour)
{
    const SDL_Rect r = m_layout.toUnits(rect);
    SDL_SetRenderDrawColor(m_renderer, colour.r, colour.g, colour.b, colour.a);
    SDL_RenderFillRect(m_renderer, &r);
}

// Row by row: SDL2's renderer has no rounded shapes.
void WindowRenderer::fillRoundedRect(CGRect rect, float radius, SDL_Color colour)
{
    const SDL_Rect r = m_layout.toUnits(rect);
    const float rad = std::min({radius * m_layout.scale, r.w / 2.0f, r.h / 2.0f});
    SDL_SetRenderDrawColor(m_renderer, colour.r, colour.g, colour.b, colour.a);
    for (int row = 0; row < r.h; ++row) {
        const float y = row + 0.5f;
        float dy = 0;
        if (y < rad)
            dy = rad - y;
        else if (y > r.h - rad)
            dy = y - (r.h - rad);
        const float inset = dy > 0 ? rad - std::sqrt(std::max(0.0f, rad * rad - dy * dy)) : 0.0f;
        const int left = static_cast<int>(std::lround(inset));
        const SDL_Rect line{r.x + left, r.y + row, r.w - 2 * left, 1};
        if (line.w > 0) SDL_RenderFillRect(m_renderer, &line);
    }
}

void WindowRenderer::drawText(const std::string& s, float points, SDL_Color colour, CGRect box, bool centred)
{
    const Text* t = text(s, static_cast<int>(std::lround(points * m_layout.scale)), colour);
    if (!t) return;
    const SDL_Rect r = m_layout.toUnits(box);
    SDL_Rect dst{r.x, r.y + (r.h - t->height) / 2, t->width, t->height};
    if (centred) dst.x = r.x + (r.w - t->width) / 2;
    // Text wider than its box is cut at the box's right edge.
    SDL_Rect src{0, 0, t->width, t->height};
    if (dst.x + dst.w > r.x + r.w && !centred) {
        src.w = dst.w = std::max(0, r.x + r.w - dst.x);
    }
    SDL_RenderCopy(m_renderer, t->texture, &src, &dst);
}

// As the text is drawn: in whole pixels of the font at this scale.
bool WindowRenderer::fits(const std::string& s, float points, float width)
{
    TTF_Font* f = font(static_cast<int>(std::lround(points * m_layout.scale)));
    if (!f) return true;
    int w = 0, h = 0;
    return TTF_SizeUTF8(f, s.c_str(), &w, &h) == 0 && w <= static_cast<int>(width * m_layout.scale);
}

// Each column of pixels: the highest of the bars it covers.
void WindowRenderer::drawBars(const ScreenShape& shape)
{
    if (shape.points.empty()) return;
    const SDL_Rect box = m_layout.toUnits(boxOf(shape));
    const SDL_Color c = sdl(shape.colour);
    SDL_SetRenderDrawColor(m_renderer, c.r, c.g, c.b, c.a);
    const auto bands = static_cast<int>(shape.points.size());
    for (int px = 0; px < box.w; ++px) {
        const int b0 = px * bands / box.w, b1 = std::max(b0 + 1, (px + 1) * bands / box.w);
        float level = shape.points[static_cast<std::size_t>(b0)];
        for (int b = b0 + 1; b < b1 && b < bands; ++b) level = std::max(level, shape.points[static_cast<std::size_t>(b)]);
        const int h = static_cast<int>(std::lround(level * static_cast<float>(box.h)));
        if (h <= 0) continue;
        const SDL_Rect bar{box.x + px, box.y + box.h - h, 1, h};
        SDL_RenderFillRect(m_renderer, &bar);
    }
}

ScreenDescription WindowRenderer::describe(UIView* window, const HostOverlay& overlay, const ScreenLayout& layout)
{
    m_layout = layout;
    return describeScreen(window, overlay, [this](const std::string& s, float points, float width) {
        return fits(s, points, width);
    });
}

void WindowRenderer::begin(const ScreenDescription& screen, const ScreenLayout& layout)
{
    m_layout = layout;
    SDL_SetRenderDrawColor(m_renderer, screen.background.r, screen.background.g, screen.background.b, 255);
    SDL_RenderClear(m_renderer);
}

// The view tree, the host's lines, the readout, the scope, the spectrum and the fingers, back
// to front: a host may do its own work between two sections.
void WindowRenderer::draw(UIView* window, const HostOverlay& overlay, const ScreenLayout& layout,
                          const std::function<void()>& between)
{
    const auto step = [&] {
        if (between) between();
    };
    const ScreenDescription screen = describe(window, overlay, layout);
    begin(screen, layout);
    paint(screen, ScreenSection::Views);
    step();
    paint(screen, ScreenSection::Host);
    paint(screen, ScreenSection::Readout);
    step();
    paint(screen, ScreenSection::Scope);
    step();
    paint(screen, ScreenSection::Spectrum);
    step();
    paint(screen, ScreenSection::Fingers);
}

void WindowRenderer::paint(const ScreenDescription& screen, ScreenSection section)
{
    const std::size_t end = std::min(screen.sectionEnd[static_cast<std::size_t>(section)], screen.shapes.size());
    for (std::size_t i = screen.sectionBegin(section); i < end; ++i) paint(screen.shapes[i]);
}

void WindowRenderer::paint(const ScreenShape& s)
{
    const SDL_Color c = sdl(s.colour);
    switch (s.kind) {
    case ScreenShape::Kind::Rect:
        fillRect(boxOf(s), c);
        break;
    case ScreenShape::Kind::RoundRect:
        fillRoundedRect(boxOf(s), s.r, c);
        break;
    case ScreenShape::Kind::Circle:
        fillRoundedRect(CGRectMake(s.x - s.r, s.y - s.r, 2 * s.r, 2 * s.r), s.r, c);
        break;
    case ScreenShape::Kind::Polyline: {
        std::vector<SDL_FPoint> points(s.points.size() / 2);
        for (std::size_t i = 0; i < points.size(); ++i)
            points[i] = m_layout.toUnits(CGPointMake(s.points[2 * i], s.points[2 * i + 1]));
        SDL_SetRenderDrawColor(m_renderer, c.r, c.g, c.b, c.a);
        if (points.size() >= 2) SDL_RenderDrawLinesF(m_renderer, points.data(), static_cast<int>(points.size()));
        break;
    }
    case ScreenShape::Kind::Text:
        drawText(s.text, s.size, c, boxOf(s), s.centred);
        break;
    case ScreenShape::Kind::Bars:
        drawBars(s);
        break;
    }
}
