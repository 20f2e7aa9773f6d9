#include "spectrogram_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <SDL2/SDL_ttf.h>

#include "png_writer.h"

namespace {

constexpr int kLeft = 64, kRight = 16, kTop = 12, kBottom = 44;
constexpr std::array<std::uint8_t, 3> kBackground{14, 14, 18};
constexpr std::array<std::uint8_t, 3> kAxis{150, 160, 175};
constexpr std::array<std::uint8_t, 3> kTick{255, 150, 60};

// Dark to bright through violet and orange: brightness rises with the level.
std::array<std::uint8_t, 3> shade(float t)
{
    static constexpr float stops[][3] = {{0, 0, 4}, {40, 11, 84}, {120, 28, 109}, {200, 60, 70},
                                         {245, 125, 21}, {250, 200, 60}, {252, 255, 200}};
    constexpr int n = static_cast<int>(sizeof stops / sizeof stops[0]);
    const float x = std::clamp(t, 0.0f, 1.0f) * (n - 1);
    const int i = std::min(n - 2, static_cast<int>(x));
    const float f = x - static_cast<float>(i);
    std::array<std::uint8_t, 3> c{};
    for (int k = 0; k < 3; ++k) c[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(std::lround(stops[i][k] + f * (stops[i + 1][k] - stops[i][k])));
    return c;
}

class Canvas {
public:
    explicit Canvas(SpectrogramPicture& p) : m_p(p) {}
    void put(int x, int y, std::array<std::uint8_t, 3> c, float alpha = 1.0f)
    {
        if (x < 0 || y < 0 || x >= m_p.width || y >= m_p.height) return;
        std::uint8_t* px = &m_p.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(m_p.width) + static_cast<std::size_t>(x)) * 4];
        for (int k = 0; k < 3; ++k)
            px[k] = static_cast<std::uint8_t>(std::lround(px[k] + alpha * (c[static_cast<std::size_t>(k)] - px[k])));
        px[3] = 255;
    }
    void fill(int x, int y, int w, int h, std::array<std::uint8_t, 3> c)
    {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) put(i, j, c);
    }
    // Text with its top left at (x, y); `anchor` 0 left, 1 centre, 2 right.
    void text(TTF_Font* font, const std::string& s, int x, int y, int anchor)
    {
        if (!font) return;
        SDL_Surface* rendered = TTF_RenderUTF8_Blended(font, s.c_str(), SDL_Color{255, 255, 255, 255});
        if (!rendered) return;
        SDL_Surface* surface = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(rendered);
        if (!surface) return;
        x -= anchor * surface->w / 2;
        SDL_LockSurface(surface);
        for (int j = 0; j < surface->h; ++j) {
            const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(j) * surface->pitch;
            for (int i = 0; i < surface->w; ++i)
                if (row[i * 4 + 3]) put(x + i, y + j, kAxis, row[i * 4 + 3] / 255.0f);
        }
        SDL_UnlockSurface(surface);
        SDL_FreeSurface(surface);
    }

private:
    SpectrogramPicture& m_p;
};

std::string hertzLabel(double hz)
{
    char s[16];
    if (hz >= 1000)
        std::snprintf(s, sizeof s, "%gk", hz / 1000);
    else
        std::snprintf(s, sizeof s, "%g", hz);
    return s;
}

// A step between time labels that gives about ten of them.
double timeStep(double seconds)
{
    static constexpr double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 1800, 3600};
    for (double s : steps)
        if (seconds / s <= 12) return s;
    return 7200;
}

}  // namespace

SpectrogramPicture drawSpectrogram(const Spectrogram& sg, const std::vector<double>& eventTimes,
                                   const std::string& fontPath)
{
    SpectrogramPicture p;
    p.width = kLeft + sg.columns() + kRight;
    p.height = kTop + sg.bands() + kBottom;
    p.plotLeft = kLeft;
    p.plotTop = kTop;
    p.rgba.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4);
    Canvas canvas(p);
    canvas.fill(0, 0, p.width, p.height, kBackground);

    // The loudest column sets the top of the scale, 90 dB below it is black.
    float top = -60.0f;
    for (int c = 0; c < sg.columns(); ++c) top = std::max(top, sg.level(c, sg.brightestBand(c)));
    for (int c = 0; c < sg.columns(); ++c)
        for (int b = 0; b < sg.bands(); ++b)
            canvas.put(kLeft + c, kTop + sg.bands() - 1 - b, shade((sg.level(c, b) - (top - 90.0f)) / 90.0f));

    const int axisY = kTop + sg.bands();
    canvas.fill(kLeft - 1, kTop, 1, sg.bands() + 1, kAxis);
    canvas.fill(kLeft - 1, axisY, sg.columns() + 1, 1, kAxis);

    const bool ttfWasUp = TTF_WasInit() > 0;
    if (!ttfWasUp) TTF_Init();
    TTF_Font* font = TTF_OpenFont(fontPath.c_str(), 12);

    // The frequency axis: 1-2-5 steps.
    const LogFrequencyAxis& axis = sg.axis();
    for (double decade = 10; decade <= axis.highHz(); decade *= 10) {
        for (double m : {1.0, 2.0, 5.0}) {
            const double hz = decade * m;
            if (hz < axis.lowHz() || hz > axis.highHz()) continue;
            const int y = axisY - 1 - static_cast<int>(std::lround(axis.position(hz) * sg.bands()));
            canvas.fill(kLeft - 6, y, 5, 1, kAxis);
            canvas.text(font, hertzLabel(hz), kLeft - 8 - 2, y - 8, 2);
        }
    }
    canvas.text(font, "Hz", 4, kTop, 0);

    // The time axis in seconds (a render of no length: its 0 alone).
    const double seconds = sg.seconds();
    const double step = timeStep(seconds);
    const auto across = [&](double t) { return seconds > 0 ? t / seconds * sg.columns() : 0.0; };
    for (int i = 0; i * step <= seconds + 1e-9; ++i) {
        const double t = i * step;
        const int x = kLeft + static_cast<int>(std::lround(across(t)));
        canvas.fill(x, axisY + 1, 1, 5, kAxis);
        char label[24];
        std::snprintf(label, sizeof label, "%g", t);
        canvas.text(font, label, x, axisY + 14, 1);
    }
    canvas.text(font, "s", kLeft + sg.columns(), axisY + 28, 2);

    // The performance's events, as ticks just under the axis.
    for (double t : eventTimes) {
        if (t < 0 || t > seconds) continue;
        const int x = kLeft + std::max(0, std::min(sg.columns() - 1, static_cast<int>(across(t))));
        canvas.fill(x, axisY + 1, 1, 9, kTick);
    }

    if (font) TTF_CloseFont(font);
    if (!ttfWasUp) TTF_Quit();
    return p;
}

bool writeSpectrogramPng(const std::string& path, const Spectrogram& spectrogram,
                         const std::vector<double>& eventTimes, const std::string& fontPath, std::string& error)
{
    const SpectrogramPicture p = drawSpectrogram(spectrogram, eventTimes, fontPath);
    return writePngFile(path, p.width, p.height, p.rgba.data(), error);
}

std::vector<std::uint8_t> encodeSpectrogramPng(const Spectrogram& spectrogram, const std::vector<double>& eventTimes,
                                               const std::string& fontPath)
{
    const SpectrogramPicture p = drawSpectrogram(spectrogram, eventTimes, fontPath);
    return encodePng(p.width, p.height, p.rgba.data());
}
