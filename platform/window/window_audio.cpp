#include "window_audio.h"

#include <cstdlib>

#include "devices/live_device.h"
#include "devices/offline_device.h"

std::string outputNameFromListing(const std::string& line)
{
    const auto colon = line.find(": ");
    const auto paren = line.rfind(" (");
    if (colon == std::string::npos || paren == std::string::npos || paren <= colon + 2) return {};
    const auto out = line.find(" out)", paren);
    const auto comma = line.find(", ", paren);
    if (out == std::string::npos || comma == std::string::npos || comma > out) return {};
    const std::string outputs = line.substr(comma + 2, out - comma - 2);
    if (std::atoi(outputs.c_str()) <= 0) return {};
    return line.substr(colon + 2, paren - colon - 2);
}

bool WindowAudio::openLive(const std::optional<std::string>& name, std::string& why)
{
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
    if (m_live) m_live->lookForDevice();
}

bool WindowAudio::silentSince(std::chrono::steady_clock::time_point& since) const
{
    return m_live && m_live->silentSince(since);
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
        for (const std::string& line : LiveDevice::listDevices()) {
            std::string n = outputNameFromListing(line);
            if (!n.empty()) m_outputs.push_back(n);
        }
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
