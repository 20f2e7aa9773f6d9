#include "reachable_addresses.h"

#include <algorithm>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <Foundation/NSLogText.h>

std::vector<ReachableAddress> reachableAddresses(bool ipv4, bool ipv6)
{
    std::vector<ReachableAddress> found;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return found;
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET6_ADDRSTRLEN] = "";
        if (i->ifa_addr->sa_family == AF_INET && ipv4) {
            const in_addr& a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
            if ((ntohl(a.s_addr) >> 24) == 127) continue;
            inet_ntop(AF_INET, &a, text, sizeof text);
            found.push_back({text, i->ifa_name ? i->ifa_name : "", false});
        } else if (i->ifa_addr->sa_family == AF_INET6 && ipv6) {
            const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
            if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_V4MAPPED(&a)) continue;
            inet_ntop(AF_INET6, &a, text, sizeof text);
            found.push_back({text, i->ifa_name ? i->ifa_name : "", true});
        }
    }
    freeifaddrs(all);
    std::stable_partition(found.begin(), found.end(), [](const ReachableAddress& a) { return !a.ipv6; });
    return found;
}

std::string reachableName(const ReachableAddress& a, int port)
{
    const std::string host = a.ipv6 ? "[" + a.address + "]" : a.address;
    // An interface's name is the system's, but it is text from outside all the same.
    return host + ":" + std::to_string(port) + " (this machine's address on " + NSLogEscaped(a.interface) + ")";
}
