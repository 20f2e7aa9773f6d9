// A device with no hardware and no clock of its own: it renders a slice only when its host
// asks (renderNext), on its own render thread, while the host waits. Input comes from a
// sample source, output goes to a sink; the same requests give the same samples every time.
// While no unit runs, it still advances and writes silence, so the output keeps the host's
// time. The host may set what the device reports.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <AudioToolbox/AudioDeviceBase.h>

#include "sample_sink.h"
#include "sample_source.h"
#include "sound_file_sink.h"

class OfflineDevice final : public AudioDeviceBase {
public:
    // Any thread.
    OfflineDevice(std::unique_ptr<SampleSource> source, std::unique_ptr<SampleSink> sink);
    // The microphone from inputPath (silence when absent), the output to a float WAV at
    // outputPath. Null, with the reason in `error`, when a file cannot be opened.
    static std::shared_ptr<OfflineDevice> withFiles(const std::optional<std::string>& inputPath,
                                                    const std::string& outputPath, std::string& error);
    // The same, the output written to `outputFd` (taken over, closed at finish).
    static std::shared_ptr<OfflineDevice> withFiles(const std::optional<std::string>& inputPath,
                                                    int outputFd, const SoundFileSink::Options& output,
                                                    std::string& error);
    ~OfflineDevice() override;
    OfflineDevice(const OfflineDevice&) = delete;
    OfflineDevice& operator=(const OfflineDevice&) = delete;

    // Renders the next `frames` frames (a count of 64 bits: a script's gap may pass 2^32) as
    // consecutive slices of `sliceFrames` (at most 4096) and returns once they are in the
    // sink; false when the sink failed. Several slices may go
    // to the render thread in one request: the output is the same as asking slice by slice, as
    // long as the host has nothing to do between them. The host's thread; blocks; not
    // callback-safe.
    bool renderNext(UInt64 frames, UInt32 sliceFrames = kAudioDeviceMaxSliceFrames);
    // Completes the sink (closes the file); false on failure. The host's thread.
    bool finish();
    SampleSink& sink() { return *m_sink; }

    // What the device reports. Main thread.
    void setRouteName(std::string name);
    void setInputAvailable(bool available);
    void setHardwareSampleRate(Float64 rate);

    std::string routeName() const override;
    bool inputAvailable() const override;
    Float64 hardwareSampleRate() const override;

private:
    void renderLoop();

    // Frames the buffers hold: the most one request to the render thread carries. Large, since
    // every request costs the two threads a meeting.
    static constexpr UInt32 kBatchCapacity = 32768;

    std::unique_ptr<SampleSource> m_source;
    std::unique_ptr<SampleSink> m_sink;
    std::vector<SInt32> m_buffers;  // in L, in R, out L, out R; kBatchCapacity frames each
    SInt32* m_input[kAudioDeviceChannels];
    SInt32* m_output[kAudioDeviceChannels];
    AudioDeviceSlice m_slice{};
    // The batch the render thread is asked for: written by the host's thread before the
    // request, read by the render thread after it (the semaphores order them).
    UInt32 m_batchFrames = 0;
    UInt32 m_batchSliceFrames = 0;
    UInt32 m_batchSlices = 0;
    Float64 m_batchSampleTime = 0;
    OSStatus m_batchInputStatus = noErr;

    mutable std::mutex m_mutex;  // the settings below; never taken on the render thread
    std::string m_route = "Speaker";
    bool m_inputAvailable = true;
    Float64 m_hardwareRate = 44100.0;

    std::atomic<bool> m_quit{false};
    std::binary_semaphore m_request{0};
    std::binary_semaphore m_done{0};
    std::thread m_thread;
};
