#include "window_renderer.h"


#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

SDL_Color sdl(ScreenColour c) { return SDL_Color{c.r, c.g, c.b, 255}; }

CGRect boxOf(const ScreenShape& s) { return CGRectMake(s.x, s.y, s.w, s.h); }

}  // namespace

WindowRenderer::WindowRenderer(SDL_Renderer* renderer, std::string fontPath, bool keepsFrames)
    : m_renderer(renderer), m_fontPath(std::move(fontPath)), m_keepsFrames(keepsFrames)
{
}

WindowRenderer::~WindowRenderer()
{
    if (m_still) SDL_DestroyTexture(m_still);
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

const WindowRenderer::Text* WindowRenderer::text(const std::string& s, int pixels, SDL_Color c, CGRect box)
{
    // One texture per place the text is drawn: the label and the tilt reading change all the
    // time, and each then replaces its own texture.
    char place[80];
    std::snprintf(place, sizeof place, "%d:%02x%02x%02x:%.1f,%.1f", pixels, c.r, c.g, c.b, static_cast<double>(box.origin.x),
                  static_cast<double>(box.origin.y));
    Text& entry = m_texts[place];
    entry.usedAt = m_draws;
    if (entry.texture && entry.text == s) return &entry;
    if (entry.texture) SDL_DestroyTexture(entry.texture);
    entry.texture = nullptr;
    entry.text = s;
    TTF_Font* f = font(pixels);
    if (!f || s.empty()) return nullptr;
    SDL_Surface* surface = TTF_RenderUTF8_Blended(f, s.c_str(), c);
    if (!surface) return nullptr;
    entry.texture = SDL_CreateTextureFromSurface(m_renderer, surface);
    entry.width = surface->w;
    entry.height = surface->h;
    SDL_FreeSurface(surface);
    return entry.texture ? &entry : nullptr;
}

// Once a draw has painted every shape: the texts it did not show are gone from the screen.
void WindowRenderer::forgetUnusedTexts()
{
    for (auto it = m_texts.begin(); it != m_texts.end();) {
        if (it->second.usedAt == m_draws) {
            ++it;
            continue;
        }
        if (it->second.texture) SDL_DestroyTexture(it->second.texture);
        it = m_texts.erase(it);
    }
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
    m_rects.clear();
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
        if (line.w > 0) m_rects.push_back(line);
    }
    if (!m_rects.empty()) SDL_RenderFillRects(m_renderer, m_rects.data(), static_cast<int>(m_rects.size()));
}

void WindowRenderer::drawText(const std::string& s, float points, SDL_Color colour, CGRect box, bool centred)
{
    const Text* t = text(s, static_cast<int>(std::lround(points * m_layout.scale)), colour, box);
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
    m_rects.clear();
    for (int px = 0; px < box.w; ++px) {
        const int b0 = px * bands / box.w, b1 = std::max(b0 + 1, (px + 1) * bands / box.w);
        float level = shape.points[static_cast<std::size_t>(b0)];
        for (int b = b0 + 1; b < b1 && b < bands; ++b) level = std::max(level, shape.points[static_cast<std::size_t>(b)]);
        const int h = static_cast<int>(std::lround(level * static_cast<float>(box.h)));
        if (h <= 0) continue;
        m_rects.push_back(SDL_Rect{box.x + px, box.y + box.h - h, 1, h});
    }
    if (!m_rects.empty()) SDL_RenderFillRects(m_renderer, m_rects.data(), static_cast<int>(m_rects.size()));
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
bool WindowRenderer::draw(UIView* window, const HostOverlay& overlay, const ScreenLayout& layout,
                          const std::function<void()>& between)
{
    const auto step = [&] {
        if (between) between();
    };
    ScreenDescription screen = describe(window, overlay, layout);
    ++m_draws;
    if (!m_keepsFrames) {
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
        forgetUnusedTexts();
        return true;
    }
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(m_renderer, &width, &height) != 0) return false;
    const bool sameLayout = m_last && layout.scale == m_lastLayout.scale && layout.offsetX == m_lastLayout.offsetX &&
                            layout.offsetY == m_lastLayout.offsetY && width == m_stillWidth && height == m_stillHeight;
    const bool stillSame = sameLayout && screen.background == m_last->background &&
                           sameSections(screen, *m_last, ScreenSection::Views, ScreenSection::Readout);
    if (stillSame && sameSections(screen, *m_last, ScreenSection::Scope, ScreenSection::Fingers)) return false;
    // Without a texture to keep it in, the still part is painted with every frame.
    const bool allPainted = !stillSame || !m_still;
    if (allPainted) {
        if (!paintStill(screen, width, height)) {
            // No texture to keep it in: everything, straight.
            begin(screen, layout);
            paint(screen, ScreenSection::Views);
            paint(screen, ScreenSection::Host);
            paint(screen, ScreenSection::Readout);
        }
        step();
    }
    if (m_still) SDL_RenderCopy(m_renderer, m_still, nullptr, nullptr);
    paint(screen, ScreenSection::Scope);
    step();
    paint(screen, ScreenSection::Spectrum);
    step();
    paint(screen, ScreenSection::Fingers);
    if (allPainted) forgetUnusedTexts();
    m_lastLayout = layout;
    m_last = std::make_unique<ScreenDescription>(std::move(screen));
    return true;
}

bool WindowRenderer::paintStill(const ScreenDescription& screen, int width, int height)
{
    if (!SDL_RenderTargetSupported(m_renderer)) return false;
    if (m_still && (width != m_stillWidth || height != m_stillHeight)) {
        SDL_DestroyTexture(m_still);
        m_still = nullptr;
    }
    if (!m_still) {
        m_still = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height);
        if (!m_still) return false;
        // Copied over the whole frame as it is, not blended.
        SDL_SetTextureBlendMode(m_still, SDL_BLENDMODE_NONE);
        m_stillWidth = width;
        m_stillHeight = height;
    }
    if (SDL_SetRenderTarget(m_renderer, m_still) != 0) {
        SDL_DestroyTexture(m_still);
        m_still = nullptr;
        return false;
    }
    begin(screen, m_layout);
    paint(screen, ScreenSection::Views);
    paint(screen, ScreenSection::Host);
    paint(screen, ScreenSection::Readout);
    SDL_SetRenderTarget(m_renderer, nullptr);
    return true;
}

bool WindowRenderer::sameSections(const ScreenDescription& a, const ScreenDescription& b, ScreenSection from,
                                  ScreenSection to) const
{
    const std::size_t end = static_cast<std::size_t>(to);
    const std::size_t aBegin = a.sectionBegin(from), bBegin = b.sectionBegin(from);
    const std::size_t aEnd = std::min(a.sectionEnd[end], a.shapes.size()),
                      bEnd = std::min(b.sectionEnd[end], b.shapes.size());
    return aEnd - aBegin == bEnd - bBegin &&
           std::equal(a.shapes.begin() + static_cast<std::ptrdiff_t>(aBegin),
                      a.shapes.begin() + static_cast<std::ptrdiff_t>(aEnd),
                      b.shapes.begin() + static_cast<std::ptrdiff_t>(bBegin));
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
