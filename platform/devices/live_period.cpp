// Every RtAudio call of the program is in this file.
#include "live_device.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <streambuf>
#include <iostream>

#include <unistd.h>

#include <sys/resource.h>

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtaudio/RtAudio.h>

#include <AudioToolbox/AudioSessionHost.h>
#include <AudioToolbox/AudioStatus.h>
#include <Foundation/Foundation.h>

#include "edge_resampler.h"
#include <AudioToolbox/AudioFixedPoint.h>

namespace {

constexpr unsigned kUnitRate = 44100;
// A stream whose callback has not run for this long is taken for dead.
constexpr auto kSilenceForDeath = std::chrono::milliseconds(1500);
constexpr auto kWatchInterval = std::chrono::milliseconds(50);
// The longest a death notice waits for RtAudio to let go of a dead JACK client.
constexpr auto kCloseWait = std::chrono::seconds(3);

// Callback-safe clock (a vDSO call, no lock).
UInt64 nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (UInt64)ts.tv_sec * 1000000000ull + (UInt64)ts.tv_nsec;
}

// The calling thread's CPU time: a system call, but no lock and no allocation.
UInt64 threadCpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (UInt64)ts.tv_sec * 1000000000ull + (UInt64)ts.tv_nsec;
}

// Minor and major page faults of the calling thread so far (0 if they cannot be read): a
// system call, no lock.
UInt64 threadFaults()
{
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return (UInt64)usage.ru_minflt + (UInt64)usage.ru_majflt;
}

// Histogram bucket of a callback's time: 0 under 1 us, then one per power of two.
unsigned cycleBucket(UInt64 ns)
{
    const unsigned b = (unsigned)std::bit_width(ns / 1000);
    return std::min(b, LiveDeviceStats::kBuckets - 1);
}

bool g_libraryMessagesHidden = false;
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}
void printJack(const char* message) { std::fprintf(stderr, "%s\n", message); }

// Every RtAudio object, once made: its own warnings off (the device says itself what it found),
// and JACK's errors as asked, since RtAudio's JACK back end silences them whenever it is made.
void quieten(RtAudio& audio)
{
    jack_set_error_function(g_libraryMessagesHidden ? quietJack : printJack);
    audio.showWarnings(false);
}

// The PIPEWIRE_LATENCY this process set itself (empty: none, or the user's). Main thread.
std::string g_askedLatency;

void log(const std::string& line)
{
    NSString* format = NSString::alloc()->initWithCString("%s");
    NSLog(format, line.c_str());
    format->release();
}

// RtAudio's own lines on std::cerr (a JACK server that shuts the client down is told there,
// not through the error callback): dropped, with the blank lines around them, unless asked
// for; the device says itself what happened. Any other text goes on to standard error.
class LibraryLineFilter final : public std::streambuf {
protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        std::lock_guard<std::mutex> lock(m_mutex);
        put(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::streamsize i = 0; i < n; i++) put(s[i]);
        return n;
    }

private:
    void put(char c)
    {
        m_line += c;
        if (c != '\n') return;
        if (m_line != "\n" && m_line.rfind("RtApi", 0) != 0) {
            const char* p = m_line.data();
            std::size_t left = m_line.size();
            while (left > 0) {
                const ssize_t w = ::write(STDERR_FILENO, p, left);
                if (w <= 0) break;
                p += w;
                left -= static_cast<std::size_t>(w);
            }
        }
        m_line.clear();
    }
    std::mutex m_mutex;
    std::string m_line;
};

// RtAudio's error callback. It may run on the render thread, and only when a stream fails:
// with --verbose the text is shown as it is; otherwise it is kept (the first one that comes,
// until it is said) for the device's own log line.
constexpr std::size_t kLibraryErrorBytes = 240;
char g_libraryError[kLibraryErrorBytes];
std::atomic<int> g_libraryErrorState{0};  // 0 empty, 1 being written, 2 to be said

void onLibraryError(RtAudioError::Type type, const std::string& text)
{
    if (!g_libraryMessagesHidden) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    int empty = 0;
    if (!g_libraryErrorState.compare_exchange_strong(empty, 1)) return;
    const std::size_t n = std::min(text.size(), kLibraryErrorBytes - 1);
    std::memcpy(g_libraryError, text.data(), n);
    g_libraryError[n] = 0;
    g_libraryErrorState.store(2);
}

// The library's error kept for the log, said once, in tonkel's words. Not callback-safe.
void sayLibraryError()
{
    if (g_libraryErrorState.load() != 2) return;
    log(std::string("LiveDevice: the sound library reports: ") + g_libraryError);
    g_libraryErrorState.store(0);
}

// The names under which tonkel's own JACK clients show as devices: every LiveDevice's client
// name, "tonkel" (any other tonkel on the server), and those with JACK's "-NN" added when the
// name was taken. Playing into them would play into a tonkel's own input.
std::mutex g_ownNamesMutex;
std::set<std::string> g_ownNames{"tonkel"};

bool isOwnClient(const std::string& device)
{
    std::lock_guard<std::mutex> lock(g_ownNamesMutex);
    if (g_ownNames.count(device)) return true;
    const auto dash = device.rfind('-');
    if (dash == std::string::npos || dash + 1 == device.size()) return false;
    for (std::size_t i = dash + 1; i < device.size(); i++)
        if (device[i] < '0' || device[i] > '9') return false;
    return g_ownNames.count(device.substr(0, dash)) > 0;
}

// What the user knows the sound systems as.
std::string apiTitle(RtAudio::Api api)
{
    switch (api) {
    case RtAudio::UNIX_JACK: return "JACK";
    case RtAudio::LINUX_PULSE: return "PulseAudio";
    case RtAudio::LINUX_ALSA: return "ALSA";
    default: return RtAudio::getApiDisplayName(api);
    }
}

// A lost server's client whose close has not ended yet (RtAudio closes it from a thread of its
// own): while it holds JACK's locks every other JACK call would wait on them, so JACK is left
// alone until it lets go. The object is never destroyed (see closeStream), so the pointer stays
// good.
std::atomic<RtAudio*> g_jackClosing{nullptr};

bool jackStillClosing()
{
    RtAudio* closing = g_jackClosing.load();
    if (!closing) return false;
    if (closing->isStreamOpen()) return true;
    g_jackClosing.compare_exchange_strong(closing, nullptr);
    return false;
}

std::vector<RtAudio::Api> apisToTry(const std::string& wanted)
{
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    std::vector<RtAudio::Api> order;
    for (RtAudio::Api api : {RtAudio::UNIX_JACK, RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
        if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) continue;
        if (api == RtAudio::UNIX_JACK && jackStillClosing()) continue;
        if (!wanted.empty() && RtAudio::getApiName(api) != wanted) continue;
        order.push_back(api);
    }
    return order;
}

void raiseMax(std::atomic<UInt64>& slot, UInt64 v)
{
    UInt64 old = slot.load(std::memory_order_relaxed);
    while (v > old && !slot.compare_exchange_weak(old, v, std::memory_order_relaxed)) {}
}

void lowerMin(std::atomic<UInt64>& slot, UInt64 v)
{
    UInt64 old = slot.load(std::memory_order_relaxed);
    while ((old == 0 || v < old) && !slot.compare_exchange_weak(old, v, std::memory_order_relaxed)) {}
}

int rtCallback(void* out, void* in, unsigned int frames, double, RtAudioStreamStatus status, void* self)
{
    return static_cast<LiveDevice*>(self)->onAudio(static_cast<float*>(out), static_cast<const float*>(in),
                                                   frames, status != 0);
}

}  // namespace

void LiveDevice::hideLibraryMessages()
{
    g_libraryMessagesHidden = true;
    // Never destroyed: std::cerr is flushed after every static object has gone.
    static auto* s_filter = new LibraryLineFilter;
    std::cerr.flush();
    std::cerr.rdbuf(s_filter);
    snd_lib_error_set_handler(quietAlsa);
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
}

LiveDevice::LiveDevice(std::optional<std::string> deviceName, LiveDeviceOptions options)
    : m_deviceName(std::move(deviceName)), m_options(std::move(options)),
      m_buffers(4 * kAudioDeviceMaxSliceFrames, 0), m_scratch(4 * kAudioDeviceMaxSliceFrames, 0.0f)
{
    std::lock_guard<std::mutex> lock(g_ownNamesMutex);
    g_ownNames.insert(m_options.clientName);
}

LiveDevice::~LiveDevice() { closeStream(); }

std::vector<std::string> LiveDevice::listDevices()
{
    std::vector<std::string> lines;
    for (RtAudio::Api api : apisToTry("")) {
        try {
            RtAudio audio(api);
            quieten(audio);
            const unsigned n = audio.getDeviceCount();
            for (unsigned i = 0; i < n; i++) {
                const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
                if (!info.probed || (api == RtAudio::UNIX_JACK && isOwnClient(info.name))) continue;
                lines.push_back(RtAudio::getApiName(api) + ": " + info.name + " (" +
                                std::to_string(info.inputChannels) + " in, " +
                                std::to_string(info.outputChannels) + " out)");
            }
        } catch (const RtAudioError&) {
            // An API whose server is not there has no devices.
        }
    }
    return lines;
}

bool LiveDevice::choose(std::string& error)
{
    std::vector<std::string> tried, there;  // for the message when none is found
    for (RtAudio::Api api : apisToTry(m_options.api)) {
        tried.push_back(apiTitle(api));
        try {
            RtAudio audio(api);
            quieten(audio);
            const unsigned n = audio.getDeviceCount();
            if (n == 0) continue;
            std::vector<RtAudio::DeviceInfo> infos;
            for (unsigned i = 0; i < n; i++) infos.push_back(audio.getDeviceInfo(i));
            // A device that can play, and is not one of tonkel's own clients.
            const auto playable = [&](unsigned i) {
                return infos[i].probed && infos[i].outputChannels > 0 &&
                       !(api == RtAudio::UNIX_JACK && isOwnClient(infos[i].name));
            };
            for (unsigned i = 0; i < n; i++)
                if (playable(i)) there.push_back(RtAudio::getApiName(api) + ": " + infos[i].name);
            std::optional<unsigned> out;
            if (m_deviceName) {
                for (unsigned i = 0; i < n && !out; i++)
                    if (playable(i) && infos[i].name == *m_deviceName) out = i;
                for (unsigned i = 0; i < n && !out; i++)
                    if (playable(i) && infos[i].name.find(*m_deviceName) != std::string::npos) out = i;
            } else {
                const unsigned def = audio.getDefaultOutputDevice();
                if (def < n && playable(def)) out = def;
                for (unsigned i = 0; i < n && !out; i++)
                    if (playable(i)) out = i;
            }
            if (!out) continue;
            Choice c;
            c.api = api;
            c.outputId = *out;
            c.outputChannels = std::min(2u, infos[*out].outputChannels);
            c.name = infos[*out].name;
            c.preferredRate = infos[*out].preferredSampleRate;
            // The microphone of the same device, else the default one.
            if (infos[*out].inputChannels > 0) {
                c.inputId = *out;
                c.inputChannels = std::min(2u, infos[*out].inputChannels);
            } else if (!m_deviceName) {
                const unsigned def = audio.getDefaultInputDevice();
                if (def < n && infos[def].probed && infos[def].inputChannels > 0) {
                    c.inputId = def;
                    c.inputChannels = std::min(2u, infos[def].inputChannels);
                }
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_choice = c;
            return true;
        } catch (const RtAudioError& e) {
            error = e.getMessage();
        }
    }
    // A device switched to while playing that is not there (gone, or never one to play on)
    // gives way to the default: better another device than silence.
    if (m_deviceName && m_fallBack && !there.empty()) {
        log("LiveDevice: no audio device called '" + *m_deviceName + "'; playing on the default one instead");
        m_deviceName.reset();
        return choose(error);
    }
    if (m_deviceName) {
        error = "no audio device called '" + *m_deviceName + "'";
        if (there.empty()) {
            error += " (there are none)";
        } else {
            error += "; the devices there are: ";
            for (std::size_t i = 0; i < there.size(); i++) error += (i ? ", " : "") + there[i];
        }
    } else if (error.empty() || there.empty()) {
        std::string apis;
        for (std::size_t i = 0; i < tried.size(); i++)
            apis += (i == 0 ? "" : i + 1 == tried.size() ? " and " : ", ") + tried[i];
        error = "no audio device found (tried " + (apis.empty() ? std::string("no sound system") : apis) +
                "); for sound, start a JACK or PipeWire server (tools/jack-dummy.sh starts a silent one)";
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_choice.reset();
    return false;
}

bool LiveDevice::ready(std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_choice) return true;
    }
    return choose(error);
}

void LiveDevice::selectDevice(std::optional<std::string> deviceName)
{
    m_deviceName = std::move(deviceName);
    m_fallBack = true;
    closeStream();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_choice.reset();
}

OSStatus LiveDevice::openStream(const AudioDeviceFormat& format, std::string& error)
{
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

    // PipeWire's JACK gives its clients the graph's quantum (1024 frames by default) unless
    // the node asks for a latency before it opens: ask for the unit's slice, unless the user
    // chose. A JACK server of its own keeps its period and ignores this. The request is put
    // at the graph's rate and as a power of two, which is what the graph will run: a client
    // told another size at opening sees its periods change under it, and RtAudio stops.
    const bool jack = (RtAudio::Api)c.api == RtAudio::UNIX_JACK;
    if (jack && !std::getenv("PIPEWIRE_LATENCY")) {
        const unsigned graphRate = c.preferredRate ? c.preferredRate : 48000;
        const double frames = (double)format.sliceFrames * graphRate / format.sampleRate;
        unsigned quantum = 16;
        while (quantum < 8192 && (double)quantum * 1.5 <= frames) quantum *= 2;
        const std::string latency = std::to_string(quantum) + "/" + std::to_string(graphRate);
        setenv("PIPEWIRE_LATENCY", latency.c_str(), 0);
        g_askedLatency = latency;
    }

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
            m_scratch.assign(4 * std::max(period, kAudioDeviceMaxSliceFrames), 0.0f);
            m_audio = std::move(audio);
            m_resampler = std::move(resampler);
            m_streamRate = actualRate;
            m_periodFrames = period;
            if (jack) {
                // What the server granted, beside what was asked (by us or by the user).
                const char* asked = std::getenv("PIPEWIRE_LATENCY");
                char line[200];
                std::snprintf(line, sizeof line, "LiveDevice: JACK runs %u-frame periods at %u Hz (%.1f ms); asked for %s%s",
                              period, actualRate, 1000.0 * period / actualRate, asked ? asked : "nothing",
                              asked && g_askedLatency != asked ? " (PIPEWIRE_LATENCY as set)" : "");
                log(line);
            }
            m_outChannels = c.outputChannels;
            m_inChannels = c.inputChannels;
            m_format = format;
            return noErr;
        } catch (const RtAudioError& e) {
            error = e.getMessage();
        }
    }
    return kAudioServicesNoHardwareError;
}

OSStatus LiveDevice::open(const AudioDeviceFormat& format, AudioDeviceRenderer* renderer)
{
    if (!renderer || format.sampleRate <= 0.0) return kAudio_ParamError;
    if (m_renderer) return kAudioUnitErr_CannotDoInCurrentContext;  // another unit has it
    m_wanted = format;
    // A stream still running from the unit before, for the same format, carries on.
    const bool reuse = m_audio && !m_dead.load() && m_format.sampleRate == format.sampleRate &&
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
            if (!m_saidNoDevice) log("LiveDevice: no audio device to play on (" + error + "); no sound");
            m_saidNoDevice = true;
            noteSilence(nowNs());
            return s;
        }
        m_saidNoDevice = false;
        m_fallBack = true;
    }
    m_silentSinceNs.store(0);
    m_renderer = renderer;
    return noErr;
}

bool LiveDevice::startStream(std::string& error)
{
    m_dead.store(false);
    m_lastCallbackNs.store(0);
    try {
        m_audio->startStream();
    } catch (const RtAudioError& e) {
        error = e.getMessage();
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
    m_silentSinceNs.compare_exchange_strong(none, sinceNs ? sinceNs : nowNs());
}

bool LiveDevice::silentSince(std::chrono::steady_clock::time_point& since) const
{
    const UInt64 ns = m_silentSinceNs.load();
    if (ns == 0) return false;
    // The same monotonic clock as steady_clock's, in the render thread's units.
    const UInt64 now = nowNs();
    const auto ago = std::chrono::nanoseconds(now - std::min(ns, now));
    since = std::chrono::steady_clock::now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(ago);
    return true;
}

void LiveDevice::lookForDevice()
{
    if (m_audio || m_renderer || m_wanted.sampleRate <= 0.0 || m_silentSinceNs.load() == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastLook < kLookInterval) return;
    m_lastLook = now;
    // Found and opened here, quietly: a failure only means not yet. The stream plays silence
    // until the rebuilt unit takes it over.
    std::string error;
    if (!choose(error) || openStream(m_wanted, error) != noErr || !startStream(error)) return;
    const std::string name = routeName();
    log("LiveDevice: an audio device is there again; the route changes to '" + name + "'");
    m_saidNoDevice = false;
    AudioSessionHostRouteChanged(name.c_str());
}

OSStatus LiveDevice::start()
{
    if (!m_renderer) return kAudioUnitErr_Uninitialized;
    m_gate.open();
    return noErr;
}

// The stream keeps running (playing silence) while no unit renders.
void LiveDevice::stop() { m_gate.close(); }

void LiveDevice::close()
{
    stop();
    m_renderer = nullptr;
    // A stream that died is let go now; a live one waits for the next unit.
    if (m_dead.load()) closeStream();
}

void LiveDevice::closeStream()
{
    m_gate.close();
    m_watching.store(false);
    if (m_watcher.joinable()) m_watcher.join();
    if (m_audio && m_dead.load() && m_audio->getCurrentApi() == RtAudio::UNIX_JACK) {
        // When the JACK server goes away, RtAudio closes the stream itself, from a thread of
        // its own that nobody can wait for: touching or destroying the object now would race
        // with it. A dead server's client is let go for good instead; it happens once per
        // server lost, and the object stays reachable, so it is not counted as a leak.
        // Never destroyed, not even at exit: its destructor would close the client after all.
        static auto* s_abandoned = new std::vector<std::unique_ptr<RtAudio>>;
        s_abandoned->push_back(std::move(m_audio));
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
    m_resampler.reset();
}

void LiveDevice::watch()
{
    auto lastSeen = std::chrono::steady_clock::now();
    UInt64 lastCount = m_callbacks.load();
    while (m_watching.load()) {
        std::this_thread::sleep_for(kWatchInterval);
        const UInt64 count = m_callbacks.load();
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
    noteSilence(m_lastCallbackNs.load());
    // When the JACK server goes away, RtAudio closes its client from a thread of its own, and
    // libjack deadlocks when another client opens meanwhile (the probe below): wait for the
    // close first. The stream object stays put while this thread runs.
    if (m_audio && m_audio->getCurrentApi() == RtAudio::UNIX_JACK) {
        const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
        while (m_audio->isStreamOpen() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Now and then that close takes much longer (a loaded machine), or never ends, and holds
        // locks every later JACK call waits on: JACK is then left alone, and other APIs tried,
        // until the close has ended.
        if (m_audio->isStreamOpen()) {
            g_jackClosing.store(m_audio.get());
            log("LiveDevice: JACK has not let go of the lost server's client yet; JACK waits until it has");
        }
    }
    sayLibraryError();
    std::string routeName;
    std::string error;
    if (choose(error)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        routeName = m_choice->name;
    }
    log("LiveDevice: the audio stream stopped; the route changes to '" + routeName + "'");
    AudioSessionHostRouteChanged(routeName.c_str());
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
    if (m_audio) return m_streamRate;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_choice && m_choice->preferredRate ? m_choice->preferredRate : kUnitRate;
}

LiveDeviceStats LiveDevice::stats() const
{
    LiveDeviceStats s;
    s.callbacks = m_callbacks.load();
    s.xruns = m_xruns.load();
    s.worstCycleNs = m_worstCycleNs.load();
    s.worstCycleCpuNs = m_worstCycleCpuNs.load();
    s.minPeriodNs = m_minPeriodNs.load();
    s.maxPeriodNs = m_maxPeriodNs.load();
    for (unsigned b = 0; b < LiveDeviceStats::kBuckets; b++) s.cycleHistogram[b] = m_cycleHistogram[b].load();
    s.faultingCycles = m_faultingCycles.load();
    s.worstCycleFaults = m_worstCycleFaults.load();
    return s;
}

void LiveDevice::resetStats()
{
    m_callbacks.store(0);
    for (auto& count : m_cycleHistogram) count.store(0);
    m_faultingCycles.store(0);
    m_worstCycleFaults.store(0);
    m_xruns.store(0);
    m_worstCycleNs.store(0);
    m_worstCycleCpuNs.store(0);
    m_minPeriodNs.store(0);
    m_maxPeriodNs.store(0);
}

void LiveDevice::renderPiece(float* const out[2], const float* const in[2], UInt32 frames)
{
    SInt32* inL = m_buffers.data();
    SInt32* inR = inL + kAudioDeviceMaxSliceFrames;
    SInt32* outL = inR + kAudioDeviceMaxSliceFrames;
    SInt32* outR = outL + kAudioDeviceMaxSliceFrames;
    AudioDeviceSlice slice{frames, (Float64)m_frames.load(std::memory_order_relaxed), {inL, inR},
                           noErr, {outL, outR}};
    if (in) {
        for (UInt32 i = 0; i < frames; i++) {
            inL[i] = fixed824::fromFloat(in[0][i]);
            inR[i] = fixed824::fromFloat(in[1][i]);
        }
    } else {
        slice.inputStatus = kAudioUnitErr_NoConnection;
    }
    if (m_gate.enter()) {
        m_renderer->renderSlice(slice);
        m_gate.leave();
    } else {
        std::memset(outL, 0, frames * sizeof(SInt32));
        std::memset(outR, 0, frames * sizeof(SInt32));
    }
    for (UInt32 i = 0; i < frames; i++) {
        out[0][i] = fixed824::toFloat(outL[i]);
        out[1][i] = fixed824::toFloat(outR[i]);
    }
    m_frames.fetch_add(frames, std::memory_order_relaxed);
}

int LiveDevice::onAudio(float* out, const float* in, unsigned frames, bool xrun)
{
    const UInt64 start = nowNs();
    const bool measure = m_options.measureRenderThread;
    const UInt64 startCpu = measure ? threadCpuNs() : 0;
    const UInt64 startFaults = measure ? threadFaults() : 0;
    const UInt64 last = m_lastCallbackNs.exchange(start, std::memory_order_relaxed);
    if (last) {
        lowerMin(m_minPeriodNs, start - last);
        raiseMax(m_maxPeriodNs, start - last);
    }
    if (xrun) m_xruns.fetch_add(1, std::memory_order_relaxed);

    // The stream's channels, one buffer each (a mono microphone feeds both sides).
    float* outCh[2] = {out, m_outChannels > 1 ? out + frames : m_scratch.data()};
    const float* inCh[2] = {in, in && m_inChannels > 1 ? in + frames : in};
    const bool haveInput = in && m_inChannels > 0;

    if (m_resampler) {
        m_resampler->process(haveInput ? inCh : nullptr, outCh, frames,
                             [](void* self, const float* const i[2], float* const o[2], unsigned n) {
                                 static_cast<LiveDevice*>(self)->renderPiece(o, i, n);
                             },
                             this);
    } else {
        for (unsigned done = 0; done < frames;) {
            const unsigned n = std::min(frames - done, kAudioDeviceMaxSliceFrames);
            float* o[2] = {outCh[0] + done, outCh[1] + done};
            const float* i[2] = {haveInput ? inCh[0] + done : nullptr, haveInput ? inCh[1] + done : nullptr};
            renderPiece(o, haveInput ? i : nullptr, n);
            done += n;
        }
    }
    m_callbacks.fetch_add(1, std::memory_order_relaxed);
    const UInt64 cycleNs = nowNs() - start;
    const UInt64 cycleCpuNs = measure ? threadCpuNs() - startCpu : 0;
    raiseMax(m_worstCycleNs, cycleNs);
    m_cycleHistogram[cycleBucket(cycleNs)].fetch_add(1, std::memory_order_relaxed);
    const UInt64 faults = measure ? threadFaults() - startFaults : 0;
    if (faults) m_faultingCycles.fetch_add(1, std::memory_order_relaxed);
    // Only the render thread raises the worst CPU time, so the fault count beside it matches.
    if (cycleCpuNs > m_worstCycleCpuNs.load(std::memory_order_relaxed)) {
        m_worstCycleCpuNs.store(cycleCpuNs, std::memory_order_relaxed);
        m_worstCycleFaults.store(faults, std::memory_order_relaxed);
    }
    return 0;
}
