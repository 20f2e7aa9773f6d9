#include "offline_device.h"

#include <algorithm>
#include <csignal>

#include <pthread.h>
#include <unistd.h>

#include <AudioToolbox/AudioStatus.h>

#include "sound_file_sink.h"
#include "sound_file_source.h"

namespace {
// The two threads meet once per request. When the host asks for short batches (its events are
// dense), each wait is a few microseconds, far shorter than a sleep and a wake-up, so the
// waiter spins a little first; a long batch is worth sleeping through.
constexpr UInt32 kShortBatchFrames = 2048;

void meet(std::binary_semaphore& semaphore, bool shortWait)
{
    for (int i = 0; shortWait && i < 1000; i++) {
        if (semaphore.try_acquire()) return;
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
    semaphore.acquire();
}
}  // namespace

OfflineDevice::OfflineDevice(std::unique_ptr<SampleSource> source, std::unique_ptr<SampleSink> sink)
    : m_source(source ? std::move(source) : std::make_unique<SilenceSource>()),
      m_sink(std::move(sink)),
      m_buffers(4 * kBatchCapacity, 0)
{
    SInt32* b = m_buffers.data();
    m_input[0] = b;
    m_input[1] = b + kBatchCapacity;
    m_output[0] = b + 2 * kBatchCapacity;
    m_output[1] = b + 3 * kBatchCapacity;
    m_thread = std::thread([this] {
        // Signals go to the host's thread, whose blocking writes they are meant to interrupt.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        renderLoop();
    });
}

std::shared_ptr<OfflineDevice> OfflineDevice::withFiles(const std::optional<std::string>& inputPath,
                                                        const std::string& outputPath, std::string& error)
{
    std::unique_ptr<SampleSource> source;
    if (inputPath) {
        source = SoundFileSource::open(*inputPath, error);
        if (!source) return nullptr;
    }
    auto sink = SoundFileSink::create(outputPath, error);
    if (!sink) return nullptr;
    return std::make_shared<OfflineDevice>(std::move(source), std::move(sink));
}

std::shared_ptr<OfflineDevice> OfflineDevice::withFiles(const std::optional<std::string>& inputPath,
                                                        int outputFd, const SoundFileSink::Options& output,
                                                        std::string& error)
{
    std::unique_ptr<SampleSource> source;
    if (inputPath) {
        source = SoundFileSource::open(*inputPath, error);
        if (!source) {
            ::close(outputFd);
            return nullptr;
        }
    }
    auto sink = SoundFileSink::create(outputFd, output, error);
    if (!sink) return nullptr;
    return std::make_shared<OfflineDevice>(std::move(source), std::move(sink));
}

OfflineDevice::~OfflineDevice()
{
    m_quit.store(true);
    m_request.release();
    m_thread.join();
}

void OfflineDevice::renderLoop()
{
    bool lastWasShort = false;  // the host that asked for a short batch is soon back for another
    for (;;) {
        meet(m_request, lastWasShort);
        if (m_quit.load()) return;
        lastWasShort = m_batchFrames <= kShortBatchFrames;
        // One request carries a batch of consecutive slices, so that the host's thread and this
        // one meet once per batch rather than once per slice.
        UInt32 offset = 0;
        for (UInt32 k = 0; k < m_batchSlices; k++) {
            AudioDeviceSlice& slice = m_slice;
            slice.frames = std::min(m_batchSliceFrames, m_batchFrames - offset);
            slice.sampleTime = m_batchSampleTime + offset;
            slice.inputStatus = m_batchInputStatus;
            for (UInt32 c = 0; c < kAudioDeviceChannels; c++) {
                slice.input[c] = m_input[c] + offset;
                slice.output[c] = m_output[c] + offset;
            }
            renderGated(slice);
            offset += slice.frames;
        }
        m_done.release();
    }
}

bool OfflineDevice::renderNext(UInt64 frames, UInt32 sliceFrames)
{
    sliceFrames = std::clamp<UInt32>(sliceFrames, 1, kAudioDeviceMaxSliceFrames);
    // A batch is a whole number of slices that fits the device's buffers.
    const UInt32 batchLimit = kBatchCapacity / sliceFrames * sliceFrames;
    bool ok = true;
    while (frames > 0) {
        const auto n = static_cast<UInt32>(std::min<UInt64>(frames, batchLimit));
        m_source->read(m_input[0], m_input[1], n);
        m_batchFrames = n;
        m_batchSliceFrames = sliceFrames;
        m_batchSlices = (n + sliceFrames - 1) / sliceFrames;
        m_batchSampleTime = clock();
        m_batchInputStatus = inputAvailable() ? noErr : kAudioUnitErr_NoConnection;
        if (isStarted()) {
            m_request.release();
            meet(m_done, n <= kShortBatchFrames);
        } else {
            // Stopped (start and stop come from this thread): the render thread would only
            // write silence, and a meeting per batch costs two wake-ups, which on a loaded
            // machine take far longer than the batch itself.
            for (UInt32 c = 0; c < kAudioDeviceChannels; c++) std::fill_n(m_output[c], n, 0);
        }
        if (m_sink && !m_sink->write(m_output[0], m_output[1], n)) ok = false;
        advanceClock(n);
        frames -= n;
    }
    return ok;
}

bool OfflineDevice::finish() { return m_sink ? m_sink->finish() : true; }

void OfflineDevice::setRouteName(std::string name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_route = std::move(name);
}

void OfflineDevice::setInputAvailable(bool available)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputAvailable = available;
}

void OfflineDevice::setHardwareSampleRate(Float64 rate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hardwareRate = rate;
}

std::string OfflineDevice::routeName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_route;
}

bool OfflineDevice::inputAvailable() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inputAvailable;
}

Float64 OfflineDevice::hardwareSampleRate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hardwareRate;
}
