// A MIDI output port on JACK, as a client of its own: the messages go through a lock-free ring
// to the client's process callback, which puts them at the start of the next period. A server
// that goes away is told by JACK's shutdown callback; its client is then never touched again
// (libjack crashes on a port or client of a server that is gone), and a new port can be opened
// on the server that comes back. Main thread, but for the callbacks.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "mpe_voice.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;
#include <jack/ringbuffer.h>

class JackMidiPort {
public:
    // Opens client `client` with the output port `port`, connected to the first MIDI input
    // whose name holds `connectTo`, when given (its full name in `connected`). Null with `error`
    // set when no server answers or no input matches.
    static std::unique_ptr<JackMidiPort> open(const std::string& client, const std::string& port,
                                              const std::optional<std::string>& connectTo, std::string& connected,
                                              std::string& error);
    // What was sent goes out first (a period or two), then the client closes; unless its
    // server went away, when it is left alone for good.
    ~JackMidiPort();
    JackMidiPort(const JackMidiPort&) = delete;
    JackMidiPort& operator=(const JackMidiPort&) = delete;

    // Queues one message for the next period; false when the ring is full or the server gone.
    bool send(const MidiBytes& message);
    // Whether the server shut the client down. Any thread.
    bool serverGone() const { return m_gone.load(); }
    // How many connections to the port were made since the last call (by anyone but open()'s
    // own to `connectTo`): each is a receiver that has heard nothing yet. Main thread.
    unsigned takeConnections() { return m_connections.exchange(0); }

    // A port whose server went away, taken over for good: never closed, never freed.
    static void abandon(std::unique_ptr<JackMidiPort> port);

private:
    JackMidiPort() = default;
    static int process(unsigned frames, void* self);
    static void connected(unsigned a, unsigned b, int connect, void* self);

    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    jack_ringbuffer_t* m_ring = nullptr;
    bool m_active = false;
    std::atomic<bool> m_gone{false};
    std::atomic<unsigned> m_connections{0};
    std::atomic<jack_port_t*> m_ownTarget{nullptr};  // open()'s connection, not counted once
};
