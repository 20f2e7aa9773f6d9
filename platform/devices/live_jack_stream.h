// The live device's stream on JACK, as a JACK client of its own rather than through RtAudio,
// whose JACK stream refuses every period once the server's period is no longer the one it
// opened with (jack_bufsize, PipeWire's quantum following another client, or PipeWire granting
// another quantum than it reported at opening). Here each period is rendered at whatever length
// it comes, so the stream follows the server's period from its first period on. A server that
// goes away is told by JACK's shutdown callback; its client is then never touched again.
// Inside the devices only.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

class LiveJackStream {
public:
    // One period: out[0], out[1] (out[1] null: one playback port), in[0], in[1] (in null: no
    // capture ports; one port: both the same). Render thread; callback-safe.
    using Callback = void (*)(void* user, float* const out[2], const float* const in[2], unsigned frames, bool xrun);
    // The longest period a JACK server runs (JACK's and PipeWire's limit); a longer one is
    // played as silence.
    static constexpr unsigned kMaxPeriodFrames = 8192;

    struct Ends {
        std::string clientName;  // ours (JACK adds "-NN" when it is taken)
        std::string output;      // the device played into, its first outChannels playback ports
        unsigned outChannels = 2;
        std::string input;  // the device recorded from (empty: none)
        unsigned inChannels = 0;
        bool connect = true;  // false: the ports are left for someone else to connect
    };

    // Opens the client and its ports; null with `error` set when the server does not take it,
    // or does not answer within the deadline. The callback runs once start() has succeeded.
    // Main thread.
    static std::unique_ptr<LiveJackStream> open(const Ends& ends, Callback callback, void* user, std::string& error);
    // Deactivates and closes the client, unless its server went away: then it is left alone.
    ~LiveJackStream();
    LiveJackStream(const LiveJackStream&) = delete;
    LiveJackStream& operator=(const LiveJackStream&) = delete;

    // Activates the client and connects its ports, within the deadline: one that comes too late
    // leaves the stream taken for gone (serverGone()). Main thread.
    bool start(std::string& error);
    // Stops the callbacks. Main thread.
    void stop();

    // The server's rate: its word at opening, then whatever JACK's rate callback says (PipeWire
    // tells a client the rate of its PIPEWIRE_LATENCY at opening, and the graph's once it runs).
    // Any thread.
    unsigned sampleRate() const { return m_rate.load(); }
    // The period the server runs now (the latest callback's, else the server's word at
    // opening). Any thread.
    unsigned periodFrames() const { return m_period.load(); }
    // Whether the server shut the client down (it stopped, or was killed). Any thread.
    bool serverGone() const { return m_gone.load(); }

private:
    LiveJackStream() = default;
    bool make(std::string& error);
    static int process(unsigned frames, void* self);
    static int xrun(void* self);
    static void shutdown(int code, const char* reason, void* self);
    bool connectPorts(std::string& error);

    Ends m_ends;
    jack_client_t* m_client = nullptr;
    std::vector<jack_port_t*> m_out, m_in;
    Callback m_callback = nullptr;
    void* m_user = nullptr;
    std::atomic<unsigned> m_rate{0};
    bool m_active = false;  // written by start()'s thread, read once it has returned
    std::atomic<unsigned> m_period{0};
    std::atomic<bool> m_xrun{false};
    std::atomic<bool> m_gone{false};
};
