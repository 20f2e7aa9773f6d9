#include "live_jack_look.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <jack/jack.h>

namespace jack_look {

namespace {

// Bounded calls still running past their deadline, and how many may be: a server's stuck call
// may be one client's (a retry then plays), and a server that answers no one holds this many
// threads, not one per retry.
std::atomic<int> g_late{0};
constexpr int kMostLate = 4;

// The server's devices as RtAudio's JACK back end names them: each client with audio ports,
// by the name before the first colon, in the order its first port shows; what can be played
// into is its input ports, what can be recorded from its outputs.
std::vector<LiveDeviceInfo> devicesOf(jack_client_t* client)
{
    std::vector<LiveDeviceInfo> found;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0);
    if (!ports) return found;
    for (std::size_t i = 0; ports[i]; i++) {
        const char* colon = std::strchr(ports[i], ':');
        if (!colon) continue;
        const std::string name(ports[i], static_cast<std::size_t>(colon - ports[i]));
        if (isOwnClientName(name)) continue;
        const jack_port_t* port = jack_port_by_name(client, ports[i]);
        if (!port) continue;
        LiveDeviceInfo* device = nullptr;
        for (LiveDeviceInfo& d : found)
            if (d.name == name) device = &d;
        if (!device) device = &found.emplace_back(LiveDeviceInfo{"jack", name, 0, 0});
        const int flags = jack_port_flags(port);
        if (flags & JackPortIsInput) device->outputs++;
        else if (flags & JackPortIsOutput) device->inputs++;
    }
    jack_free(ports);
    return found;
}

bool canPlay(const std::vector<LiveDeviceInfo>& devices)
{
    for (const LiveDeviceInfo& d : devices)
        if (d.outputs > 0) return true;
    return false;
}

}  // namespace

bool within(std::chrono::milliseconds limit, std::function<void()> call, std::function<void()> late)
{
    if (g_late.load() >= kMostLate) return false;
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool returned = false, abandoned = false;
    };
    auto state = std::make_shared<State>();
    std::thread([state, call = std::move(call), late = std::move(late)] {
        call();
        std::unique_lock<std::mutex> lock(state->mutex);
        state->returned = true;
        if (state->abandoned) {
            lock.unlock();
            if (late) late();
            g_late--;
            return;
        }
        state->done.notify_one();
    }).detach();
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->done.wait_for(lock, limit, [&] { return state->returned; })) return true;
    state->abandoned = true;
    g_late++;
    return false;
}

Look Look::at(const std::string& clientName, std::chrono::milliseconds settle)
{
    // What the thread finds; the caller reads it only once the call returned in time.
    struct Found {
        jack_client_t* client = nullptr;
        jack_status_t status{};
        std::vector<LiveDeviceInfo> devices;
        unsigned rate = 0;
    };
    auto found = std::make_shared<Found>();
    const bool inTime = within(
        kDeadline + settle,
        [found, clientName, settle] {
            // A server reached that refuses the client (busy letting others go, on a loaded
            // machine) gets the same moment as one without a device yet.
            const auto until = std::chrono::steady_clock::now() + settle;
            for (;;) {
                found->client = jack_client_open(clientName.c_str(), JackNoStartServer, &found->status);
                if (found->client || (found->status & JackServerFailed) || std::chrono::steady_clock::now() >= until)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!found->client) return;
            found->rate = jack_get_sample_rate(found->client);
            for (;;) {
                found->devices = devicesOf(found->client);
                if (canPlay(found->devices) || std::chrono::steady_clock::now() >= until) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        },
        [found] {
            if (found->client) jack_client_close(found->client);
        });
    Look look;
    if (!inTime) {
        look.why = "the JACK server did not answer within " + std::to_string(kDeadline.count() / 1000) + " s";
        return look;
    }
    if (!found->client) {
        // Reached but refused (a loaded machine's time-out) is a server that answers.
        look.answered = !(found->status & JackServerFailed);
        look.why = look.answered ? "the JACK server refused a client" : "no JACK server";
        return look;
    }
    look.answered = true;
    look.devices = std::move(found->devices);
    look.rate = found->rate;
    jack_client_t* client = found->client;
    within(kCloseDeadline, [client] { jack_client_close(client); });
    return look;
}

}  // namespace jack_look
