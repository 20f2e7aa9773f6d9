// A device around any other that lets a test choose the outcome of platform operations: it
// keeps every operation the session and the unit asked about, fails the ones chosen (the input
// pull too, slice by slice), and counts the opens. Everything else goes to the device inside.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <AudioToolbox/AudioDevice.h>

// A chosen outcome for matching platform operations: every matching call after the first
// `after` ones returns `status`. kAny in a field matches every value.
struct OfflineFailure {
    static constexpr UInt32 kAny = 0xFFFFFFFF;
    AudioOperation operation;
    OSStatus status;
    UInt32 property = kAny;
    UInt32 scope = kAny;
    UInt32 element = kAny;
    UInt32 after = 0;
};

class FaultInjectingDevice final : public AudioDevice, private AudioDeviceRenderer {
public:
    explicit FaultInjectingDevice(std::shared_ptr<AudioDevice> inner) : m_inner(std::move(inner)) {}

    AudioDevice& inner() const { return *m_inner; }

    void failWith(const OfflineFailure& failure)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rules.push_back({failure, 0});
    }
    void clearFailures()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rules.clear();
    }
    // Every operation the device was asked about, in order (the input pull excepted).
    std::vector<AudioCall> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void clearCalls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }
    // How many times a unit opened the device, and with what.
    unsigned openCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_openCount;
    }
    AudioDeviceFormat lastFormat() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_format;
    }

    OSStatus statusFor(const AudioCall& call) override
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
        return m_inner->statusFor(call);
    }

    // The device inside renders through this one, which decides each slice's input pull.
    OSStatus open(const AudioDeviceFormat& format, AudioDeviceRenderer* renderer) override
    {
        if (m_renderer) return m_inner->open(format, renderer);  // refused, as another unit has it
        const OSStatus s = m_inner->open(format, renderer ? this : nullptr);
        if (s != noErr) return s;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_openCount++;
            m_format = format;
        }
        m_renderer = renderer;
        return noErr;
    }
    OSStatus start() override { return m_inner->start(); }
    void stop() override { m_inner->stop(); }
    void close() override
    {
        m_inner->close();
        m_renderer = nullptr;
    }
    std::string routeName() const override { return m_inner->routeName(); }
    bool inputAvailable() const override { return m_inner->inputAvailable(); }
    Float64 hardwareSampleRate() const override { return m_inner->hardwareSampleRate(); }
    UInt64 framesRendered() const override { return m_inner->framesRendered(); }

private:
    struct Rule {
        OfflineFailure failure;
        UInt32 seen = 0;
    };
    static bool fieldMatches(UInt32 want, UInt32 have) { return want == OfflineFailure::kAny || want == have; }

    // The render thread; takes the rules' lock, which a test device may.
    void renderSlice(AudioDeviceSlice& slice) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (Rule& r : m_rules) {
                if (r.failure.operation != AudioOperation::UnitRender) continue;
                if (r.seen++ >= r.failure.after) {
                    slice.inputStatus = r.failure.status;
                    break;
                }
            }
        }
        m_renderer->renderSlice(slice);
    }

    std::shared_ptr<AudioDevice> m_inner;
    AudioDeviceRenderer* m_renderer = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Rule> m_rules;
    std::vector<AudioCall> m_calls;
    unsigned m_openCount = 0;
    AudioDeviceFormat m_format{44100.0, 0};
};
