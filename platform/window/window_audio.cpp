#include "window_audio.h"

#include "devices/live_device.h"
#include "devices/offline_device.h"

std::vector<std::string> outputNames(const std::vector<LiveDeviceInfo>& devices)
{
    std::vector<std::string> names;
    for (const LiveDeviceInfo& d : devices)
        if (d.outputs > 0 && !d.name.empty()) names.push_back(d.name);
    return names;
}

WindowAudio::~WindowAudio()
{
    if (m_starting.joinable()) m_starting.join();
}

void WindowAudio::startLive(const std::optional<std::string>& name, const AudioDeviceFormat& format)
{
    m_starter = std::make_shared<LiveDevice>(name);
    m_starter->expect(format);
    std::promise<void> done;
    m_startDone = done.get_future();
    m_starting = std::thread([this, done = std::move(done)]() mutable {
        m_started = m_starter->openAhead(m_startWhy);
        done.set_value();
    });
}

bool WindowAudio::startedWithin(std::chrono::milliseconds limit)
{
    return !m_startDone.valid() || m_startDone.wait_for(limit) == std::future_status::ready;
}

bool WindowAudio::openLive(const std::optional<std::string>& name, std::string& why)
{
    if (m_starting.joinable()) {
        m_starting.join();
        // A start that found no device still hands its device on: it looks for one again at
        // every turn, and a device that comes is a route change the application follows.
        m_live = m_starter;
        m_device = m_starter;
        m_awaiting = !m_started;
        if (!m_started) why = m_startWhy;
        return m_started;
    }
    auto live = std::make_shared<LiveDevice>(name);
    if (!live->ready(why)) return false;
    m_live = live;
    m_device = live;
    return true;
}

void WindowAudio::useOffline(std::shared_ptr<OfflineDevice> device)
{
    m_offline = std::move(device);
    m_device = m_offline;
}

std::string WindowAudio::name() const
{
    if (m_offline) return "offline";
    return m_device ? m_device->routeName() : std::string();
}

void WindowAudio::lookForDevice()
{
    if (!m_live) return;
    m_live->lookForDevice();
    std::chrono::steady_clock::time_point start;
    double seconds;
    if (m_awaiting && m_live->lastPeriod(start, seconds)) m_awaiting = false;
}

void WindowAudio::leave()
{
    if (m_starting.joinable()) m_starting.join();  // a start never taken up still plays
    if (m_device) m_device->stop();
    if (m_live) m_live->leave();
    else if (m_starter) m_starter->leave();
}

bool WindowAudio::silentSince(std::chrono::steady_clock::time_point& since) const
{
    // A device that never played has lost nothing: the start has said there is no sound.
    return m_live && !m_awaiting && m_live->silentSince(since);
}

bool WindowAudio::lastPeriod(std::chrono::steady_clock::time_point& start, double& seconds) const
{
    return m_live && m_live->lastPeriod(start, seconds);
}

bool WindowAudio::cycleOutput(std::string& name, std::string& why)
{
    if (!m_live) {
        why = m_offline ? "the offline device has no other output" : "there is no audio device";
        return false;
    }
    if (!m_listed) {
        m_listed = true;
        m_outputs = outputNames(LiveDevice::devices());
        const std::string current = m_live->routeName();
        for (std::size_t i = 0; i < m_outputs.size(); ++i)
            if (current.find(m_outputs[i]) != std::string::npos) m_current = i;
    }
    if (m_outputs.size() < 2) {
        why = m_outputs.empty() ? "no output devices are listed" : "there is only one output device";
        return false;
    }
    m_current = (m_current + 1) % m_outputs.size();
    name = m_outputs[m_current];
    m_live->selectDevice(name);
    return true;
}
