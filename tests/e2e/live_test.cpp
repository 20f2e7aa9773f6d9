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

// The name asked for reaches the message escaped, as the devices' own names do.
TEST(Live, ADeviceNameIsShownEscaped)
{
    e2e::TempDir dir;
    const std::string script = dir.write("live.tks", "0.05 end\n");
    const auto r = e2e::run("tonkel", {"--script", script, "--live", "--device", "no\n\x1b[31mdevice\\"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no audio device called 'no\\x0a\\x1b[31mdevice\\\\'"), std::string::npos) << r.err;
    for (const char ch : r.err)
        if (ch != '\n' && static_cast<unsigned char>(ch) < 0x20) ADD_FAILURE() << "a control byte in:\n" << r.err;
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

// A PIPEWIRE_LATENCY tonkel cannot play (PipeWire's JACK would grant a billion-frame period,
// and its buffers would take gigabytes) is said in one line and replaced by tonkel's own
// request; one it can play is kept. jackd keeps its own period whatever is asked.
TEST(Live, AnUnusablePipeWireLatencyIsReplaced)
{
    REQUIRE_JACK();
    e2e::TempDir dir;
    const std::string script = dir.write("live.tks", "0 accel 0.2 0 -1\n0.05 end\n");
    struct Case {
        const char* latency;
        bool usable;
    };
    // tonkel plays 16 to 8192 frames a period at the graph's rate, the server's here.
    const std::string rate = jack_test::commandOutput("timeout -k 1 10 jack_samplerate 2>/dev/null");
    ASSERT_FALSE(rate.empty());
    const long graph = std::stol(rate);
    const std::string most = std::to_string(8192) + "/" + std::to_string(graph);
    const std::string tooMany = std::to_string(8193) + "/" + std::to_string(graph);
    const std::string least = "16/" + std::to_string(graph), tooFew = "15/" + std::to_string(graph);
    const std::string twiceTheRate = "4000/" + std::to_string(graph * 2);  // 2000 frames at the graph's rate
    for (const Case& c : {Case{"999999999/48000", false}, Case{"-5/48000", false}, Case{"0/48000", false},
                          Case{tooMany.c_str(), false}, Case{tooFew.c_str(), false}, Case{"256", false},
                          Case{"256/0", false}, Case{"256/48000/2", false}, Case{"99999999999999999999/48000", false},
                          Case{"8192/8000", false}, Case{"1/768000", false}, Case{"soon", false},
                          Case{" 256/48000", false}, Case{"\x1b[2J/48000", false}, Case{"256/48000", true},
                          Case{most.c_str(), true}, Case{least.c_str(), true}, Case{twiceTheRate.c_str(), true}}) {
        const auto r = e2e::run("tonkel", {"--script", script, "--live"}, {std::string("PIPEWIRE_LATENCY=") + c.latency});
        ASSERT_EQ(r.status, 0) << c.latency << "\n" << r.err;
        const bool refused = r.err.find("LiveDevice: PIPEWIRE_LATENCY '") != std::string::npos &&
                             r.err.find("asks for no period tonkel can play") != std::string::npos;
        EXPECT_EQ(refused, !c.usable) << c.latency << "\n" << r.err;
        const bool kept = r.err.find(std::string("asked for ") + c.latency + " (PIPEWIRE_LATENCY as set)") != std::string::npos;
        EXPECT_EQ(kept, c.usable) << c.latency << "\n" << r.err;
        if (!c.usable) {
            EXPECT_EQ(r.err.find(" (PIPEWIRE_LATENCY as set)"), std::string::npos) << c.latency << "\n" << r.err;
        }
        for (const char ch : r.err)
            if (ch != '\n' && static_cast<unsigned char>(ch) < 0x20) ADD_FAILURE() << "a control byte in:\n" << r.err;
    }
}

}  // namespace
