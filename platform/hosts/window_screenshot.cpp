// The window drawn off screen: to a picture or its description (--screenshot), at a moment
// of a script (--at), and for tests.
#include "window_host_impl.h"

#include <Foundation/NSLogText.h>

#include "performance/slice_schedule.h"

namespace {

constexpr int kScreenshotScale = 2;

}  // namespace

bool WindowHostImpl::capture(int scale, std::vector<unsigned char>& rgba, int& width, int& height,
                             std::string& error)
{
    width = static_cast<int>(ScreenLayout::kWidth) * scale;
    height = static_cast<int>(ScreenLayout::kHeight) * scale;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (!surface) {
        error = std::string("cannot draw off screen: ") + SDL_GetError();
        return false;
    }
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    if (!renderer) {
        error = std::string("cannot draw off screen: ") + SDL_GetError();
        SDL_FreeSurface(surface);
        return false;
    }
    {
        WindowRenderer drawer(renderer, TONKEL_FONT_PATH);
        if (!drawer.ready(error)) NSLog(NSSTR("screenshot: %s; no text will show"), error.c_str());
        error.clear();
        drawer.draw(m_appWindow, overlay(),
                    ScreenLayout::fit(static_cast<float>(width), static_cast<float>(height)));
        SDL_RenderFlush(renderer);
    }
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
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    return true;
}

bool WindowHostImpl::describe(int scale, std::string& json, std::string& error)
{
    const int width = static_cast<int>(ScreenLayout::kWidth) * scale;
    const int height = static_cast<int>(ScreenLayout::kHeight) * scale;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (!renderer) {
        error = std::string("cannot draw off screen: ") + SDL_GetError();
        if (surface) SDL_FreeSurface(surface);
        return false;
    }
    {
        // Long lines wrap as the picture's font wraps them.
        WindowRenderer drawer(renderer, TONKEL_FONT_PATH);
        if (!drawer.ready(error)) NSLog(NSSTR("screenshot: %s; no text will show"), error.c_str());
        error.clear();
        json = drawer.describe(m_appWindow, overlay(), ScreenLayout::fit(static_cast<float>(width), static_cast<float>(height)))
                   .json();
    }
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    return true;
}

int WindowHostImpl::runScreenshot(UIApplication* application)
{
    m_appWindow = application ? application->keyWindow() : nullptr;
    if (!m_appWindow) return fail("the application shows no window", 1), m_status.code();
    if (m_options.script) {
        if (!m_status.checkLayout(m_script, m_appWindow, *m_options.script)) return m_status.code();
        PerformancePlayer player(m_appWindow);
        // The sound up to T as a render would make it, events between the same slices, so
        // that the scope and the spectrum show what plays at T.
        OfflineDevice* device = m_offline.get();
        SliceSchedule schedule = SliceSchedule::upTo(m_script, m_options.at.value_or(perf::kMaxTime), player);
        while (!schedule.done()) {
            const std::uint64_t frames = schedule.next();
            if (device) device->renderNext(frames, kSliceFrames);
        }
        schedule.finish();
        if (const auto& a = schedule.lastReading()) {
            // The tilt pad and the reading shown follow the script's tilt.
            m_session->tiltTap()->show({a->x, a->y, a->z});
            tilt()->setTilt(a->x, a->y);
        }
    }
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
    std::string error;
    const std::string& out = *m_options.screenshot;
    // The screen's description instead of its picture, for the tests that hold the page to it.
    const bool description = out.size() > 5 && out.ends_with(".json");
    std::string text;
    if (description ? !describe(kScreenshotScale, text, error) : !capture(kScreenshotScale, rgba, w, h, error))
        return fail(error, 1), m_status.code();
    // A signal while the file is written (a FIFO waiting for its reader) leaves nothing behind,
    // and says so, whichever it is.
    const std::string unwritten = ReplacingFile::describe(out) + " was not written";
    stop_signals::install(m_options.program);
    {
        stop_signals::Output signalOutput(unwritten);
        if (description) {
            text += '\n';
            // To its target as the picture goes to its own.
            ReplacingFile file;
            if (!file.create(out, error, signalOutput.temporaryHandler()) ||
                !file.write(text.data(), text.size(), error) || !file.commit(error))
                return fail(error), m_status.code();
        } else if (!writePngFile(out, w, h, rgba.data(), error, signalOutput.temporaryHandler())) {
            return fail(error), m_status.code();
        }
    }
    if (description)
        std::fprintf(stderr, "%s: wrote %s\n", m_options.program.c_str(), NSLogEscaped(out, kLogPathBytes).c_str());
    else
        std::fprintf(stderr, "%s: wrote %s (%d x %d)\n", m_options.program.c_str(),
                     NSLogEscaped(out, kLogPathBytes).c_str(), w, h);
    m_status.set(0);
    shutdownVideo();
    return m_status.code();
}
