#include "live_device_choice.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <optional>
#include <set>

#include <jack/jack.h>
#include <rtaudio/RtAudio.h>

#include <Foundation/NSLogText.h>

#include "live_device.h"
#include "live_device_messages.h"

namespace {

// Set once before any device is used; the source tree's until a host says otherwise.
std::string g_noDeviceAdvice = "for sound, start a JACK or PipeWire server (tools/jack-dummy.sh starts a silent one)";

const std::string& noDeviceAdvice() { return g_noDeviceAdvice; }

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

// Whether a JACK server answers: a client opens, or the server was reached and refused one (a
// loaded machine's time-out).
bool jackServerAnswers()
{
    jack_status_t status{};
    jack_client_t* client = jack_client_open("tonkel-look", JackNoStartServer, &status);
    if (client) {
        jack_client_close(client);
        return true;
    }
    return !(status & JackServerFailed);
}

}  // namespace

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
        // As the first look for a device to play on: a JACK server that answers gets a moment.
        const auto until = std::chrono::steady_clock::now() + kJackSettle;
        for (;;) {
            const std::size_t before = found.size();
            try {
                RtAudio audio(api);
                quieten(audio);
                const unsigned n = audio.getDeviceCount();
                for (unsigned i = 0; i < n; i++) {
                    const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
                    if (!info.probed || (api == RtAudio::UNIX_JACK && isOwnClient(info.name))) continue;
                    found.push_back({RtAudio::getApiName(api), info.name, info.inputChannels, info.outputChannels});
                }
            } catch (const RtAudioError&) {
                // An API whose server is not there has no devices.
            }
            if (api != RtAudio::UNIX_JACK || found.size() > before || std::chrono::steady_clock::now() >= until ||
                !jackServerAnswers())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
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
// playable ones in `seen`.
bool LiveDevice::chooseOn(int apiNumber, std::vector<std::string>& seen, std::string& error)
{
    const auto api = (RtAudio::Api)apiNumber;
    try {
        RtAudio audio(api);
        quieten(audio);
        const unsigned n = audio.getDeviceCount();
        if (n == 0) return false;
        std::vector<RtAudio::DeviceInfo> infos;
        for (unsigned i = 0; i < n; i++) infos.push_back(audio.getDeviceInfo(i));
        // A device that can play, and is not one of tonkel's own clients.
        const auto playable = [&](unsigned i) {
            return infos[i].probed && infos[i].outputChannels > 0 &&
                   !(api == RtAudio::UNIX_JACK && isOwnClient(infos[i].name));
        };
        for (unsigned i = 0; i < n; i++)
            if (playable(i)) seen.push_back(RtAudio::getApiName(api) + ": " + NSLogEscaped(infos[i].name));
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
        if (!out) return false;
        Choice c;
        c.api = api;
        c.outputId = *out;
        c.outputChannels = std::min(2u, infos[*out].outputChannels);
        c.name = infos[*out].name;
        c.preferredRate = infos[*out].preferredSampleRate;
        // The microphone of the same device, else the default one.
        if (infos[*out].inputChannels > 0) {
            c.inputId = *out;
            c.inputName = infos[*out].name;
            c.inputChannels = std::min(2u, infos[*out].inputChannels);
        } else if (!m_deviceName) {
            const unsigned def = audio.getDefaultInputDevice();
            if (def < n && infos[def].probed && infos[def].inputChannels > 0) {
                c.inputId = def;
                c.inputName = infos[def].name;
                c.inputChannels = std::min(2u, infos[def].inputChannels);
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_choice = c;
        return true;
    } catch (const RtAudioError& e) {
        error = e.getMessage();
    }
    return false;
}

bool LiveDevice::choose(std::string& error, bool patient)
{
    std::vector<std::string> tried, there;  // for the message when none is found
    for (RtAudio::Api api : apisToTry(m_options.api)) {
        tried.push_back(apiTitle(api));
        // A JACK server that has just started answers before its driver's ports are there, and
        // on a loaded machine one of the probe's clients may be refused: while the server
        // answers, the first look gives it a moment before taking it for one with no device.
        const auto until = std::chrono::steady_clock::now() + (patient ? kJackSettle : std::chrono::milliseconds(0));
        for (;;) {
            std::vector<std::string> seen;
            if (chooseOn(api, seen, error)) return true;
            if (api != RtAudio::UNIX_JACK || !seen.empty() || std::chrono::steady_clock::now() >= until ||
                !jackServerAnswers()) {
                there.insert(there.end(), seen.begin(), seen.end());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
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

