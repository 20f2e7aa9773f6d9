// OSC out: messages handed over by the main thread (a short lock, never a wait for the
// network) and sent by a thread of its own through liblo, so that neither resolving the host
// nor a slow network holds the main thread. The queue is bounded: when the network falls
// behind, the newest messages are dropped and counted rather than memory growing. A host name
// that does not resolve is tried again every few seconds, and what comes meanwhile is dropped
// and counted. The name is looked up on a thread of its own, which nobody waits for: a resolver
// that does not answer within kResolveWait is said once, and holds neither the sending thread's
// end nor a flush. Never used on the render thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "osc_input.h"
#include "osc_messages.h"

class OscOutput {
public:
    static constexpr std::size_t kMaxQueued = 4096;
    static constexpr std::chrono::milliseconds kResolveWait{1000};
    // The host's address, numeric; none with `why` set when it does not resolve. It may take as
    // long as it likes. Its own thread.
    using Resolver = std::function<std::optional<std::string>(const OscEndpoint& endpoint, std::string& why)>;
    // The system's resolver (getaddrinfo).
    static std::optional<std::string> systemResolver(const OscEndpoint& endpoint, std::string& why);

    explicit OscOutput(Resolver resolver = &OscOutput::systemResolver) : m_resolver(std::move(resolver)) {}
    ~OscOutput();
    OscOutput(const OscOutput&) = delete;
    OscOutput& operator=(const OscOutput&) = delete;

    // Starts the sending thread for HOST:PORT; false with `error` set when liblo refuses the
    // address, or when it is this machine's `ownPort` (the port tonkel's own OSC input
    // listens on, 0 for none), where every message would come back in and be sent again.
    // A host name that only the sending thread resolves is checked there: it sends nothing
    // if the name leads back. Main thread.
    bool open(const OscEndpoint& endpoint, std::string& error, int ownPort = 0);
    const std::string& target() const { return m_target; }

    // Queues one message. Main thread (any thread but the render thread).
    void send(OscMessage message);
    // Waits until everything queued has been sent, `seconds` at most (tests, the end of a
    // run); false when it was not, and at once while the host's name is being looked up.
    bool flush(double seconds);
    std::uint64_t dropped() const;
    std::uint64_t failed() const;

private:
    struct Lookup;
    void sendLoop();
    // Starts a look-up of the host, or waits on the one under way, kResolveWait at most; the
    // numeric host when it answered, "" when it answered no (`why`), none when it has not
    // answered yet or the output stops. Sending thread, without m_mutex.
    std::optional<std::string> lookUp(std::string& why, bool& stop);

    OscEndpoint m_endpoint;
    std::string m_target;
    int m_ownPort = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    std::deque<OscMessage> m_queue;
    bool m_sending = false, m_stop = false, m_resolving = false;
    Resolver m_resolver;
    std::shared_ptr<Lookup> m_lookup;  // the look-up under way, if any
    std::uint64_t m_dropped = 0, m_failed = 0;
    std::thread m_thread;
};
