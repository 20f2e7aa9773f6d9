#include "window_renderer.h"

#include "visuals/signal_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr SDL_Color kBars{12, 12, 14, 255};
constexpr SDL_Color kSurface{28, 36, 48, 255};
constexpr SDL_Color kGrid{38, 48, 63, 255};
constexpr SDL_Color kText{240, 240, 240, 255};
constexpr SDL_Color kDim{150, 160, 175, 255};
constexpr SDL_Color kWarning{255, 110, 90, 255};
constexpr SDL_Color kTrackOff{88, 92, 100, 255};
constexpr SDL_Color kTrackOn{52, 199, 89, 255};
constexpr SDL_Color kAccent{10, 132, 255, 255};
constexpr SDL_Color kKnob{250, 250, 250, 255};
constexpr SDL_Color kButton{52, 64, 82, 255};
constexpr SDL_Color kButtonLit{10, 132, 255, 255};
constexpr SDL_Color kPad{44, 54, 70, 255};
constexpr SDL_Color kBand{20, 26, 35, 255};
constexpr SDL_Color kTrace{120, 220, 160, 255};
constexpr SDL_Color kFinger{235, 240, 250, 255};
constexpr SDL_Color kFingerHalo{90, 110, 140, 255};

CGRect offsetRect(CGRect rect, CGPoint by)
{
    return CGRectMake(rect.origin.x + by.x, rect.origin.y + by.y, rect.size.width, rect.size.height);
}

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

void WindowRenderer::setColour(SDL_Color c)
{
    SDL_SetRenderDrawColor(m_renderer, c.r, c.g, c.b, c.a);
}

void WindowRenderer::fillRect(CGRect rect, SDL_Color colour)
{
    const SDL_Rect r = m_layout.toUnits(rect);
    setColour(colour);
    SDL_RenderFillRect(m_renderer, &r);
}

// Row by row: SDL2's renderer has no rounded shapes.
void WindowRenderer::fillRoundedRect(CGRect rect, float radius, SDL_Color colour)
{
    const SDL_Rect r = m_layout.toUnits(rect);
    const float rad = std::min({radius * m_layout.scale, r.w / 2.0f, r.h / 2.0f});
    setColour(colour);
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

void WindowRenderer::fillCircle(CGPoint centre, float radius, SDL_Color colour)
{
    fillRoundedRect(CGRectMake(centre.x - radius, centre.y - radius, 2 * radius, 2 * radius), radius, colour);
}

void WindowRenderer::drawText(const std::string& s, float points, SDL_Color colour, CGRect box, Align align)
{
    const Text* t = text(s, static_cast<int>(std::lround(points * m_layout.scale)), colour);
    if (!t) return;
    const SDL_Rect r = m_layout.toUnits(box);
    SDL_Rect dst{r.x, r.y + (r.h - t->height) / 2, t->width, t->height};
    if (align == Align::Centre) dst.x = r.x + (r.w - t->width) / 2;
    // Text wider than its box is cut at the box's right edge.
    SDL_Rect src{0, 0, t->width, t->height};
    if (dst.x + dst.w > r.x + r.w && align == Align::Left) {
        src.w = dst.w = std::max(0, r.x + r.w - dst.x);
    }
    SDL_RenderCopy(m_renderer, t->texture, &src, &dst);
}

std::vector<std::string> WindowRenderer::wrap(const std::string& s, float points, float width,
                                              const std::string& separator)
{
    TTF_Font* f = font(static_cast<int>(std::lround(points * m_layout.scale)));
    const int limit = static_cast<int>(width * m_layout.scale);
    std::vector<std::string> lines;
    std::string current;
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t end = std::min(s.find(separator, at), s.size());
        const std::string word = s.substr(at, end - at);
        at = end + separator.size();
        const std::string wider = current.empty() ? word : current + separator + word;
        int w = 0, h = 0;
        if (current.empty() || !f || (TTF_SizeUTF8(f, wider.c_str(), &w, &h) == 0 && w <= limit)) {
            current = wider;
        } else {
            lines.push_back(current);
            current = word;
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

void WindowRenderer::draw(UIView* window, const HostOverlay& overlay, const ScreenLayout& layout,
                          const std::function<void()>& between)
{
    const auto step = [&] {
        if (between) between();
    };
    m_layout = layout;
    setColour(kBars);
    SDL_RenderClear(m_renderer);
    if (window) drawView(window, CGPointMake(0, 0));
    step();
    drawOverlay(overlay);
    drawReadout(overlay.readout);
    step();
    drawScope(overlay.scope);
    step();
    drawSpectrum(overlay);
    step();
    if (window) drawFingers(window);
}

void WindowRenderer::drawView(UIView* view, CGPoint parentOrigin)
{
    if (view->isHidden()) return;
    const CGRect rect = offsetRect(view->frame(), parentOrigin);
    if (dynamic_cast<UIWindow*>(view)) {
        // The window itself is the screen; its frame is the screen's.
    } else if (auto* s = dynamic_cast<UISwitch*>(view)) {
        drawSwitch(s, rect);
    } else if (auto* s = dynamic_cast<UISlider*>(view)) {
        drawSlider(s, rect);
    } else if (auto* b = dynamic_cast<UIButton*>(view)) {
        drawButton(b, rect);
    } else if (auto* l = dynamic_cast<UILabel*>(view)) {
        drawLabel(l, rect);
    } else if (view->accessibilityIdentifier() == "myView") {
        drawSurface(rect);
    }
    const CGPoint origin = dynamic_cast<UIWindow*>(view) ? parentOrigin : rect.origin;
    for (UIView* sub : view->subviews()) drawView(sub, origin);
}

// The playing surface, with a faint grid every 40 points: a finger's offsets in Hz are its
// coordinates there.
void WindowRenderer::drawSurface(CGRect rect)
{
    fillRect(rect, kSurface);
    for (float x = 40; x < rect.size.width; x += 40)
        fillRect(CGRectMake(rect.origin.x + x, rect.origin.y, 1, rect.size.height), kGrid);
    for (float y = 40; y < rect.size.height; y += 40)
        fillRect(CGRectMake(rect.origin.x, rect.origin.y + y, rect.size.width, 1), kGrid);
}

void WindowRenderer::drawLabel(UILabel* label, CGRect rect)
{
    if (!label->text()) return;
    drawText(label->text()->UTF8String(), 20, kText, rect, Align::Centre);
}

void WindowRenderer::drawSwitch(UISwitch* control, CGRect rect)
{
    // A pill of 51 x 31 points at the left of the control's frame, centred on its height.
    const float w = std::min(51.0f, rect.size.width), h = std::min(31.0f, rect.size.height);
    const CGRect pill = CGRectMake(rect.origin.x, rect.origin.y + (rect.size.height - h) / 2, w, h);
    fillRoundedRect(pill, h / 2, control->isOn() ? kTrackOn : kTrackOff);
    const float r = h / 2 - 2;
    const float cx = control->isOn() ? pill.origin.x + w - h / 2 : pill.origin.x + h / 2;
    fillCircle(CGPointMake(cx, pill.origin.y + h / 2), r, control->isHighlighted() ? kDim : kKnob);
}

void WindowRenderer::drawSlider(UISlider* control, CGRect rect)
{
    const float lo = control->minimumValue(), hi = control->maximumValue();
    const float fraction = hi > lo ? (control->value() - lo) / (hi - lo) : 0.0f;
    // The thumb's centre lies where a finger sets the value: fraction of the frame's width.
    const float thumbX = rect.origin.x + fraction * rect.size.width;
    const float midY = rect.origin.y + rect.size.height / 2;
    fillRoundedRect(CGRectMake(rect.origin.x, midY - 2, rect.size.width, 4), 2, kTrackOff);
    fillRoundedRect(CGRectMake(rect.origin.x, midY - 2, thumbX - rect.origin.x, 4), 2, kAccent);
    const float r = std::min(12.0f, rect.size.height / 2);
    fillCircle(CGPointMake(thumbX, midY), r, control->isHighlighted() ? kDim : kKnob);
    char value[32];
    std::snprintf(value, sizeof value, "%.2f", control->value());
    const bool right = fraction < 0.6f;  // the number stays clear of the thumb
    const CGRect box = right ? CGRectMake(thumbX + r + 2, rect.origin.y, 60, midY - 2 - rect.origin.y)
                             : CGRectMake(thumbX - r - 40, rect.origin.y, 38, midY - 2 - rect.origin.y);
    drawText(value, 10, kDim, box, Align::Left);
}

void WindowRenderer::drawButton(UIButton* control, CGRect rect)
{
    fillRoundedRect(rect, 10, control->isHighlighted() ? kButtonLit : kButton);
    if (control->title()) drawText(control->title()->UTF8String(), 18, kText, rect, Align::Centre);
}

void WindowRenderer::drawOverlay(const HostOverlay& o)
{
    float y = 72;
    const auto line = [&](const std::string& s, SDL_Color colour) {
        if (s.empty()) return;
        drawText(s, 11, colour, CGRectMake(8, y, 232, 15), Align::Left);
        y += 15;
    };
    line(o.tiltSource, kDim);
    if (o.haveReading) {
        char reading[96];
        std::snprintf(reading, sizeof reading, "x %+.2f  y %+.2f  z %+.2f g", o.x, o.y, o.z);
        line(reading, kDim);
    }
    // A warning is read to its end: wrapped beside the tilt pad, down to the scope.
    if (o.soundMissing) {
        for (const std::string& part : wrap(o.sound, 11, 232))
            if (y + 15 <= scopeRect().origin.y) line(part, kWarning);
    } else {
        line(o.sound, kDim);
    }
    line(o.recording, kWarning);

    if (o.tiltPad) {
        const CGRect pad = tiltPadRect();
        fillRoundedRect(pad, 8, kPad);
        const CGPoint c = CGPointMake(pad.origin.x + pad.size.width / 2, pad.origin.y + pad.size.height / 2);
        fillRect(CGRectMake(c.x - 0.5f, pad.origin.y + 4, 1, pad.size.height - 8), kGrid);
        fillRect(CGRectMake(pad.origin.x + 4, c.y - 0.5f, pad.size.width - 8, 1), kGrid);
        const float reach = pad.size.width / 2 - 6;
        const float dx = o.haveReading ? static_cast<float>(o.x) : 0,
                    dy = o.haveReading ? static_cast<float>(o.y) : 0;
        fillCircle(CGPointMake(c.x + dx * reach, c.y - dy * reach), 5, kAccent);
    }
    if (o.recentre) {
        const CGRect button = recentreRect();
        fillRoundedRect(button, 6, kPad);
        drawText("centre (C)", 10, kText, button, Align::Centre);
    }
    // The keys, on two lines when they do not fit on one (above the switch and the slider).
    const std::vector<std::string> keys = wrap(o.hint, 10, 312, " \xC2\xB7 ");
    for (std::size_t i = 0; i < keys.size() && i < 2; ++i)
        drawText(keys[i], 10, kDim, CGRectMake(0, (keys.size() > 1 ? 337.0f : 340.0f) + 13.0f * i, 320, 16),
                 Align::Centre);
}

// Four fields across the top: a small caption over each value.
void WindowRenderer::drawReadout(const std::vector<VoiceReadoutField>& fields)
{
    if (fields.empty()) return;
    const CGRect r = readoutRect();
    const float w = r.size.width / static_cast<float>(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const float x = r.origin.x + w * static_cast<float>(i);
        drawText(fields[i].caption, 8, kDim, CGRectMake(x, r.origin.y, w, 10), Align::Centre);
        drawText(fields[i].value, 12, kText, CGRectMake(x, r.origin.y + 10, w, 17), Align::Centre);
    }
}

// The waveform across the band, full scale filling its height.
void WindowRenderer::drawScope(const std::vector<float>& samples)
{
    const CGRect r = scopeRect();
    fillRoundedRect(r, 4, kBand);
    fillRect(CGRectMake(r.origin.x + 4, r.origin.y + r.size.height / 2, r.size.width - 8, 1), kGrid);
    if (samples.size() < 2) return;
    const float mid = r.origin.y + r.size.height / 2, reach = r.size.height / 2 - 3;
    std::vector<SDL_FPoint> points(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float x = r.origin.x + 2 + (r.size.width - 4) * static_cast<float>(i) / static_cast<float>(samples.size() - 1);
        const float v = std::clamp(samples[i], -1.0f, 1.0f);
        points[i] = m_layout.toUnits(CGPointMake(x, mid - v * reach));
    }
    setColour(kTrace);
    SDL_RenderDrawLinesF(m_renderer, points.data(), static_cast<int>(points.size()));
}

// One bar per band, its height the level (90 dB of range), with a few frequencies marked.
void WindowRenderer::drawSpectrum(const HostOverlay& o)
{
    const CGRect r = spectrumRect();
    fillRoundedRect(r, 4, kBand);
    const double low = o.spectrumLowHz, high = o.spectrumHighHz;
    const float labelH = 9;
    const float floor = r.origin.y + r.size.height - labelH, height = r.size.height - labelH - 3;
    for (double hz : {100.0, 1000.0, 10000.0}) {
        const float x = r.origin.x + 2 + static_cast<float>(std::log(hz / low) / std::log(high / low)) * (r.size.width - 4);
        fillRect(CGRectMake(x, r.origin.y + 3, 1, height), kGrid);
        drawText(hz >= 1000 ? std::to_string(static_cast<int>(hz / 1000)) + "k" : std::to_string(static_cast<int>(hz)), 7,
                 kDim, CGRectMake(x - 15, floor, 30, labelH), Align::Centre);
    }
    if (o.spectrum.empty()) return;
    const SDL_Rect box = m_layout.toUnits(CGRectMake(r.origin.x + 2, r.origin.y + 3, r.size.width - 4, height));
    setColour(kAccent);
    const auto bands = static_cast<int>(o.spectrum.size());
    for (int px = 0; px < box.w; ++px) {
        // The strongest of the bands this column of pixels covers.
        const int b0 = px * bands / box.w, b1 = std::max(b0 + 1, (px + 1) * bands / box.w);
        float db = o.spectrum[static_cast<std::size_t>(b0)];
        for (int b = b0 + 1; b < b1 && b < bands; ++b) db = std::max(db, o.spectrum[static_cast<std::size_t>(b)]);
        const int h = static_cast<int>(std::lround(levelShade(db) * static_cast<float>(box.h)));
        if (h <= 0) continue;
        const SDL_Rect bar{box.x + px, box.y + box.h - h, 1, h};
        SDL_RenderFillRect(m_renderer, &bar);
    }
}

// Every finger down on the playing surface (a finger on a control shows on the control): a
// soft disc with its number. The one finger that sets the offsets, when it is the only one
// down, wears a ring in the accent colour; a second finger anywhere takes the ring away, as
// the glide stops.
void WindowRenderer::drawFingers(UIView* window)
{
    auto* w = dynamic_cast<UIWindow*>(window);
    if (!w) return;
    const bool gliding = w->fingersDown() == 1;
    for (const auto& [number, touch] : w->fingers()) {
        if (!touch->view() || touch->view()->accessibilityIdentifier() != "myView") continue;
        const CGPoint p = touch->locationInView(nullptr);
        const float r = kFingerRadius;
        if (gliding) fillCircle(p, r + 3, kAccent);
        // Soft: a halo, then the disc, lighter towards the middle.
        fillCircle(p, r, kFingerHalo);
        fillCircle(p, r * 0.8f, SDL_Color{160, 175, 200, 255});
        fillCircle(p, r * 0.55f, kFinger);
        drawText(std::to_string(number), 11, gliding ? kAccent : kText,
                 CGRectMake(p.x + r + 3, p.y - r - 2, 24, 14), Align::Left);
    }
}
