// The offline render of the page's tonkel.render(): the headless host's order, with the
// browser's device, the WAV's bytes handed to the script chunk by chunk as they are made (it
// holds the file; the module's memory holds one chunk).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <emscripten/emscripten.h>

#include <AudioToolbox/AudioSessionHost.h>
#include <UIKit/UIKit.h>

#include "browser_device.h"
#include "browser_hosts.h"
#include "browser_script_host.h"
#include "performance/performance_player.h"
#include "performance/slice_schedule.h"
#include "devices/float_wav.h"
#include "wav_file.h"

namespace {

constexpr double kRate = 44100;
// Bytes handed over at a time: a few milliseconds of work, so progress moves smoothly.
constexpr std::size_t kChunkFrames = 32768;
// The longest render the page makes: a WAV of at most 2 GB, the largest single buffer every
// engine gives a page (and within the WAV's 32-bit sizes, so no RF64 is needed here).
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 31;
constexpr std::uint64_t kHeaderBytes = 88;
constexpr std::uint64_t kMaxFrames = (kMaxFileBytes - kHeaderBytes) / 8;

std::string seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", s);
    return text;
}

// The script's side (render.js): takes the whole file's size before the first sample (0 when
// it cannot hold that much), then each chunk of bytes in order.
EM_JS(int, tonkel_js_render_begin, (double bytes), {
    return Module['tonkelRenderBegin'] ? Module['tonkelRenderBegin'](bytes) : 0;
});
EM_JS(void, tonkel_js_render_chunk, (const void* at, std::size_t size), {
    Module['tonkelRenderChunk'](at, size);
});

struct RenderInputs : BrowserScriptInputs {
    DecodedWav mic;
    bool haveMic = false;
};

RenderInputs& inputs() { return scriptInputs<RenderInputs>(); }

class BrowserRenderHost final : public BrowserScriptHost {
public:
    explicit BrowserRenderHost(std::string program) : BrowserScriptHost(std::move(program), inputs()) {}

    bool prepare() override { return prepareScript(); }

    int run(UIApplication* application) override
    {
        UIWindow* window = checkedWindow(application);
        if (!window || !render(PerformancePlayer(window))) return m_status.code();
        return m_status.set(0);
    }

private:
    // What the page cannot make is refused before the first sample, with how long a render
    // it can make; the native program writes any length.
    bool fits(std::uint64_t total)
    {
        const std::string native =
            "; the native program renders it (" + m_status.program() + " --script " + inputs().name + " --out OUT.wav)";
        if (total > kMaxFrames) {
            return fail(inputs().name + ": a render of " + seconds(static_cast<double>(total) / kRate) +
                        " s is longer than the page makes (at most " +
                        seconds(std::floor(static_cast<double>(kMaxFrames) / kRate)) + " s, a 2 GB WAV file)" +
                        native);
        }
        const std::uint64_t bytes = kHeaderBytes + total * 8;
        if (!tonkel_js_render_begin(static_cast<double>(bytes))) {
            return fail(inputs().name + ": this browser cannot hold the " +
                        std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB of a render of " +
                        seconds(static_cast<double>(total) / kRate) + " s" + native);
        }
        return true;
    }

    // In the native render's order, slice by slice.
    bool render(PerformancePlayer player)
    {
        RenderInputs& in = inputs();
        const std::uint64_t total = m_script.endFrame();
        if (!fits(total)) return false;
        const std::vector<std::uint8_t> header = floatWavHeader(total);
        tonkel_js_render_chunk(header.data(), header.size());
        std::vector<std::uint8_t> chunk(kChunkFrames * 8);
        std::size_t chunkFrames = 0;
        float left[kSliceFrames], right[kSliceFrames], micLeft[kSliceFrames], micRight[kSliceFrames];
        const std::uint64_t micFrames = in.haveMic ? in.mic.left.size() : 0;
        SliceSchedule schedule(m_script.events, total, player, kSliceFrames);
        while (!schedule.done()) {
            const std::uint64_t start = schedule.start();
            const auto frames = static_cast<UInt32>(schedule.next());
            for (UInt32 i = 0; i < frames; i++) {
                const std::uint64_t f = start + i;
                micLeft[i] = f < micFrames ? in.mic.left[f] : 0.0f;
                micRight[i] = f < micFrames ? in.mic.right[f] : 0.0f;
            }
            m_device->render(micLeft, micRight, left, right, frames);
            // A slice never straddles the chunk: the chunk is handed over when the next would not fit.
            if (chunkFrames + frames > kChunkFrames) {
                tonkel_js_render_chunk(chunk.data(), chunkFrames * 8);
                chunkFrames = 0;
            }
            std::uint8_t* p = chunk.data() + chunkFrames * 8;
            for (UInt32 i = 0; i < frames; i++) {
                std::memcpy(p + 8 * i, &left[i], 4);
                std::memcpy(p + 8 * i + 4, &right[i], 4);
            }
            chunkFrames += frames;
        }
        if (chunkFrames) tonkel_js_render_chunk(chunk.data(), chunkFrames * 8);
        schedule.finish();
        return true;
    }
};

}  // namespace

std::unique_ptr<UIApplicationHost> makeBrowserRenderHost(std::string program)
{
    return std::make_unique<BrowserRenderHost>(std::move(program));
}

extern "C" {

// The script to render, its bytes as a file holds them (`size` of them: a NUL is the script's
// own), and the name its messages give it. Before main.
EMSCRIPTEN_KEEPALIVE void tonkel_render_set_script(const char* name, const char* bytes, std::size_t size)
{
    inputs().name = name && *name ? name : "performance.tks";
    inputs().text = bytes ? std::string(bytes, size) : std::string();
}

// The microphone, the bytes of a WAV file (null: silence). 0 when taken; the file's sample rate
// when it is another than 44100 Hz (the page converts it and hands it over again); -1 when the
// bytes are no WAV this reads (the reason in tonkel_render_error: another decoder may try); -2
// when they are a WAV that cannot be read (the native program's reason). Before main.
EMSCRIPTEN_KEEPALIVE int tonkel_render_set_mic(const std::uint8_t* bytes, std::size_t size)
{
    RenderInputs& in = inputs();
    in.haveMic = false;
    in.mic = DecodedWav{};
    if (!bytes) return 0;
    DecodedWav wav = decodeWav(bytes, size);
    if (!wav.error.empty()) {
        in.error = wav.error;
        return wav.refused ? -2 : -1;
    }
    if (wav.sampleRate != 44100.0) return static_cast<int>(wav.sampleRate);
    in.mic = std::move(wav);
    in.haveMic = true;
    return 0;
}

// The microphone as the browser decoded it (a file tonkel_render_set_mic did not take): `frames`
// stereo frames, interleaved, at 44100 Hz. Before main.
EMSCRIPTEN_KEEPALIVE void tonkel_render_set_mic_samples(const float* interleaved, std::size_t frames)
{
    RenderInputs& in = inputs();
    in.mic = DecodedWav{};
    in.mic.sampleRate = 44100;
    in.mic.channels = 2;
    in.mic.left.resize(frames);
    in.mic.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        in.mic.left[i] = interleaved[2 * i];
        in.mic.right[i] = interleaved[2 * i + 1];
    }
    in.haveMic = true;
}

// Why the render failed ("PROGRAM: NAME:LINE: what is wrong"), or empty.
EMSCRIPTEN_KEEPALIVE const char* tonkel_render_error() { return inputs().error.c_str(); }

}  // extern "C"
