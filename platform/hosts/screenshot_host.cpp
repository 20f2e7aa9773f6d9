#include "screenshot_host.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <AudioToolbox/AudioOutputTap.h>
#include <AudioToolbox/AudioSessionHost.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSLogText.h>
#include <UIKit/UIKit.h>

#include "devices/offline_device.h"
#include "host_overlay.h"
#include "offline_render.h"
#include "offscreen_drawing.h"
#include "performance/host_status.h"
#include "performance/performance_player.h"
#include "performance/replacing_file.h"
#include "performance/script_file.h"
#include "performance/slice_schedule.h"
#include "sdl_video.h"
#include "sensors/tilt_pad.h"
#include "stop_signals.h"
#include "visuals/output_pictures.h"
#include "visuals/png_writer.h"

namespace {

constexpr int kScale = 2;

// What the offline device renders into: nobody listens.
class DiscardSink final : public SampleSink {
public:
    bool write(const SInt32*, const SInt32*, UInt32) override { return true; }
};

class ScreenshotHost final : public UIApplicationHost {
public:
    explicit ScreenshotHost(const HostOptions& options) : m_options(options), m_status(options.program, 1) {}
    ~ScreenshotHost() override { AudioOutputTapSetEnabled(false); }

    bool prepare() override
    {
        // Drawing needs no display; where there is none, SDL draws off screen.
        if (!haveDisplay()) setenv("SDL_VIDEODRIVER", "offscreen", 0);
        std::string error;
        if (!m_video.start(error)) return m_status.fail(error, 1);
        if (m_options.script && !loadPerformanceScript(*m_options.script, m_script, error)) return m_status.fail(error);
        // The picture needs the application running, not its sound; the scope and the
        // spectrum read what the unit plays.
        AudioOutputTap().reset();
        AudioOutputTapSetEnabled(true);
        AudioSessionHostSetDevice(m_device);
        // Readings come from the script alone.
        UIAccelerometer::sharedAccelerometer()->setSource(nullptr);
        // Nothing plays: the application's log of the run stays off, and what was written is
        // the one line. --verbose shows it.
        if (!m_options.verbose) NSLogHostSetEnabled(false);
        m_status.set(0);
        return true;
    }

    int run(UIApplication* application) override
    {
        UIWindow* window = application ? application->keyWindow() : nullptr;
        if (!window) return m_status.fail("the application shows no window", 1), m_status.code();
        std::optional<TiltVector> reading;
        if (m_options.script) {
            if (!m_status.checkLayout(m_script, window, *m_options.script)) return m_status.code();
            PerformancePlayer player(window);
            SliceSchedule schedule = SliceSchedule::upTo(m_script, m_options.at.value_or(perf::kMaxTime), player);
            renderScheduled(schedule, *m_device);
            if (const auto& a = schedule.lastReading()) {
                // The tilt pad and the reading shown follow the script's tilt.
                reading = TiltVector{a->x, a->y, a->z};
                m_tilt.setTilt(a->x, a->y);
            }
        }
        // Played: what the drawing and the writing meet is said again.
        if (!m_options.quiet) NSLogHostSetEnabled(true);
        OverlayFacts facts;
        facts.tilt = &m_tilt;
        facts.reading = reading;
        facts.window = window;
        const HostOverlay overlay = hostOverlay(facts, m_pictures);
        return write(window, overlay);
    }

    int exitStatus() const override { return m_status.code(); }

private:
    int write(UIWindow* window, const HostOverlay& overlay)
    {
        std::vector<unsigned char> rgba;
        int w = 0, h = 0;
        std::string error, text;
        const std::string& out = *m_options.screenshot;
        // The screen's description instead of its picture, for the tests that hold the page to it.
        const bool description = out.size() > 5 && out.ends_with(".json");
        if (description ? !describeOffScreen(window, overlay, kScale, text, error)
                        : !drawOffScreen(window, overlay, kScale, rgba, w, h, error))
            return m_status.fail(error, 1), m_status.code();
        // A signal while the file is written (a FIFO waiting for its reader) leaves nothing
        // behind, and says so, whichever it is.
        stop_signals::install(m_options.program);
        {
            stop_signals::Output signalOutput(ReplacingFile::describe(out) + " was not written");
            if (description) {
                text += '\n';
                // To its target as the picture goes to its own.
                ReplacingFile file;
                if (!file.create(out, error, signalOutput.temporaryHandler()) ||
                    !file.write(text.data(), text.size(), error) || !file.commit(error))
                    return m_status.fail(error), m_status.code();
            } else if (!writePngFile(out, w, h, rgba.data(), error, signalOutput.temporaryHandler())) {
                return m_status.fail(error), m_status.code();
            }
        }
        if (description)
            std::fprintf(stderr, "%s: wrote %s\n", m_options.program.c_str(), NSLogEscaped(out, kLogPathBytes).c_str());
        else
            std::fprintf(stderr, "%s: wrote %s (%d x %d)\n", m_options.program.c_str(),
                         NSLogEscaped(out, kLogPathBytes).c_str(), w, h);
        return m_status.set(0);
    }

    HostOptions m_options;
    HostStatus m_status;
    SdlVideo m_video;
    PerformanceScript m_script;
    std::shared_ptr<OfflineDevice> m_device =
        std::make_shared<OfflineDevice>(std::make_unique<SilenceSource>(), std::make_unique<DiscardSink>());
    TiltPadSource m_tilt;  // what the screen says of the tilt, and its pad
    OutputPictures m_pictures;
};

}  // namespace

std::unique_ptr<UIApplicationHost> makeScreenshotHost(const HostOptions& options)
{
    return std::make_unique<ScreenshotHost>(options);
}
