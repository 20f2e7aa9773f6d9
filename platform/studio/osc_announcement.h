// The OSC input made known on the network: a `_osc._udp` service announced through Avahi
// (mDNS/DNS-SD), so that phone apps that browse for OSC services list tonkel by name. Only for an
// input phones can reach (not the loopback). Where no Avahi daemon runs, the log says so once
// and tonkel plays on: the address the log names still takes the phones. Avahi's own thread
// answers the network and says, once, what came of it. Made and ended on the main thread.
#pragma once

#include <memory>
#include <string>

class OscAnnouncement {
public:
    // Whether an input bound to `host` (numeric, as bound) can be reached from another machine.
    static bool reachable(const std::string& host);

    // Starts announcing `name` (another, "name #2", where the network has one of that name
    // already) for the UDP `port`; `ipv6`: the input's family. Null, said in the log, where
    // there is no daemon to announce through.
    static std::unique_ptr<OscAnnouncement> start(const std::string& name, int port, bool ipv6);
    // Withdraws the service (the daemon tells the network) and stops Avahi's thread.
    ~OscAnnouncement();
    OscAnnouncement(const OscAnnouncement&) = delete;
    OscAnnouncement& operator=(const OscAnnouncement&) = delete;

    struct Avahi;

private:
    OscAnnouncement() = default;
    std::unique_ptr<Avahi> m_avahi;
};
