// SDL's video and SDL_ttf, up for as long as this lives (or until stop()): for the window
// and for the screenshots drawn off screen. Main thread only; not callback-safe.
#pragma once

#include <string>

class SdlVideo {
public:
    SdlVideo() = default;
    ~SdlVideo() { stop(); }
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;

    // Starts them; false with `error` when either cannot start.
    bool start(std::string& error);
    void stop();
    // Whether the video driver shows nothing (offscreen, dummy).
    static bool invisible();

private:
    bool m_sdlUp = false, m_ttfUp = false;
};

// Whether a display is named (DISPLAY or WAYLAND_DISPLAY).
bool haveDisplay();
// What was tried for a display, and what came of it, for the message when none opened.
std::string displaysTried();
