// Every RtAudio call of the program is in this file and the live device's others
// (live_device_choice.cpp, live_device_messages.cpp); JACK's stream is live_jack_stream.cpp.
#include "live_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <rtaudio/RtAudio.h>

#include <AudioToolbox/AudioSessionHost.h>
#include <AudioToolbox/AudioStatus.h>
#include <Foundation/NSLogText.h>

#include "edge_resampler.h"
#include "live_device_death.h"
#include "live_device_messages.h"
#include "live_jack_stream.h"

namespace {

constexpr unsigned kUnitRate = 44100;

// The PIPEWIRE_LATENCY this process set itself (empty: none, or the user's). Main thread.
std::string g_askedLatency;

// The periods a request may ask for: PipeWire's smallest quantum, and the longest period the
// JACK stream renders whole. PipeWire's JACK grants a client the frames it asked for, however
// many, and the buffers of a period of a billion frames take gigabytes.
constexpr double kMinLatencyFrames = 16, kMaxLatencyFrames = LiveJackStream::kMaxPeriodFrames;

// Whether a PIPEWIRE_LATENCY ("FRAMES/RATE") asks for a period the graph, at `graphRate`,
// runs as asked.
bool usableLatency(const std::string& s, unsigned graphRate)
{
    const auto slash = s.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == s.size()) return false;
    if (s.find_first_not_of("0123456789/") != std::string::npos || s.find('/', slash + 1) != std::string::npos)
        return false;
    if (slash > 9 || s.size() - slash - 1 > 9) return false;  // the numbers fit, no wrap-around
    const double frames = std::stod(s.substr(0, slash)), rate = std::stod(s.substr(slash + 1));
    if (rate <= 0) return false;
    const double atGraph = frames * graphRate / rate;
    return atGraph >= kMinLatencyFrames && atGraph <= kMaxLatencyFrames;
}

int rtCallback(void* out, void* in, unsigned int frames, double, RtAudioStreamStatus status, void* self)
{
    return static_cast<LiveDevice*>(self)->onAudio(static_cast<float*>(out), static_cast<const float*>(in),
                                                   frames, status != 0);
}

}  // namespace

LiveDevice::LiveDevice(std::optional<std::string> deviceName, LiveDeviceOptions options)
    : m_deviceName(std::move(deviceName)), m_options(std::move(options)), m_meter(m_options.measureRenderThread)
{
    addOwnClientName(m_options.clientName);
}

LiveDevice::~LiveDevice() { closeStream(); }

// PipeWire's JACK gives its clients the graph's quantum (1024 frames by default) unless the
// node asks for a latency before it opens: ask for the unit's slice, unless the user chose. A
// JACK server of its own keeps its period and ignores this. The request is put at the graph's
// rate (48000 Hz until a server has said) and as a power of two, which is what the graph will
// run (any other it runs, the stream follows). Before the first JACK client opens, on the
// thread that may change the environment.
void LiveDevice::askForLatency(const AudioDeviceFormat& format, unsigned serverRate)
{
    const unsigned graphRate = serverRate ? serverRate : 48000;
    const char* userLatency = std::getenv("PIPEWIRE_LATENCY");
    // The user's own is judged once the server has said its rate.
    if (serverRate && userLatency && userLatency != g_askedLatency && !usableLatency(userLatency, graphRate)) {
        liveLog("LiveDevice: PIPEWIRE_LATENCY " + NSLogQuoted(userLatency) +
                " asks for no period tonkel can play (FRAMES/RATE, " + std::to_string((int)kMinLatencyFrames) +
                " to " + std::to_string((int)kMaxLatencyFrames) + " frames at the graph's " +
                std::to_string(graphRate) + " Hz); it asks for its own instead");
        unsetenv("PIPEWIRE_LATENCY");
    }
    if (std::getenv("PIPEWIRE_LATENCY")) return;
    const double frames = (double)format.sliceFrames * graphRate / format.sampleRate;
    unsigned quantum = 16;
    while (quantum < 8192 && (double)quantum * 1.5 <= frames) quantum *= 2;
    const std::string latency = std::to_string(quantum) + "/" + std::to_string(graphRate);
    setenv("PIPEWIRE_LATENCY", latency.c_str(), 0);
    g_askedLatency = latency;
}

OSStatus LiveDevice::openStream(const AudioDeviceFormat& format, std::string& error)
{
    if (m_left) {
        error = "the run is ending";
        return kAudioServicesNoHardwareError;
    }
    Choice c;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        c = *m_choice;
    }
    RtAudio::StreamParameters outParams;
    outParams.deviceId = c.outputId;
    outParams.nChannels = c.outputChannels;
    RtAudio::StreamParameters inParams;
    inParams.deviceId = c.inputId;
    inParams.nChannels = c.inputChannels;
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME;
    if (!m_options.connectPorts) options.flags |= RTAUDIO_JACK_DONT_CONNECT;
    options.streamName = m_options.clientName;

    const bool jack = (RtAudio::Api)c.api == RtAudio::UNIX_JACK;
    // (Once expect() has settled the environment, a thread of the window's start opens this:
    // the environment is not changed there, beside a main thread that reads it.)
    if (jack && !m_environmentSettled) askForLatency(format, c.preferredRate);
    if (jack) return openJackStream(c, format, error);

    // The unit's rate first; then the hardware's own, resampled here.
    std::vector<unsigned> rates{(unsigned)format.sampleRate};
    if (c.preferredRate && c.preferredRate != rates[0]) rates.push_back(c.preferredRate);
    if (std::find(rates.begin(), rates.end(), 48000u) == rates.end()) rates.push_back(48000);
    for (unsigned rate : rates) {
        try {
            auto audio = std::make_unique<RtAudio>((RtAudio::Api)c.api);
            quieten(*audio);
            unsigned period = std::max(1u, (unsigned)((double)format.sliceFrames * rate / format.sampleRate + 0.5));
            audio->openStream(&outParams, c.inputChannels ? &inParams : nullptr, RTAUDIO_FLOAT32, rate, &period,
                              &rtCallback, this, &options, &onLibraryError);
            std::unique_ptr<EdgeResampler> resampler;
            const unsigned actualRate = audio->getStreamSampleRate();
            if (actualRate != (unsigned)format.sampleRate) {
                resampler = EdgeResampler::create(format.sampleRate, actualRate, format.sliceFrames, error);
                if (!resampler) {
                    audio->closeStream();
                    continue;
                }
            }
            m_period.setStream(c.outputChannels, c.inputChannels, period, std::move(resampler));
            m_audio = std::move(audio);
            m_streamRate = actualRate;
            m_periodFrames = period;
            m_format = format;
            return noErr;
        } catch (const RtAudioError& e) {
            error = e.getMessage();
        }
    }
    return kAudioServicesNoHardwareError;
}

OSStatus LiveDevice::openJackStream(const Choice& c, const AudioDeviceFormat& format, std::string& error)
{
    LiveJackStream::Ends ends;
    ends.clientName = m_options.clientName;
    ends.output = c.name;
    ends.outChannels = c.outputChannels;
    ends.input = c.inputName;
    ends.inChannels = c.inputChannels;
    ends.connect = m_options.connectPorts;
    std::unique_ptr<LiveJackStream> stream = LiveJackStream::open(ends, &LiveDevice::onJackPeriod, this, error);
    if (!stream) return kAudioServicesNoHardwareError;
    const unsigned rate = stream->sampleRate();
    std::unique_ptr<EdgeResampler> resampler;
    if (rate != (unsigned)format.sampleRate) {
        resampler = EdgeResampler::create(format.sampleRate, rate, format.sliceFrames, error);
        if (!resampler) return kAudioServicesNoHardwareError;
    }
    // Sized for the longest period a server runs: the period may change while it plays.
    m_period.setStream(c.outputChannels, c.inputChannels, LiveJackStream::kMaxPeriodFrames, std::move(resampler));
    const unsigned period = stream->periodFrames();
    m_jack = std::move(stream);
    m_streamRate = rate;
    m_periodFrames = period;
    // What the server granted, beside what was asked (by us or by the user).
    const char* asked = std::getenv("PIPEWIRE_LATENCY");
    char line[200];
    std::snprintf(line, sizeof line, "LiveDevice: JACK runs %u-frame periods at %u Hz (%.1f ms); asked for %s%s", period,
                  rate, 1000.0 * period / rate, asked ? NSLogEscaped(asked).c_str() : "nothing",
                  asked && g_askedLatency != asked ? " (PIPEWIRE_LATENCY as set)" : "");
    liveLog(line);
    m_format = format;
    return noErr;
}

void LiveDevice::onJackPeriod(void* self, float* const out[2], const float* const in[2], unsigned frames, bool xrun)
{
    static_cast<LiveDevice*>(self)->m_period.renderChannels(out, in, frames, xrun);
}

OSStatus LiveDevice::prepare(const AudioDeviceFormat& format)
{
    m_wanted = format;
    // A stream still running from the unit before, for the same format, carries on.
    const bool reuse = hasStream() && !m_dead.load() && m_format.sampleRate == format.sampleRate &&
                       m_format.sliceFrames == format.sliceFrames;
    if (!reuse) {
        closeStream();
        std::string error;
        bool chosen;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            chosen = m_choice.has_value();
        }
        OSStatus s = kAudioServicesNoHardwareError;
        if ((chosen || choose(error)) && (s = openStream(format, error)) == noErr && !startStream(error))
            s = kAudioServicesNoHardwareError;
        if (s != noErr) {
            sayLibraryError();
            if (!m_saidNoDevice) liveLog("LiveDevice: no audio device to play on (" + error + "); no sound");
            m_saidNoDevice = true;
            noteSilence(liveNowNs());
            return s;
        }
        m_saidNoDevice = false;
        m_fallBack = true;
    }
    m_silentSinceNs.store(0);
    return noErr;
}

void LiveDevice::expect(const AudioDeviceFormat& format)
{
    m_wanted = format;
    askForLatency(format, 0);
    m_environmentSettled = true;
}

bool LiveDevice::openAhead(std::string& error)
{
    if (!ready(error)) return false;
    // A stream that does not open now is no failure yet: the unit's own open tries again, and
    // says why.
    std::string why;
    if (openStream(m_wanted, why) == noErr && startStream(why)) {
        m_saidNoDevice = false;
        m_fallBack = true;
    }
    forgetLibraryError();
    return true;
}

bool LiveDevice::startStream(std::string& error)
{
    m_dead.store(false);
    m_meter.forgetLastCallback();
    if (m_jack) {
        if (!m_jack->start(error)) {
            closeStream();
            return false;
        }
        m_watching.store(true);
        m_watcher = std::thread([this] { watch(); });
        return true;
    }
    try {
        m_audio->startStream();
    } catch (const RtAudioError& e) {
        error = e.getMessage();
        closeStream();
        return false;
    }
    // With an error callback, RtAudio reports a start that failed there (JACK's activation can
    // time out, or the server go away meanwhile) and returns as if it had started. Such a stream
    // never runs, and nobody else would close it: it is closed here, as a failed start.
    if (!m_audio->isStreamRunning()) {
        error = "the audio stream did not start";
        closeStream();
        return false;
    }
    m_watching.store(true);
    m_watcher = std::thread([this] { watch(); });
    return true;
}

void LiveDevice::noteSilence(UInt64 sinceNs)
{
    UInt64 none = 0;
    m_silentSinceNs.compare_exchange_strong(none, sinceNs ? sinceNs : liveNowNs());
}

bool LiveDevice::silentSince(std::chrono::steady_clock::time_point& since) const
{
    const UInt64 ns = m_silentSinceNs.load();
    if (ns == 0) return false;
    // The same monotonic clock as steady_clock's, in the render thread's units.
    const UInt64 now = liveNowNs();
    const auto ago = std::chrono::nanoseconds(now - std::min(ns, now));
    since = std::chrono::steady_clock::now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(ago);
    return true;
}

bool LiveDevice::lastPeriod(std::chrono::steady_clock::time_point& start, double& seconds) const
{
    const UInt64 ns = m_meter.lastCallbackNs();
    const unsigned period = m_periodFrames.load();
    if (ns == 0 || m_streamRate == 0 || period == 0 || m_silentSinceNs.load() != 0) return false;
    const UInt64 now = liveNowNs();
    start = std::chrono::steady_clock::now() - std::chrono::nanoseconds(now - std::min(ns, now));
    seconds = (double)period / m_streamRate;
    return true;
}

void LiveDevice::leave()
{
    m_left = true;
    closeStream();
}

void LiveDevice::lookForDevice()
{
    if (m_left || hasStream() || isOpen() || m_wanted.sampleRate <= 0.0 || m_silentSinceNs.load() == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastLook < kLookInterval) return;
    m_lastLook = now;
    // Found and opened here, quietly: a failure only means not yet. The stream plays silence
    // until the rebuilt unit takes it over.
    std::string error;
    if (!choose(error) || openStream(m_wanted, error) != noErr || !startStream(error)) {
        forgetLibraryError();
        return;
    }
    const std::string name = routeName();
    liveLog("LiveDevice: an audio device is there again; the route changes to " + NSLogQuoted(name));
    m_saidNoDevice = false;
    AudioSessionHostRouteChanged(name.c_str());
}

// The stream keeps running (playing silence) while no unit renders. A stream that died is let
// go once its unit is; a live one waits for the next unit.
void LiveDevice::released()
{
    if (m_dead.load()) closeStream();
}

void LiveDevice::closeStream()
{
    stop();
    m_watching.store(false);
    if (m_watcher.joinable()) m_watcher.join();
    if (m_jack) {
        // A client whose server went away is never touched again (libjack would crash on it),
        // nor freed: JACK's threads may still hold it. So is one that stopped being called
        // without a word from the server: a new client plays on instead.
        if (m_jack->serverGone() || m_dead.load()) abandonDeadJackStream(m_jack);
        else m_jack->stop();
        m_jack.reset();
    }
    if (m_audio) {
        try {
            // Abort rather than stop: draining the last period is of no use here, and JACK's
            // stop waits on a condition without holding its mutex.
            if (m_audio->isStreamOpen()) {
                if (m_audio->isStreamRunning()) m_audio->abortStream();
                m_audio->closeStream();
            }
        } catch (const RtAudioError&) {
        }
        m_audio.reset();
    }
    m_period.dropResampler();
}

std::string LiveDevice::routeName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_choice ? m_choice->name : std::string();
}

bool LiveDevice::inputAvailable() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_choice && m_choice->inputChannels > 0;
}

Float64 LiveDevice::hardwareSampleRate() const
{
    if (hasStream()) return m_streamRate;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_choice && m_choice->preferredRate ? m_choice->preferredRate : kUnitRate;
}

