// Draws the application's window as the phone would show it: myView as the playing surface,
// the status label's text, the controls from their state (switch on or off, the slider's
// thumb at its value, buttons lit while pressed, their titles), and on top the host's own
// small things (the tilt source and reading, the tilt pad, the re-centre button, the sound
// status), the voice's readout at the top, a scope and a spectrum of the output in a band
// above the controls, and every finger on the playing surface. Views are known only by their
// class and identifier. Main thread only; not callback-safe.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <UIKit/UIKit.h>

#include "screen_layout.h"
#include "visuals/voice_readout.h"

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

    std::vector<VoiceReadoutField> readout;  // what the voice plays; empty: no readout
    std::vector<float> scope;                // the scope's picture, samples of full scale 1.0
    std::vector<float> spectrum;             // dB per band, lowest first, over the axis below
    double spectrumLowHz = 40, spectrumHighHz = 16000;
};

class WindowRenderer {
public:
    // Where the host's controls lie on the screen (points), for hit-testing them.
    static CGRect tiltPadRect() { return CGRectMake(244, 80, 68, 68); }
    static CGRect recentreRect() { return CGRectMake(244, 154, 68, 22); }
    // Where the readout, the scope and the spectrum lie (points): clear of the label's text,
    // the host's lines and the controls. Fingers are drawn over them.
    static CGRect readoutRect() { return CGRectMake(8, 2, 304, 28); }
    static CGRect scopeRect() { return CGRectMake(8, 234, 304, 42); }
    static CGRect spectrumRect() { return CGRectMake(8, 280, 304, 56); }
    // A finger's disc: about a fingertip wide.
    static constexpr float kFingerRadius = 18;

    // Draws with `renderer` (not owned). Fonts come from `fontPath`.
    WindowRenderer(SDL_Renderer* renderer, std::string fontPath);
    ~WindowRenderer();
    WindowRenderer(const WindowRenderer&) = delete;
    WindowRenderer& operator=(const WindowRenderer&) = delete;

    // False with `why` set when the font cannot be opened (text is then left out).
    bool ready(std::string& why);
    // One frame: the window's views laid out by `layout` (in the renderer's pixels).
    // `between`, where given, runs between the drawing's steps, so that the host can hand on
    // the input that arrives meanwhile instead of after the whole frame.
    void draw(UIView* window, const HostOverlay& overlay, const ScreenLayout& layout,
              const std::function<void()>& between = {});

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
    void drawReadout(const std::vector<VoiceReadoutField>& fields);
    void drawScope(const std::vector<float>& samples);
    void drawSpectrum(const HostOverlay& overlay);
    void drawFingers(UIView* window);

    void setColour(SDL_Color colour);
    void fillRect(CGRect rect, SDL_Color colour);
    void fillRoundedRect(CGRect rect, float radius, SDL_Color colour);
    void fillCircle(CGPoint centre, float radius, SDL_Color colour);
    void drawText(const std::string& text, float points, SDL_Color colour, CGRect box, Align align);
    // `text` cut at `separator`s into lines no wider than `width` points (a piece wider than
    // that stands alone); without a font, the text as one line.
    std::vector<std::string> wrap(const std::string& text, float points, float width,
                                  const std::string& separator = " ");
    TTF_Font* font(int pixels);
    const Text* text(const std::string& text, int pixels, SDL_Color colour);

    SDL_Renderer* m_renderer;
    std::string m_fontPath;
    bool m_fontMissing = false;
    ScreenLayout m_layout;
    std::map<int, TTF_Font*> m_fonts;
    std::map<std::string, Text> m_texts;
};
