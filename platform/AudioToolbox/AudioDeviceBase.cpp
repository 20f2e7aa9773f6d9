#include "offline_device.h"

#include <algorithm>
#include <csignal>
#include <cstring>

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

bool fieldMatches(UInt32 want, UInt32 have) { return want == OfflineFailure::kAny || want == have; }
}  // namespace

OfflineDevice::OfflineDevice(std::unique_ptr<SampleSource> source, std::unique_ptr<SampleSink> sink)
    : m_source(source ? std::move(source) : std::make_unique<SilenceSource>()),
      m_sink(std::move(sink)),
      m_buffers(4 * kBatchCapacity, 0),
      m_batchStatus(kBatchCapacity, noErr)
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
            slice.inputStatus = m_batchStatus[k];
            for (UInt32 c = 0; c < kAudioDeviceChannels; c++) {
                slice.input[c] = m_input[c] + offset;
                slice.output[c] = m_output[c] + offset;
            }
            if (m_gate.enter()) {
                m_renderer->renderSlice(slice);
                m_gate.leave();
            } else {
                std::memset(slice.output[0], 0, slice.frames * sizeof(SInt32));
                std::memset(slice.output[1], 0, slice.frames * sizeof(SInt32));
            }
            offset += slice.frames;
        }
        m_done.release();
    }
}

OSStatus OfflineDevice::inputStatus()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Rule& r : m_rules) {
        if (r.failure.operation != AudioOperation::UnitRender) continue;
        if (r.seen++ >= r.failure.after) return r.failure.status;
    }
    return m_inputAvailable ? noErr : kAudioUnitErr_NoConnection;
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
        m_batchSampleTime = (Float64)m_frames.load();
        for (UInt32 k = 0; k < m_batchSlices; k++) m_batchStatus[k] = inputStatus();
        m_request.release();
        meet(m_done, n <= kShortBatchFrames);
        if (m_sink && !m_sink->write(m_output[0], m_output[1], n)) ok = false;
        m_frames.fetch_add(n);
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

void OfflineDevice::failWith(const OfflineFailure& failure)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.push_back({failure, 0});
}

void OfflineDevice::clearFailures()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.clear();
}

std::vector<AudioCall> OfflineDevice::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void OfflineDevice::clearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

unsigned OfflineDevice::openCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openCount;
}

AudioDeviceFormat OfflineDevice::lastFormat() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format;
}

OSStatus OfflineDevice::statusFor(const AudioCall& call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    for (Rule& r : m_rules) {
        const OfflineFailure& f = r.failure;
        if (f.operation != call.operation || !fieldMatches(f.property, call.property) ||
            !fieldMatches(f.scope, call.scope) || !fieldMatches(f.element, call.element))
            continue;
        if (r.seen++ >= f.after) return f.status;
    }
    return noErr;
}

OSStatus OfflineDevice::open(const AudioDeviceFormat& format, AudioDeviceRenderer* renderer)
{
    if (m_open) return kAudioUnitErr_CannotDoInCurrentContext;  // another unit has it
    if (!renderer || format.sampleRate <= 0.0) return kAudio_ParamError;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openCount++;
        m_format = format;
    }
    m_renderer = renderer;
    m_open = true;
    return noErr;
}

OSStatus OfflineDevice::start()
{
    if (!m_open) return kAudioUnitErr_Uninitialized;
    m_gate.open();
    return noErr;
}

void OfflineDevice::stop() { m_gate.close(); }

void OfflineDevice::close()
{
    stop();
    m_renderer = nullptr;
    m_open = false;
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
