#include "headless_host.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <AudioToolbox/AudioSessionHost.h>
#include <UIKit/UIKit.h>

#include "devices/offline_device.h"
#include "devices/sound_file_sink.h"
#include "performance/host_status.h"
#include "performance/performance_player.h"
#include "performance/replacing_file.h"
#include "performance/script_file.h"
#include "performance/slice_schedule.h"
#include "offline_render.h"
#include "progress_bar.h"
#include "stop_signals.h"
#include "visuals/render_spectrogram.h"

namespace {

// At most this much between two checks for a stop request and two progress updates.
constexpr std::uint64_t kBatchFrames = 44100 / kSliceFrames * kSliceFrames;
// Renders shorter than this finish before a bar would be worth looking at.
constexpr std::uint64_t kProgressWorthShowing = 120 * 44100;

bool stopRequested() { return stop_signals::requested() != 0; }

class HeadlessHost final : public UIApplicationHost {
public:
    explicit HeadlessHost(const HostOptions& options) : m_options(options), m_status(options.program) {}

    bool prepare() override
    {
        m_started = std::chrono::steady_clock::now();
        stop_signals::install(m_options.program);
        const std::string& target = *m_options.out;
        const std::string unwritten = ReplacingFile::describe(target) + " was not written";
        m_signalOutput.emplace(unwritten);
        std::string error;
        if (!loadPerformanceScript(*m_options.script, m_script, error)) return fail(error);
        // The picture is written after the render; what can be known of its target now is
        // checked now (a folder, a missing folder, no permission), before the first sample.
        if (m_options.spectrogram && !ReplacingFile::check(*m_options.spectrogram, error)) return fail(error);
        // Registered as it comes to exist: a signal never leaves it behind.
        if (!m_output.create(target, error, m_signalOutput->temporaryHandler())) return fail(error);
        if (target == "-") {
            // The sound goes to the program's standard output alone: any other text that
            // would go there goes to the log.
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
        }
        if (!openDevice(error)) return fail(error);
        AudioSessionHostSetDevice(m_device);
        // Readings come from the script alone.
        UIAccelerometer::sharedAccelerometer()->setSource(nullptr);
        return true;
    }

    int run(UIApplication* application) override
    {
        UIWindow* window = application->keyWindow();
        if (!m_status.checkLayout(m_script, window, *m_options.script)) {
            m_output.discard();
            return m_status.code();
        }

        if (m_options.spectrogram)
            m_spectrogram = std::make_unique<RenderSpectrogram>(44100.0, m_script.endFrame());
        m_signalOutput->update(leftOfOutput(), m_output.temporaryPath());
        stop_signals::setOrderly(true, true);
        Outcome outcome = render(PerformancePlayer(window));
        if (outcome == Outcome::SinkFailed && stopRequested()) outcome = Outcome::Stopped;
        if (outcome == Outcome::Rendered && !m_device->finish())
            outcome = stopRequested() ? Outcome::Stopped : Outcome::SinkFailed;
        stop_signals::setOrderly(false);
        // A stop asked for while the last samples went out still stops.
        if (outcome == Outcome::Rendered && stopRequested()) outcome = Outcome::Stopped;
        switch (outcome) {
        case Outcome::Stopped: return stopped();
        case Outcome::SinkFailed: fail(writeError()); return m_status.code();
        case Outcome::Rendered: break;
        }
        const std::string complete = m_output.isDirect() ? "what went to " + m_output.describe() + " is complete"
                                                         : m_output.describe() + " is complete";
        std::string error;
        bool committed = false;
        {
            // Renamed in place, or not at all: no signal falls between the rename and the
            // forgetting of the temporary name. Held for that alone: what follows may block.
            stop_signals::Held held;
            committed = m_output.commit(error);
            if (committed)
                m_signalOutput->update(m_spectrogram ? complete + ", " + ReplacingFile::describe(*m_options.spectrogram) +
                                                           " was not written"
                                                     : complete);
        }
        if (!committed) {
            fail(error);
            return m_status.code();
        }
        // The one line that says what came of it, however quiet the log.
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        std::fprintf(stderr, "%s: wrote %s (%.2f s of sound) in %.2f s\n", m_options.program.c_str(),
                     m_output.describe().c_str(), static_cast<double>(m_script.endFrame()) / 44100.0, took);
        if (m_spectrogram && !writeSpectrogram(complete)) return m_status.code();
        return m_status.set(0);
    }

    int exitStatus() const override { return m_status.code(); }

private:
    bool openDevice(std::string& error)
    {
        SoundFileSink::Options sound;
        sound.frames = m_script.endFrame();
        sound.stopRequested = stopRequested;
        const int fd = fcntl(m_output.fd(), F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            error = "cannot write " + m_output.describe() + ": " + std::strerror(errno);
            return false;
        }
        m_device = OfflineDevice::withFiles(m_options.in, fd, sound, error);
        return m_device != nullptr;
    }

    int stopped()
    {
        const int signal = stop_signals::requested();
        const std::string what = leftOfOutput();
        m_output.discard();
        return m_status.set(stop_signals::sayEnded(m_options.program, signal, "; " + what));
    }

    // What a render stopped from now on leaves of the output, for the message.
    std::string leftOfOutput() const
    {
        return m_output.isDirect() ? "what went to " + m_output.describe() + " is incomplete"
                                   : m_output.describe() + " was not written";
    }

    using Outcome = OfflineOutcome;

    std::string writeError()
    {
        const std::string why = m_device->sink().error();
        return "cannot write " + m_output.describe() + (why.empty() ? "" : ": " + why);
    }

    Outcome render(PerformancePlayer player)
    {
        const std::uint64_t total = m_script.endFrame();
        ProgressBar progress("rendering " + m_output.target(), total,
                             m_options.quiet ? UINT64_MAX : kProgressWorthShowing);
        SliceSchedule schedule(m_script.events, total, player, kBatchFrames);
        return renderScheduled(schedule, *m_device, stopRequested, [&] {
            if (m_spectrogram) m_spectrogram->collect(m_device->framesRendered());
            progress.update(schedule.start());
        });
    }

    // After the sound file is in place: the picture of it, the script's events as ticks. A
    // picture that cannot be written leaves the sound, which is complete, where it is.
    bool writeSpectrogram(const std::string& complete)
    {
        std::vector<double> times;
        for (const auto& line : m_script.events)
            if (!std::holds_alternative<perf::End>(line.event.action)) times.push_back(line.event.time);
        const std::string& target = *m_options.spectrogram;
        const std::string unwritten = complete + ", " + ReplacingFile::describe(target) + " was not written";
        std::string error;
        const std::vector<std::uint8_t> png = m_spectrogram->png(times, TONKEL_FONT_PATH);
        ReplacingFile picture;
        if (png.empty()) {
            error = "cannot write " + ReplacingFile::describe(target) + ": the image cannot be encoded";
        } else if (picture.create(target, error, m_signalOutput->temporaryHandler())) {
            // No signal is held here: a FIFO nobody reads must not make the program deaf to them.
            if (picture.write(png.data(), png.size(), error)) {
                stop_signals::Held held;
                if (picture.commit(error)) {
                    m_signalOutput->update(complete + ", " + picture.describe() + " is complete");
                    return true;
                }
            }
        }
        picture.discard();
        m_signalOutput->update(unwritten);
        return m_status.fail(error + "; " + complete);
    }

    // Nothing is left of the output.
    bool fail(const std::string& message)
    {
        m_status.fail(message);
        m_output.discard();
        return false;
    }

    HostOptions m_options;
    PerformanceScript m_script;
    ReplacingFile m_output;
    std::optional<stop_signals::Output> m_signalOutput;  // what a signal leaves of it
    std::shared_ptr<OfflineDevice> m_device;
    std::unique_ptr<RenderSpectrogram> m_spectrogram;  // with --spectrogram
    HostStatus m_status;
    std::chrono::steady_clock::time_point m_started;
};

}  // namespace

std::unique_ptr<UIApplicationHost> makeHeadlessHost(const HostOptions& options)
{
    return std::make_unique<HeadlessHost>(options);
}
