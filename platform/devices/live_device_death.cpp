#include "live_device_death.h"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <thread>
#include <vector>


#include <AudioToolbox/AudioSessionHost.h>
#include <Foundation/NSLogText.h>

#include "edge_resampler.h"
#include "live_device.h"
#include "live_device_messages.h"

namespace {

// A stream whose callback has not run for this long is taken for dead.
constexpr auto kSilenceForDeath = std::chrono::milliseconds(1500);
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

}  // namespace

void abandonDeadJackStream(std::unique_ptr<LiveJackStream>& stream)
{
    // It happens once per server lost, and the object stays reachable, so it is not counted as
    // a leak. Never destroyed, not even at exit.
    static auto* s_abandoned = new std::vector<std::unique_ptr<LiveJackStream>>;
    s_abandoned->push_back(std::move(stream));
}

void LiveDevice::watch()
{
    auto lastSeen = std::chrono::steady_clock::now();
    UInt64 lastCount = m_meter.callbacks();
    while (m_watching.load()) {
        std::this_thread::sleep_for(kWatchInterval);
        if (m_jack) {
            // A server that stops says so: no need to wait for the silence.
            if (m_jack->serverGone()) {
                noteDeath();
                return;
            }
            // JACK's period changed (jack_bufsize, PipeWire's quantum): the stream already
            // plays it; the log says so, and the device's period follows.
            followRate();
            const unsigned period = m_jack->periodFrames();
            if (period != m_periodFrames.load()) {
                m_periodFrames.store(period);
                char line[120];
                std::snprintf(line, sizeof line, "LiveDevice: JACK's period is now %u frames (%.1f ms)", period,
                              1000.0 * period / m_streamRate);
                liveLog(line);
            }
        }
        const UInt64 count = m_meter.callbacks();
        const auto now = std::chrono::steady_clock::now();
        if (count != lastCount) {
            lastCount = count;
            lastSeen = now;
        } else if (now - lastSeen > kSilenceForDeath) {
            noteDeath();
            return;
        }
    }
}

void LiveDevice::followRate()
{
    const unsigned rate = m_jack->sampleRate();
    if (rate == 0 || rate == m_streamRate.load()) return;
    // PipeWire told the rate of a PIPEWIRE_LATENCY at opening, and runs the graph's: the edge
    // converts to the rate that plays, so the voice keeps its pitch.
    std::unique_ptr<EdgeResampler> resampler;
    std::string error;
    if (rate != (unsigned)m_format.sampleRate) {
        resampler = EdgeResampler::create(m_format.sampleRate, rate, m_format.sliceFrames, error);
        if (!resampler) return;
    }
    m_period.changeRate(std::move(resampler));
    m_streamRate.store(rate);
    char line[120];
    std::snprintf(line, sizeof line, "LiveDevice: JACK's rate is now %u Hz", rate);
    liveLog(line);
}

void LiveDevice::noteDeath()
{
    m_dead.store(true);
    noteSilence(m_meter.lastCallbackNs());
    sayLibraryError();
    std::string routeName;
    std::string error;
    if (choose(error)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        routeName = m_choice->name;
    }
    liveLog("LiveDevice: the audio stream stopped; the route changes to " + NSLogQuoted(routeName));
    AudioSessionHostRouteChanged(routeName.c_str());
}
