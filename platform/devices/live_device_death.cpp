#include "live_device_death.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <rtaudio/RtAudio.h>

#include <AudioToolbox/AudioSessionHost.h>
#include <Foundation/NSLogText.h>

#include "live_device.h"
#include "live_device_messages.h"

namespace {

// A stream whose callback has not run for this long is taken for dead.
constexpr auto kSilenceForDeath = std::chrono::milliseconds(1500);
constexpr auto kWatchInterval = std::chrono::milliseconds(50);
// The longest a death notice waits for RtAudio to let go of a dead JACK client.
constexpr auto kCloseWait = std::chrono::seconds(3);

// A lost server's client whose close has not ended yet (RtAudio closes it from a thread of its
// own): while it holds JACK's locks every other JACK call would wait on them, so JACK is left
// alone until it lets go. The object is never destroyed (see abandonDeadJackStream), so the
// pointer stays good.
std::atomic<RtAudio*> g_jackClosing{nullptr};

}  // namespace

bool jackStillClosing()
{
    RtAudio* closing = g_jackClosing.load();
    if (!closing) return false;
    if (closing->isStreamOpen()) return true;
    g_jackClosing.compare_exchange_strong(closing, nullptr);
    return false;
}

bool abandonDeadJackStream(std::unique_ptr<RtAudio>& audio)
{
    if (!audio || audio->getCurrentApi() != RtAudio::UNIX_JACK) return false;
    // When the JACK server goes away, RtAudio closes the stream itself, from a thread of
    // its own that nobody can wait for: touching or destroying the object now would race
    // with it. A dead server's client is let go for good instead; it happens once per
    // server lost, and the object stays reachable, so it is not counted as a leak.
    // Never destroyed, not even at exit: its destructor would close the client after all.
    static auto* s_abandoned = new std::vector<std::unique_ptr<RtAudio>>;
    s_abandoned->push_back(std::move(audio));
    return true;
}

void LiveDevice::watch()
{
    auto lastSeen = std::chrono::steady_clock::now();
    UInt64 lastCount = m_meter.callbacks();
    while (m_watching.load()) {
        std::this_thread::sleep_for(kWatchInterval);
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

void LiveDevice::noteDeath()
{
    m_dead.store(true);
    noteSilence(m_meter.lastCallbackNs());
    // When the JACK server goes away, RtAudio closes its client from a thread of its own, and
    // libjack deadlocks when another client opens meanwhile (the probe below): wait for the
    // close first. The stream object stays put while this thread runs. RtAudio closes only a
    // stream that was running; one it stopped after an error of its own stays open, with no
    // close under way to wait for.
    if (m_audio && m_audio->getCurrentApi() == RtAudio::UNIX_JACK && m_audio->isStreamRunning()) {
        const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
        while (m_audio->isStreamOpen() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Now and then that close takes much longer (a loaded machine), or never ends, and holds
        // locks every later JACK call waits on: JACK is then left alone, and other APIs tried,
        // until the close has ended.
        if (m_audio->isStreamOpen()) {
            g_jackClosing.store(m_audio.get());
            liveLog("LiveDevice: JACK has not let go of the lost server's client yet; JACK waits until it has");
        }
    }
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
