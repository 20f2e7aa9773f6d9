#include "live_device_choice.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <set>

#include <rtaudio/RtAudio.h>

#include <Foundation/NSLogText.h>

#include "live_device.h"
#include "live_device_messages.h"
#include "live_jack_look.h"

namespace {

// Set once before any device is used; the source tree's until a host says otherwise.
std::string g_noDeviceAdvice = "for sound, start a JACK or PipeWire server (tools/jack-dummy.sh starts a silent one)";

const std::string& noDeviceAdvice() { return g_noDeviceAdvice; }

// The names under which tonkel's own JACK clients show as devices: every LiveDevice's client
// name, "tonkel" (any other tonkel on the server), and those with JACK's "-NN" added when the
// name was taken. Playing into them would play into a tonkel's own input.
std::mutex g_ownNamesMutex;
std::set<std::string> g_ownNames{"tonkel"};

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

// The APIs compiled in that may be tried, in order of preference; only `wanted` if named.
std::vector<RtAudio::Api> apisToTry(const std::string& wanted)
{
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    std::vector<RtAudio::Api> order;
    for (RtAudio::Api api : {RtAudio::UNIX_JACK, RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
        if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) continue;
        if (!wanted.empty() && RtAudio::getApiName(api) != wanted) continue;
        order.push_back(api);
    }
    return order;
}

// One API's devices, each listed once, with what its listing says of it: RtAudio's number for
// it and whether it is the default output and input. JACK's come from a look of our own (one
// client, within a deadline); its default is the first that plays, as RtAudio's is.
struct Listed {
    LiveDeviceInfo info;
    unsigned id = 0;
    unsigned preferredRate = 0;
    bool defaultOutput = false, defaultInput = false;
};

std::vector<Listed> listOn(RtAudio::Api api, std::string& error)
{
    std::vector<Listed> listed;
    try {
        RtAudio audio(api);
        quieten(audio);
        const unsigned n = audio.getDeviceCount();
        for (unsigned i = 0; i < n; i++) {
            const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
            if (!info.probed) continue;
            listed.push_back({{RtAudio::getApiName(api), info.name, info.inputChannels, info.outputChannels},
                              i,
                              info.preferredSampleRate,
                              info.isDefaultOutput,
                              info.isDefaultInput});
        }
    } catch (const RtAudioError& e) {
        // An API whose server is not there has no devices.
        error = e.getMessage();
    }
    return listed;
}

std::vector<Listed> listJack(const jack_look::Look& look)
{
    std::vector<Listed> listed;
    for (unsigned i = 0; i < look.devices.size(); i++) listed.push_back({look.devices[i], i, look.rate, false, false});
    return listed;
}

}  // namespace

bool isOwnClientName(const std::string& device)
{
    std::lock_guard<std::mutex> lock(g_ownNamesMutex);
    if (g_ownNames.count(device)) return true;
    const auto dash = device.rfind('-');
    if (dash == std::string::npos || dash + 1 == device.size()) return false;
    for (std::size_t i = dash + 1; i < device.size(); i++)
        if (device[i] < '0' || device[i] > '9') return false;
    return g_ownNames.count(device.substr(0, dash)) > 0;
}

void addOwnClientName(const std::string& clientName)
{
    std::lock_guard<std::mutex> lock(g_ownNamesMutex);
    g_ownNames.insert(clientName);
}

std::string describeLiveDevice(const LiveDeviceInfo& device)
{
    return device.api + ": " + NSLogEscaped(device.name, kLogPathBytes) + " (" + std::to_string(device.inputs) + " in, " +
           std::to_string(device.outputs) + " out)";
}

std::vector<LiveDeviceInfo> LiveDevice::devices()
{
    std::vector<LiveDeviceInfo> found;
    for (RtAudio::Api api : apisToTry("")) {
        std::string error;
        // As the first look for a device to play on: a JACK server that answers gets a moment.
        const std::vector<Listed> listed = api == RtAudio::UNIX_JACK
                                               ? listJack(jack_look::Look::at("tonkel-look", kJackSettle))
                                               : listOn(api, error);
        for (const Listed& l : listed) found.push_back(l.info);
    }
    return found;
}

std::vector<std::string> LiveDevice::listDevices()
{
    std::vector<std::string> lines;
    for (const LiveDeviceInfo& device : devices()) lines.push_back(describeLiveDevice(device));
    return lines;
}

// One API's devices: the device asked for (or the default) chosen when it is there; the
// playable ones in `seen`. `patient`: a JACK server that answers gets kJackSettle to show one.
bool LiveDevice::chooseOn(int apiNumber, bool patient, std::vector<std::string>& seen, std::string& error)
{
    const auto api = (RtAudio::Api)apiNumber;
    const bool jack = api == RtAudio::UNIX_JACK;
    std::vector<Listed> listed;
    jack_look::Look look;
    if (jack) {
        look = jack_look::Look::at("tonkel-look", patient ? kJackSettle : std::chrono::milliseconds(0));
        if (!look.answered) error = look.why;
        listed = listJack(look);
    } else {
        listed = listOn(api, error);
    }
    // A device that can play, and is not one of tonkel's own clients.
    const auto playable = [&](const Listed& l) { return l.info.outputs > 0 && !(jack && isOwnClientName(l.info.name)); };
    for (const Listed& l : listed)
        if (playable(l)) seen.push_back(RtAudio::getApiName(api) + ": " + NSLogEscaped(l.info.name));
    const Listed* out = nullptr;
    if (m_deviceName) {
        for (const Listed& l : listed)
            if (!out && playable(l) && l.info.name == *m_deviceName) out = &l;
        for (const Listed& l : listed)
            if (!out && playable(l) && l.info.name.find(*m_deviceName) != std::string::npos) out = &l;
    } else {
        for (const Listed& l : listed)
            if (!out && playable(l) && l.defaultOutput) out = &l;
        for (const Listed& l : listed)
            if (!out && playable(l)) out = &l;
    }
    if (!out) return false;
    Choice c;
    c.api = api;
    c.outputId = out->id;
    c.outputChannels = std::min(2u, out->info.outputs);
    c.name = out->info.name;
    c.preferredRate = out->preferredRate;
    // The microphone of the same device, else the default one (on JACK the first that
    // records).
    const Listed* in = out->info.inputs > 0 ? out : nullptr;
    if (!in && !m_deviceName)
        for (const Listed& l : listed)
            if (!in && l.info.inputs > 0 && (jack ? !isOwnClientName(l.info.name) : l.defaultInput)) in = &l;
    if (in) {
        c.inputId = in->id;
        c.inputName = in->info.name;
        c.inputChannels = std::min(2u, in->info.inputs);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_choice = c;
    return true;
}

bool LiveDevice::choose(std::string& error, bool patient)
{
    std::vector<std::string> tried, there;  // for the message when none is found
    for (RtAudio::Api api : apisToTry(m_options.api)) {
        tried.push_back(apiTitle(api));
        std::vector<std::string> seen;
        if (chooseOn(api, patient, seen, error)) return true;
        there.insert(there.end(), seen.begin(), seen.end());
    }
    // A device switched to while playing that is not there (gone, or never one to play on)
    // gives way to the default: better another device than silence.
    if (m_deviceName && m_fallBack && !there.empty()) {
        liveLog("LiveDevice: no audio device called " + NSLogQuoted(*m_deviceName) + "; playing on the default one instead");
        m_deviceName.reset();
        return choose(error, patient);
    }
    if (m_deviceName) {
        error = "no audio device called " + NSLogQuoted(*m_deviceName);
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
                "); " + noDeviceAdvice();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_choice.reset();
    return false;
}

void LiveDevice::setNoDeviceAdvice(std::string advice) { g_noDeviceAdvice = std::move(advice); }

bool LiveDevice::ready(std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_choice) return true;
    }
    return choose(error, true);
}

void LiveDevice::selectDevice(std::optional<std::string> deviceName)
{
    m_deviceName = std::move(deviceName);
    m_fallBack = true;
    closeStream();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_choice.reset();
}

