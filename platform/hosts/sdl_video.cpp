#include "sdl_video.h"

#include <cstdlib>
#include <cstring>

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <Foundation/NSLogText.h>

namespace {

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

bool haveDisplay() { return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"); }

std::string displaysTried()
{
    std::string x11 = isSet("DISPLAY") ? "the X display " + NSLogQuoted(std::getenv("DISPLAY")) + " cannot be opened"
                                       : "DISPLAY is unset";
    std::string wayland = isSet("WAYLAND_DISPLAY")
                              ? "the Wayland display " + NSLogQuoted(std::getenv("WAYLAND_DISPLAY")) + " cannot be opened"
                              : "WAYLAND_DISPLAY is unset";
    return x11 + ", " + wayland;
}

bool SdlVideo::start(std::string& error)
{
    // The host ends the run on SIGINT and SIGTERM itself, after flushing the recording.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The mouse is finger 1 and touchscreens give fingers: neither is to be copied as the other.
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    // A controller tilted while the window is in the background still plays.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Without WAYLAND_DISPLAY and XDG_RUNTIME_DIR no Wayland display can be reached, and the
    // library would only say so in a line of its own.
    if (!isSet("SDL_VIDEODRIVER") && !isSet("WAYLAND_DISPLAY") && !isSet("XDG_RUNTIME_DIR"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,offscreen,dummy");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        error = std::string("cannot start SDL: ") + SDL_GetError();
        return false;
    }
    m_sdlUp = true;
    if (TTF_Init() != 0) {
        error = std::string("cannot start SDL_ttf: ") + TTF_GetError();
        return false;
    }
    m_ttfUp = true;
    return true;
}

void SdlVideo::stop()
{
    if (m_ttfUp) TTF_Quit();
    m_ttfUp = false;
    if (m_sdlUp) SDL_Quit();
    m_sdlUp = false;
}

bool SdlVideo::invisible()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}
