// Draws the application's window as the phone would show it: myView as the playing surface,
// the status label's text, the controls from their state (switch on or off, the slider's
// thumb at its value, buttons lit while pressed, their titles), and on top the host's own
// small things (the tilt source and reading, the tilt pad, the re-centre button, the sound
// status). Views are known only by their class and identifier. Main thread only; not
// callback-safe.
#pragma once

#include <map>
#include <string>

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <UIKit/UIKit.h>

#include "screen_layout.h"

// What the host shows besides the application's views.
struct HostOverlay {
    std::string tiltSource;    // "tilt: ..." line
    bool haveReading = false;  // the last reading handed to the application
    double x = 0, y = 0, z = 0;
    bool tiltPad = false;       // draw the tilt pad (emulated tilt)
    bool recentre = false;      // draw the re-centre button
    std::string sound;          // "sound: DEVICE" or "no sound: WHY"
    bool soundMissing = false;  // draw `sound` as a warning
    std::string recording;      // "recording PERF.tks", or empty
    std::string hint;           // the keys, at the bottom of the playing surface
};

class WindowRenderer {
public:
    // Where the host's controls lie on the screen (points), for hit-testing them.
    static CGRect tiltPadRect() { return CGRectMake(244, 80, 68, 68); }
    static CGRect recentreRect() { return CGRectMake(244, 154, 68, 22); }

    // Draws with `renderer` (not owned). Fonts come from `fontPath`.
    WindowRenderer(SDL_Renderer* renderer, std::string fontPath);
    ~WindowRenderer();
    WindowRenderer(const WindowRenderer&) = delete;
    WindowRenderer& operator=(const WindowRenderer&) = delete;

    // False with `why` set when the font cannot be opened (text is then left out).
    bool ready(std::string& why);
    // One frame: the window's views laid out by `layout` (in the renderer's pixels).
    void draw(UIView* window, const HostOverlay& overlay, const ScreenLayout& layout);

private:
    struct Text {
        SDL_Texture* texture = nullptr;
        int width = 0, height = 0;
    };
    enum class Align { Left, Centre };

    void drawView(UIView* view, CGPoint origin);
    void drawSurface(CGRect rect);
    void drawLabel(UILabel* label, CGRect rect);
    void drawSwitch(UISwitch* control, CGRect rect);
    void drawSlider(UISlider* control, CGRect rect);
    void drawButton(UIButton* control, CGRect rect);
    void drawOverlay(const HostOverlay& overlay);

    void setColour(SDL_Color colour);
    void fillRect(CGRect rect, SDL_Color colour);
    void fillRoundedRect(CGRect rect, float radius, SDL_Color colour);
    void fillCircle(CGPoint centre, float radius, SDL_Color colour);
    void drawText(const std::string& text, float points, SDL_Color colour, CGRect box, Align align);
    TTF_Font* font(int pixels);
    const Text* text(const std::string& text, int pixels, SDL_Color colour);

    SDL_Renderer* m_renderer;
    std::string m_fontPath;
    bool m_fontMissing = false;
    ScreenLayout m_layout;
    std::map<int, TTF_Font*> m_fonts;
    std::map<std::string, Text> m_texts;
};
