#include "osc_announcement.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <Foundation/Foundation.h>
#include <Foundation/NSLogText.h>

// What Avahi's callbacks share; they run on its thread once it has started (before that, the
// client's first state comes on the main thread, inside avahi_client_new).
struct OscAnnouncement::Avahi {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    char* name = nullptr;  // avahi's, for avahi_alternative_service_name
    int port = 0;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
    std::atomic<bool> said{false};  // the outcome is said once

    ~Avahi()
    {
        if (poll) avahi_threaded_poll_stop(poll);
        if (client) avahi_client_free(client);  // its groups with it: the service is withdrawn
        if (poll) avahi_threaded_poll_free(poll);
        avahi_free(name);
    }

    void sayOnce(const std::string& line)
    {
        if (!said.exchange(true)) NSLog(NSSTR("%s"), line.c_str());
    }

    void publish(AvahiClient* c)
    {
        if (!group && !(group = avahi_entry_group_new(c, &Avahi::groupChanged, this)))
            return sayOnce(std::string("osc: cannot announce the OSC input: ") + avahi_strerror(avahi_client_errno(c)));
        for (;;) {
            const int rc = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, protocol, AvahiPublishFlags(0), name,
                                                         "_osc._udp", nullptr, nullptr, static_cast<std::uint16_t>(port),
                                                         nullptr);
            if (rc != AVAHI_ERR_COLLISION) {
                if (rc < 0 || avahi_entry_group_commit(group) < 0)
                    sayOnce(std::string("osc: cannot announce the OSC input: ") + avahi_strerror(rc < 0 ? rc : avahi_client_errno(c)));
                return;
            }
            rename();
        }
    }

    void rename()
    {
        char* next = avahi_alternative_service_name(name);
        avahi_free(name);
        name = next;
    }

    static void clientChanged(AvahiClient* c, AvahiClientState state, void* self)
    {
        auto* a = static_cast<Avahi*>(self);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING: a->publish(c); break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host's own name is being settled: announce again once it is.
            if (a->group) avahi_entry_group_reset(a->group);
            break;
        case AVAHI_CLIENT_FAILURE:
            a->sayOnce(std::string("osc: the Avahi daemon went away: ") + avahi_strerror(avahi_client_errno(c)) +
                       "; phones will not find tonkel by browsing");
            break;
        case AVAHI_CLIENT_CONNECTING: break;
        }
    }

    static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self)
    {
        auto* a = static_cast<Avahi*>(self);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            a->sayOnce(std::string("osc: announced on the network as ") + NSLogQuoted(a->name) +
                       " (_osc._udp, port " + std::to_string(a->port) + "): phone apps that browse for OSC list it");
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another service of that name on the network: the next name.
            a->rename();
            avahi_entry_group_reset(g);
            a->publish(avahi_entry_group_get_client(g));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            a->sayOnce(std::string("osc: cannot announce the OSC input: ") +
                       avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING: break;
        }
    }
};

bool OscAnnouncement::reachable(const std::string& host)
{
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) != 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return false;
        // ::ffff:127.x.y.z is the loopback too.
        if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] != 127;
        return true;
    }
    return false;
}

std::unique_ptr<OscAnnouncement> OscAnnouncement::start(const std::string& name, int port, bool ipv6)
{
    std::unique_ptr<OscAnnouncement> announcement(new OscAnnouncement);
    announcement->m_avahi = std::make_unique<Avahi>();
    Avahi& a = *announcement->m_avahi;
    a.name = avahi_strdup(name.c_str());
    a.port = port;
    // An input on IPv4 is announced with IPv4 addresses only: a phone that took the IPv6 one
    // would find nobody listening there.
    a.protocol = ipv6 ? AVAHI_PROTO_UNSPEC : AVAHI_PROTO_INET;
    if (!(a.poll = avahi_threaded_poll_new())) return nullptr;
    int error = 0;
    a.client = avahi_client_new(avahi_threaded_poll_get(a.poll), AvahiClientFlags(0), &Avahi::clientChanged, &a, &error);
    if (!a.client) {
        if (error == AVAHI_ERR_NO_DAEMON)
            NSLog(NSSTR("osc: no Avahi daemon runs here, so the OSC input is not announced: phones will not find "
                        "tonkel by browsing; give them the address above"));
        else
            NSLog(NSSTR("osc: cannot announce the OSC input: %s"), avahi_strerror(error));
        return nullptr;
    }
    if (avahi_threaded_poll_start(a.poll) < 0) return nullptr;
    return announcement;
}

OscAnnouncement::~OscAnnouncement() = default;
