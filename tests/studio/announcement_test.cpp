// The OSC input announced on the network: only an input phones can reach is, and where no
// Avahi daemon runs tonkel says so once and plays on.
#include <gtest/gtest.h>

#include <string>

#include "studio/osc_announcement.h"
#include "studio/studio_link.h"

namespace {

TEST(OscAnnouncement, OnlyAnInputPhonesCanReachIsAnnounced)
{
    struct Case {
        const char* host;
        bool reachable;
    };
    const Case cases[] = {
        {"127.0.0.1", false}, {"127.1.2.3", false}, {"::1", false}, {"::ffff:127.0.0.1", false},
        {"0.0.0.0", true},    {"192.168.1.20", true}, {"::", true},  {"fe80::1", true},
        {"::ffff:10.0.0.2", true}, {"not an address", false},
    };
    for (const Case& c : cases) EXPECT_EQ(OscAnnouncement::reachable(c.host), c.reachable) << c.host;
}

// Without a daemon (this machine's case, and a container's): one line, and the input listens.
TEST(OscAnnouncement, WithoutADaemonItIsSaidOnceAndTheInputListens)
{
    // A system bus nobody answers on: no daemon, whatever this machine runs.
    const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string kept = before ? before : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tonkel-test-bus", 1);
    testing::internal::CaptureStderr();
    StudioLink link;
    std::string error;
    const bool opened = link.open(StudioOptions{std::string("0.0.0.0:0"), std::nullopt, std::nullopt, std::nullopt, {}}, error);
    link.finish();
    const std::string log = testing::internal::GetCapturedStderr();
    if (before) setenv("DBUS_SYSTEM_BUS_ADDRESS", kept.c_str(), 1);
    else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(opened) << error;
    EXPECT_NE(log.find("osc: listening on 0.0.0.0:"), std::string::npos) << log;
    const std::string said = "osc: no Avahi daemon runs here, so the OSC input is not announced";
    ASSERT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said, log.find(said) + 1), std::string::npos) << "once\n" << log;
}

// The loopback is no place to announce: not a word of Avahi.
TEST(OscAnnouncement, TheLoopbackIsNotAnnounced)
{
    testing::internal::CaptureStderr();
    StudioLink link;
    std::string error;
    const bool opened = link.open(StudioOptions{std::string("0"), std::nullopt, std::nullopt, std::nullopt, {}}, error);
    link.finish();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << error;
    EXPECT_EQ(log.find("Avahi"), std::string::npos) << log;
    EXPECT_EQ(log.find("announced"), std::string::npos) << log;
}

}  // namespace
