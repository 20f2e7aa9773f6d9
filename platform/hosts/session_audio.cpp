#include "session_audio.h"

#include "devices/offline_device.h"
#include "window/window_audio.h"

bool SessionAudio::cycleOutput(std::string&, std::string& why)
{
    why = device() ? "the offline device has no other output" : "there is no audio device";
    return false;
}

namespace {

class LiveAudio final : public SessionAudio {
public:
    explicit LiveAudio(std::optional<std::string> name) : m_name(std::move(name)) {}
    bool open(std::string& why) override { return m_audio.openLive(m_name, why); }
    void openSoon(const AudioDeviceFormat& format) override { m_audio.startLive(m_name, format); }
    bool readyWithin(std::chrono::milliseconds limit) override { return m_audio.startedWithin(limit); }
    std::shared_ptr<AudioDevice> device() const override { return m_audio.device(); }
    std::string name() const override { return m_audio.name(); }
    void turn() override { m_audio.lookForDevice(); }
    bool silentSince(std::chrono::steady_clock::time_point& since) const override
    {
        return m_audio.silentSince(since);
    }
    bool lastPeriod(std::chrono::steady_clock::time_point& start, double& seconds) const override
    {
        return m_audio.lastPeriod(start, seconds);
    }
    bool cycleOutput(std::string& name, std::string& why) override { return m_audio.cycleOutput(name, why); }
    void leave() override { m_audio.leave(); }

private:
    std::optional<std::string> m_name;
    WindowAudio m_audio;
};

class OfflineAudio final : public SessionAudio {
public:
    explicit OfflineAudio(std::shared_ptr<OfflineDevice> device) : m_device(std::move(device)) {}
    bool open(std::string&) override { return true; }
    std::shared_ptr<AudioDevice> device() const override { return m_device; }
    std::string name() const override { return "offline"; }

private:
    std::shared_ptr<OfflineDevice> m_device;
};

}  // namespace

std::unique_ptr<SessionAudio> makeLiveAudio(const std::optional<std::string>& name)
{
    return std::make_unique<LiveAudio>(name);
}

std::unique_ptr<SessionAudio> makeOfflineAudio(std::shared_ptr<OfflineDevice> device)
{
    return std::make_unique<OfflineAudio>(std::move(device));
}
