// Through the programs on the sound card (CI runs a JACK server on its dummy driver): a script
// played live follows the wall clock to its end; devices are listed and picked by name. Without
// a server the tests that play skip, except in CI, where they fail.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "jack_server.h"

namespace {

TEST(Live, AScriptPlaysOnTheWallClockToItsEnd)
{
    REQUIRE_JACK();
    e2e::TempDir dir;
    const std::string script = dir.write("live.tks",
                                         "0 accel 0.2 0 -1\n0.1 slider 3\n0.2 route Wired Headphones\n"
                                         "0.3 switch on\n0.35 trigger down\n0.4 trigger up\n0.5 end\n");
    const auto start = std::chrono::steady_clock::now();
    const auto r = e2e::run("tonkel", {"--script", script, "--live"});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(took, 0.5);  // the events waited for their times
    for (const char* line : {"Control Modulation Index Slide", "Trigger Enabled", "Hit Trigger Button",
                             "Release Trigger Button"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"live.tks"});  // plays, writes nothing
}

TEST(Live, DevicesAreListedAndPickedByName)
{
    const auto list = e2e::run("tonkel", {"--list-devices"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_FALSE(list.out.empty());

    e2e::TempDir dir;
    const std::string script = dir.write("live.tks", "0.05 end\n");
    const auto missing = e2e::run("tonkel", {"--script", script, "--live", "--device", "no such device at all"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no such device at all"), std::string::npos) << missing.err;
}

TEST(Live, ABadLineStopsThePerformanceBeforeItPlays)
{
    REQUIRE_JACK();  // without a device the program stops at that, before reading the layout
    e2e::TempDir dir;
    const std::string script = dir.write("live.tks", "0 accel 0 0 -1\n60 button feedback\n61 end\n");
    const auto start = std::chrono::steady_clock::now();
    const auto r = e2e::run("tonkel", {"--script", script, "--live"});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(script + ":2: "), std::string::npos) << r.err;
    EXPECT_LT(took, 30.0);  // refused at once, not when line 2 came due (however loaded the machine)
}

}  // namespace
