// Through the programs: bad scripts, files and options end with a clear message and exit
// status 2, before any audio, and never leave a file behind.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

struct BadScript {
    const char* name;
    const char* program;
    const char* text;
    int line;
    const char* says;
};

const BadScript kBadScripts[] = {
    {"unknown_event", "tonkel", "0 accel 0 0 -1\n0.5 wobble 3\n1 end\n", 2, "unknown event"},
    {"wrong_arity", "tonkel", "# comment\n\n0 accel 0 0\n1 end\n", 3, "wrong number of fields"},
    {"bad_number", "tonkel", "0 slider 1,5\n1 end\n", 1, "is not a number"},
    {"bad_time", "tonkel", "0 accel 0 0 -1\nsoon accel 0 0 -1\n1 end\n", 2, "is not a number"},
    {"negative_time", "tonkel", "-0.5 accel 0 0 -1\n1 end\n", 1, "negative"},
    {"time_backwards", "tonkel", "0.5 accel 0 0 -1\n0.4 accel 0 0 -1\n1 end\n", 2, "goes backwards"},
    {"missing_end", "tonkel", "0 accel 0 0 -1\n0.5 slider 2\n", 2, "missing"},
    {"after_end", "tonkel", "1 end\n2 slider 2\n", 2, "after 'end'"},
    {"bad_finger", "tonkel", "0 touch down 0 10 10\n1 end\n", 1, "positive integer"},
    {"two_button_control_in_trigger_layout", "tonkel", "0 slider 2\n0.5 button sine\n1 end\n", 2,
     "this layout has no sine"},
    {"trigger_control_in_two_button_layout", "tonkel-two-button", "0 button sine\n0.2 accel 0 0 -1\n0.5 trigger down\n1 end\n",
     3, "this layout has no trigger"},
    {"slider_in_two_button_layout", "tonkel-two-button", "0 slider 4\n1 end\n", 1, "this layout has no slider"},
};

class BadScriptLine : public ::testing::TestWithParam<BadScript> {};

TEST_P(BadScriptLine, NamesItsLineAndLeavesNoFile)
{
    const BadScript& bad = GetParam();
    e2e::TempDir dir;
    const std::string script = dir.write("bad.tks", bad.text);
    const auto r = e2e::run(bad.program, {"--script", script, "--out", dir.path("out.wav")});
    EXPECT_EQ(r.status, 2);
    const std::string prefix = std::string(bad.program) + ": " + script + ":" + std::to_string(bad.line) + ": ";
    // The message is a line of its own (layout errors follow the launch's log lines).
    EXPECT_TRUE(r.err.rfind(prefix, 0) == 0 || r.err.find("\n" + prefix) != std::string::npos) << r.err;
    EXPECT_NE(r.err.find(bad.says), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"bad.tks"});  // no output, no temporary file
}

INSTANTIATE_TEST_SUITE_P(Scripts, BadScriptLine, ::testing::ValuesIn(kBadScripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadInput, AFailedRunKeepsTheFileItWouldHaveReplaced)
{
    e2e::TempDir dir;
    dir.write("out.wav", "an earlier render");
    const std::string script = dir.write("bad.tks", "0 accel 0 0\n1 end\n");
    const auto r = e2e::run("tonkel", {"--script", script, "--out", dir.path("out.wav")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(e2e::readBytes(dir.path("out.wav")), "an earlier render");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"bad.tks", "out.wav"}));

    // A good run replaces it whole.
    dir.write("good.tks", "0.01 end\n");
    const auto good = e2e::run("tonkel", {"--script", dir.path("good.tks"), "--out", dir.path("out.wav")});
    ASSERT_EQ(good.status, 0) << good.err;
    e2e::Wav wav;
    ASSERT_TRUE(e2e::readWav(dir.path("out.wav"), wav));
    EXPECT_EQ(wav.frames(), 441);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"bad.tks", "good.tks", "out.wav"}));
}

struct BadFile {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test's folder
    const char* says;
};

class BadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, APlainMessageAndNoFile)
{
    e2e::TempDir dir;
    dir.write("ok.tks", "0 switch on\n0.1 end\n");
    dir.write("noise.wav", "this is not a sound file");
    std::vector<std::string> args;
    for (std::string a : GetParam().args) {
        if (a.rfind("@", 0) == 0) a = dir.path(a.substr(1));
        args.push_back(a);
    }
    const auto before = dir.names();
    const auto r = e2e::run("tonkel", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tonkel: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFiles,
    ::testing::Values(BadFile{"missing_script", {"--script", "@none.tks", "--out", "@out.wav"}, "none.tks"},
                      BadFile{"script_is_a_folder", {"--script", "@", "--out", "@out.wav"}, "folder"},
                      BadFile{"missing_microphone", {"--script", "@ok.tks", "--in", "@none.wav", "--out", "@out.wav"}, "none.wav"},
                      BadFile{"microphone_not_sound", {"--script", "@ok.tks", "--in", "@noise.wav", "--out", "@out.wav"}, "noise.wav"},
                      BadFile{"output_folder_missing", {"--script", "@ok.tks", "--out", "@no/such/out.wav"}, "out.wav"},
                      BadFile{"output_is_a_folder", {"--script", "@ok.tks", "--out", "@"}, "is a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadOptions {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

class BadCommandLine : public ::testing::TestWithParam<BadOptions> {};

TEST_P(BadCommandLine, ExitsWithUsage)
{
    const auto r = e2e::run("tonkel", GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: tonkel"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadCommandLine,
    ::testing::Values(BadOptions{"unknown_option", {"--loud"}, "--loud"},
                      BadOptions{"stray_argument", {"demo.tks"}, "demo.tks"},
                      BadOptions{"option_without_value", {"--script"}, "--script"},
                      BadOptions{"out_without_script", {"--out", "x.wav"}, "--script"},
                      BadOptions{"in_without_out", {"--script", "x.tks", "--live", "--in", "m.wav"}, "--out"},
                      BadOptions{"script_alone", {"--script", "x.tks"}, "--out"},
                      BadOptions{"live_and_out", {"--script", "x.tks", "--live", "--out", "x.wav"}, "--live"},
                      BadOptions{"at_without_screenshot", {"--script", "x.tks", "--out", "x.wav", "--at", "1"}, "--screenshot"},
                      BadOptions{"negative_at", {"--screenshot", "x.png", "--script", "x.tks", "--at", "-1"}, "--at"},
                      BadOptions{"osc_in_no_port", {"--osc-in", "nine"}, "'nine' is not a port (0 to 65535)"},
                      BadOptions{"osc_in_port_too_large", {"--osc-in", "127.0.0.1:65536"}, "'65536' is not a port"},
                      BadOptions{"osc_out_no_host", {"--osc-out", "9000"}, "'9000' names no address before the port"},
                      BadOptions{"osc_out_port_0", {"--osc-out", "localhost:0"}, "port 0 is no port to send to"},
                      BadOptions{"osc_in_and_out", {"--script", "x.tks", "--out", "x.wav", "--osc-in", "9000"}, "--osc-in"},
                      BadOptions{"midi_out_and_screenshot", {"--screenshot", "x.png", "--midi-out"}, "--midi-out"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpListsEveryOptionAndExitsZero)
{
    for (const char* program : {"tonkel", "tonkel-two-button"}) {
        const auto r = e2e::run(program, {"--help"});
        EXPECT_EQ(r.status, 0);
        for (const char* option : {"--script", "--out", "--in", "--live", "--device", "--list-devices", "--record",
                                   "--screenshot", "--at", "--osc-in", "--osc-out", "--midi-out", "--help"})
            EXPECT_NE(r.out.find(option), std::string::npos) << program << " " << option;
    }
}

}  // namespace
