// The addresses another machine can reach this one at: what to type into a phone's OSC app
// when tonkel listens on every interface. From getifaddrs, so no external command is needed.
#pragma once

#include <string>
#include <vector>

struct ReachableAddress {
    std::string address;    // numeric: "192.168.1.20", "2001:db8::20"
    std::string interface;  // "wlan0"
    bool ipv6 = false;
};

// The addresses of the interfaces that are up, IPv4 first; neither the loopback (no other
// machine reaches it) nor IPv6 link-local ones (an app would need the interface's scope too).
std::vector<ReachableAddress> reachableAddresses(bool ipv4, bool ipv6);

// "192.168.1.20:9000 (this machine's address on wlan0)", "[2001:db8::20]:9000 (...)".
std::string reachableName(const ReachableAddress& a, int port);
