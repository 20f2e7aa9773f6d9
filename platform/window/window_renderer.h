// Paints the application's window as the phone would show it: the screen's description
// (visuals/screen_description: the views from their state, the host's own small things, the
// readout, the scope, the spectrum, the fingers) in SDL's pixels, with SDL2_ttf's text. The
// page paints the same description on a canvas. A window's renderer paints only what changed:
// the views, the host's lines and the readout are kept in a texture until they change, the
// scope, the spectrum and the fingers are painted over it, and a frame whose screen is the
// last one's is not painted at all. Text textures are kept until their text changes. Main
// thread only; not callback-safe.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <UIKit/UIKit.h>

#include "screen_layout.h"
#include "visuals/screen_description.h"

class WindowRenderer {
public:
    // Where the host's controls lie on the screen (points), for hit-testing them.
    static CGRect tiltPadRect() { return screen::tiltPadRect(); }
    static CGRect recentreRect() { return screen::recentreRect(); }
    // Where the readout, the scope and the spectrum lie (points): clear of the label's text,
    // the host's lines and the controls. Fingers are drawn over them.
    static CGRect readoutRect() { return screen::readoutRect(); }
    static CGRect scopeRect() { return screen::scopeRect(); }
    static CGRect spectrumRect() { return screen::spectrumRect(); }
    // A finger's disc: about a fingertip wide.
    static constexpr float kFingerRadius = screen::kFingerRadius;

    // Draws with `renderer` (not owned). Fonts come from `fontPath`. `keepsFrames`: a window's,
    // which draws frame after frame and shows what it painted last until it paints again (one
    // that draws once, a screenshot's, paints every shape straight).
    WindowRenderer(SDL_Renderer* renderer, std::string fontPath, bool keepsFrames = false);
    ~WindowRenderer();
    WindowRenderer(const WindowRenderer&) = delete;
    WindowRenderer& operator=(const WindowRenderer&) = delete;

    // False with `why` set when the font cannot be opened (text is then left out).
    bool ready(std::string& why);
    // One frame: the window's views laid out by `layout` (in the renderer's pixels); false when
    // it would show what the last one showed, and nothing was painted (nothing to present).
    // `between`, where given, runs between the drawing's steps, so that the host can hand on
    // the input that arrives meanwhile instead of after the whole frame.
    bool draw(UIView* window, const HostOverlay& overlay, const ScreenLayout& layout,
              const std::function<void()>& between = {});
    // The next draw() paints the whole screen (the window was uncovered, say).
    void invalidate() { m_last.reset(); }
    // The screen's description as this renderer's font wraps its long lines.
    ScreenDescription describe(UIView* window, const HostOverlay& overlay, const ScreenLayout& layout);
    // One section of `screen`, in the renderer's pixels as laid out by the last draw() or begin().
    void paint(const ScreenDescription& screen, ScreenSection section);
    // Clears the frame to `screen`'s background and takes `layout` for the paints that follow.
    void begin(const ScreenDescription& screen, const ScreenLayout& layout);

private:
    // A text texture, by where it is drawn (size, colour, place), kept while its text stays.
    struct Text {
        std::string text;
        SDL_Texture* texture = nullptr;
        int width = 0, height = 0;
        unsigned long usedAt = 0;  // the draw that last showed it
    };

    void paint(const ScreenShape& shape);
    void fillRect(CGRect rect, SDL_Color colour);
    void fillRoundedRect(CGRect rect, float radius, SDL_Color colour);
    void drawText(const std::string& text, float points, SDL_Color colour, CGRect box, bool centred);
    void drawBars(const ScreenShape& shape);
    bool fits(const std::string& text, float points, float width);
    TTF_Font* font(int pixels);
    const Text* text(const std::string& text, int pixels, SDL_Color colour, CGRect box);
    void forgetUnusedTexts();
    // The views, the host's lines and the readout, painted into the kept texture.
    bool paintStill(const ScreenDescription& screen, int width, int height);
    bool sameSections(const ScreenDescription& a, const ScreenDescription& b, ScreenSection from, ScreenSection to) const;

    SDL_Renderer* m_renderer;
    std::string m_fontPath;
    bool m_fontMissing = false;
    ScreenLayout m_layout;
    std::map<int, TTF_Font*> m_fonts;
    std::map<std::string, Text> m_texts;
    unsigned long m_draws = 0;
    std::vector<SDL_Rect> m_rects;  // one fill call's rectangles, kept between calls

    bool m_keepsFrames;
    std::unique_ptr<ScreenDescription> m_last;  // the screen the last frame showed
    ScreenLayout m_lastLayout;
    SDL_Texture* m_still = nullptr;  // the views, the host's lines and the readout
    int m_stillWidth = 0, m_stillHeight = 0;
};
