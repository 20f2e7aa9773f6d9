// The offline render of the page's tonkel.render(): the headless host's loop, with the
// browser's device and the output kept in memory as WAV bytes.
#include <algorithm>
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
#include "performance/performance_player.h"
#include "wav_file.h"

namespace {

constexpr UInt32 kSliceFrames = 120;

struct RenderInputs {
    std::string name = "performance.tks";
    std::string text;
    DecodedWav mic;
    bool haveMic = false;
    std::vector<std::uint8_t> output;
    std::string error;
};

RenderInputs& inputs()
{
    static RenderInputs* s = new RenderInputs;  // lives as long as the module
    return *s;
}

class BrowserRenderHost final : public UIApplicationHost {
public:
    explicit BrowserRenderHost(std::string program) : m_program(std::move(program)) {}

    bool prepare() override
    {
        RenderInputs& in = inputs();
        in.output.clear();
        in.error.clear();
        auto parsed = parsePerformanceScript(in.text, in.name);
        if (!parsed.ok()) return fail(parsed.error);
        m_script = std::move(parsed.script);
        m_device = std::make_shared<BrowserDevice>();
        AudioSessionHostSetDevice(m_device);
        // Readings come from the script alone.
        UIAccelerometer::sharedAccelerometer()->setSource(nullptr);
        return true;
    }

    int run(UIApplication* application) override
    {
        UIWindow* window = application->keyWindow();
        if (std::string error = checkPerformanceLayout(m_script, window, inputs().name); !error.empty()) {
            fail(error);
            return m_status;
        }
        render(PerformancePlayer(window));
        m_status = 0;
        return m_status;
    }

    int exitStatus() const override { return m_status; }

private:
    // Slice by slice from frame 0; each event, in file order, before the first slice that
    // starts at or after its frame, the main run loop drained before every slice.
    void render(PerformancePlayer player)
    {
        RenderInputs& in = inputs();
        const auto& events = m_script.events;
        const std::uint64_t total = m_script.endFrame();
        std::vector<std::uint8_t>& out = in.output;
        out = floatWavHeader(total);
        const std::size_t headerBytes = out.size();
        out.resize(headerBytes + total * 8);
        float left[kSliceFrames], right[kSliceFrames], micLeft[kSliceFrames], micRight[kSliceFrames];
        const std::size_t micFrames = in.haveMic ? in.mic.left.size() : 0;
        NSRunLoop* mainLoop = NSRunLoop::mainRunLoop();
        std::size_t next = 0;
        for (std::uint64_t start = 0; start < total; start += kSliceFrames) {
            while (next < events.size() && events[next].event.frame() <= start) {
                player.apply(events[next++].event);
                mainLoop->runPendingTasks();
            }
            mainLoop->runPendingTasks();
            const auto frames = static_cast<UInt32>(std::min<std::uint64_t>(kSliceFrames, total - start));
            for (UInt32 i = 0; i < frames; i++) {
                const std::uint64_t f = start + i;
                micLeft[i] = f < micFrames ? in.mic.left[f] : 0.0f;
                micRight[i] = f < micFrames ? in.mic.right[f] : 0.0f;
            }
            m_device->render(micLeft, micRight, left, right, frames);
            std::uint8_t* p = out.data() + headerBytes + start * 8;
            for (UInt32 i = 0; i < frames; i++) {
                std::memcpy(p + 8 * i, &left[i], 4);
                std::memcpy(p + 8 * i + 4, &right[i], 4);
            }
        }
        // What falls after the last slice's start is still played out, as natively.
        while (next < events.size()) player.apply(events[next++].event);
        mainLoop->runPendingTasks();
    }

    bool fail(const std::string& message)
    {
        inputs().error = m_program + ": " + message;
        std::fprintf(stderr, "%s\n", inputs().error.c_str());
        m_status = 2;
        return false;
    }

    std::string m_program;
    PerformanceScript m_script;
    std::shared_ptr<BrowserDevice> m_device;
    int m_status = 2;
};

}  // namespace

std::unique_ptr<UIApplicationHost> makeBrowserRenderHost(std::string program)
{
    return std::make_unique<BrowserRenderHost>(std::move(program));
}

extern "C" {

// The script to render and the name its messages give it. Before main.
EMSCRIPTEN_KEEPALIVE void tonkel_render_set_script(const char* name, const char* text)
{
    inputs().name = name && *name ? name : "performance.tks";
    inputs().text = text ? text : "";
}

// The microphone, the bytes of a WAV file (null: silence). 0 when taken; the file's sample rate
// when it is another than 44100 Hz (the page converts it and hands it over again); -1 when the
// bytes are no WAV this reads (the reason in tonkel_render_error). Before main.
EMSCRIPTEN_KEEPALIVE int tonkel_render_set_mic(const std::uint8_t* bytes, std::size_t size)
{
    RenderInputs& in = inputs();
    in.haveMic = false;
    in.mic = DecodedWav{};
    if (!bytes) return 0;
    DecodedWav wav = decodeWav(bytes, size);
    if (!wav.error.empty()) {
        in.error = wav.error;
        return -1;
    }
    if (wav.sampleRate != 44100.0) return static_cast<int>(wav.sampleRate);
    in.mic = std::move(wav);
    in.haveMic = true;
    return 0;
}

// The rendered WAV file, after main returned 0.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tonkel_render_output() { return inputs().output.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t tonkel_render_output_size() { return inputs().output.size(); }
// Why the render failed ("PROGRAM: NAME:LINE: what is wrong"), or empty.
EMSCRIPTEN_KEEPALIVE const char* tonkel_render_error() { return inputs().error.c_str(); }

}  // extern "C"
