// --screenshot OUT.json: the screen's description instead of its picture, after the script
// played up to --at: the readout the voice plays, every finger with its number, the ring while
// one glides alone, in the sections the window paints them in.
#include <gtest/gtest.h>

#include <string>

#include "window_test_child.h"

namespace {

using namespace window_test;

// One finger from 0.5 s, a second one from 1.2 to 1.4 s, the first lifted at 1.5 s.
#if TONKEL_TWO_BUTTON_LAYOUT
const char* kScript = "0 accel 0.1 0 -1\n0.5 touch down 1 100 150\n1.2 touch down 2 250 200\n"
                      "1.4 touch up 2 250 200\n1.5 touch up 1 100 150\n2.5 end\n";
const char* kCarrier = "[\"text\",\"590.0 Hz\",12,";
#else
const char* kScript = "0 accel 0.2 0.1 -0.9\n0.5 touch down 1 100 150\n1.2 touch down 2 250 200\n"
                      "1.4 touch up 2 250 200\n1.5 touch up 1 100 150\n2.5 end\n";
const char* kCarrier = "[\"text\",\"680.0 Hz\",12,";
#endif

TEST(WindowDescriptionChild, Describes)
{
    if (!role()) GTEST_SKIP() << "run by WindowDescription tests";
    const std::string at = role(), d = dir();
    ASSERT_NO_FATAL_FAILURE(
        runAsMain({"tonkel", "--screenshot", d + "/" + at + ".json", "--script", d + "/p.tks", "--at", at}));
}

std::string describeAt(const std::string& dir, const std::string& at)
{
    EXPECT_EQ(runChild("WindowDescriptionChild.Describes", at, dir), 0) << at;
    return readFile(dir + "/" + at + ".json");
}

TEST(WindowDescription, ShowsTheFingersAndTheReadoutAtTheMoment)
{
    const std::string dir = makeDir();
    ASSERT_FALSE(dir.empty());
    writeFile(dir + "/p.tks", kScript);
    const std::string ring = "[\"circle\",100,150,21,\"#0a84ff\"]", disc = "[\"circle\",100,150,18,";
    const std::string second = "[\"circle\",250,200,18,";
    struct Case {
        const char* at;
        bool first, ring, second;
    };
    for (const Case& c : {Case{"0.2", false, false, false}, Case{"1", true, true, false}, Case{"1.3", true, false, true},
                          Case{"2", false, false, false}}) {
        const std::string json = describeAt(dir, c.at);
        ASSERT_EQ(json.rfind("{\"background\":\"#0c0c0e\",\"sections\":[", 0), 0u) << c.at << ": " << json.substr(0, 80);
        EXPECT_EQ(json.find(disc) != std::string::npos, c.first) << c.at;
        EXPECT_EQ(json.find(ring) != std::string::npos, c.ring) << c.at;
        EXPECT_EQ(json.find(second) != std::string::npos, c.second) << c.at;
        // The number beside the finger, in the ring's colour while it glides alone.
        EXPECT_EQ(json.find("[\"text\",\"1\",11,\"#0a84ff\",121,130,24,14,\"left\"]") != std::string::npos, c.ring) << c.at;
        if (std::string(c.at) != "0.2") {
            EXPECT_NE(json.find(kCarrier), std::string::npos) << c.at;
        }
        // The scope and the spectrum of what plays at that moment.
        EXPECT_NE(json.find("[\"line\",\"#78dca0\",["), std::string::npos) << c.at;
        EXPECT_NE(json.find("[\"bars\","), std::string::npos) << c.at;
    }
}

}  // namespace
