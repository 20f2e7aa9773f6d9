// Through the programs: bad scripts, files and options end with a clear message and exit
// status 2, before any audio, and never leave a file behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

// What the programs wrote to standard error is lines of their own: no control byte in them
// but the line ends, whatever the names they were given held.
void expectPlainLines(const std::string& err)
{
    for (const char c : err)
        if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) {
            ADD_FAILURE() << "a control byte " << static_cast<int>(c) << " in:\n" << err;
            return;
        }
}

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

// A bad line of a script whose name holds control bytes: the name that begins the message is
// escaped, in the parser's message and in the layout's.
TEST(BadInput, AScriptsNameIsEscapedBeforeItsLine)
{
    e2e::TempDir dir;
    for (const char* text : {"0 wobble\n1 end\n", "0 button sine\n1 end\n"}) {
        const std::string script = dir.write("\x1b[2J\n\x07.tks", text);
        const auto r = e2e::run("tonkel", {"--script", script, "--out", dir.path("out.wav")});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("tonkel: " + dir.path("") + "\\x1b[2J\\x0a\\x07.tks:1: "), std::string::npos) << r.err;
        expectPlainLines(r.err);
    }
}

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
    expectPlainLines(r.err);
    EXPECT_EQ(dir.names(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFiles,
    ::testing::Values(BadFile{"missing_script", {"--script", "@none.tks", "--out", "@out.wav"}, "none.tks"},
                      BadFile{"script_is_a_folder", {"--script", "@", "--out", "@out.wav"}, "folder"},
                      BadFile{"missing_microphone", {"--script", "@ok.tks", "--in", "@none.wav", "--out", "@out.wav"}, "none.wav"},
                      BadFile{"microphone_not_sound", {"--script", "@ok.tks", "--in", "@noise.wav", "--out", "@out.wav"}, "noise.wav"},
                      BadFile{"output_folder_missing", {"--script", "@ok.tks", "--out", "@no/such/out.wav"}, "out.wav"},
                      BadFile{"output_is_a_folder", {"--script", "@ok.tks", "--out", "@"}, "is a folder"},
                      // Names that would forge a log line or drive the terminal are shown escaped.
                      BadFile{"script_name_forges_a_line",
                              {"--script", "@none\n2027-01-01 00:00:00.000 tonkel[1:1] forged\x1b[31m.tks", "--out",
                               "@out.wav"},
                              "none\\x0a2027-01-01 00:00:00.000 tonkel[1:1] forged\\x1b[31m.tks"},
                      BadFile{"microphone_name_with_control_bytes",
                              {"--script", "@ok.tks", "--in", "@mic\r\x07\x7f.wav", "--out", "@out.wav"},
                              "mic\\x0d\\x07\\x7f.wav"},
                      BadFile{"output_folder_name_sets_the_title",
                              {"--script", "@ok.tks", "--out", "@no\x1b]0;owned\x07/out.wav"},
                              "no\\x1b]0;owned\\x07/out.wav"},
                      BadFile{"missing_script_named_with_escapes", {"--script", "@\x1b[2J.tks", "--out", "@out.wav"},
                              "\\x1b[2J.tks"}),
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
    expectPlainLines(r.err);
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
                      BadOptions{"midi_out_and_screenshot", {"--screenshot", "x.png", "--midi-out"}, "--midi-out"},
                      BadOptions{"midi_in_and_out", {"--script", "x.tks", "--out", "x.wav", "--midi-in"}, "--midi-in"},
                      BadOptions{"unknown_option_with_control_bytes", {"--lo\x1b[2Jud\n"}, "--lo\\x1b[2Jud\\x0a"},
                      BadOptions{"osc_in_port_with_control_bytes", {"--osc-in", "9\x07"}, "'9\\x07' is not a port"},
                      BadOptions{"at_with_control_bytes", {"--screenshot", "x.png", "--script", "x.tks", "--at", "1\r\x1b"},
                                 "T '1\\x0d\\x1b' is not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpListsEveryOptionAndExitsZero)
{
    for (const char* program : {"tonkel", "tonkel-two-button"}) {
        const auto r = e2e::run(program, {"--help"});
        EXPECT_EQ(r.status, 0);
        for (const char* option : {"--script", "--out", "--in", "--live", "--device", "--list-devices", "--record",
                                   "--screenshot", "--at", "--osc-in", "--osc-out", "--midi-out", "--midi-in", "--help"})
            EXPECT_NE(r.out.find(option), std::string::npos) << program << " " << option;
    }
}

// Each option with its value named once, as the usage line and the README name it.
TEST(CommandLine, HelpNamesEachValueOnce)
{
    const auto r = e2e::run("tonkel", {"--help"});
    ASSERT_EQ(r.status, 0);
    struct Entry {
        const char* option;
        const char* value;  // "" for a flag
    };
    for (const Entry& e : {Entry{"--script", "PERF.tks"}, Entry{"--out", "OUT.wav"}, Entry{"--in", "MIC.wav"},
                           Entry{"--spectrogram", "OUT.png"}, Entry{"--live", ""}, Entry{"--device", "NAME"},
                           Entry{"--list-devices", ""}, Entry{"--record", "PERF.tks"}, Entry{"--screenshot", "OUT.png"},
                           Entry{"--at", "T"}, Entry{"--verbose", ""}, Entry{"--quiet", ""},
                           Entry{"--osc-in", "[ADDRESS:]PORT"}, Entry{"--osc-out", "HOST:PORT"},
                           Entry{"--midi-out", "[NAME]"}, Entry{"--midi-in", "[NAME]"}}) {
        const std::string line = "\n  " + std::string(e.option) + " ";
        const auto at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << e.option << "\n" << r.out;
        const auto start = at + line.size();
        const std::string next = r.out.substr(start, r.out.find_first_of(" \n", start) - start);
        if (*e.value) {
            EXPECT_EQ(next, e.value) << e.option;
        } else {
            EXPECT_TRUE(next.empty() || next == "Needs:" || next == "Excludes:") << e.option << ": " << next;
        }
    }
}

// MIDI out where neither an ALSA sequencer nor a JACK server is: tonkel's own sentence, the
// library's own words only with --verbose.
TEST(CommandLine, MidiOutWithoutAServerSaysSoInItsOwnWords)
{
    struct stat st{};
    if (::stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "the ALSA sequencer answers here";
    e2e::TempDir dir;
    const std::string script = dir.write("s.tks", "0.05 end\n");
    const std::vector<std::string> noServer{"JACK_DEFAULT_SERVER=tonkel-no-such-server"};
    const auto r = e2e::run("tonkel", {"--script", script, "--live", "--midi-out"}, noServer);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("tonkel: cannot open a MIDI port: JACK MIDI: no JACK server answers"), std::string::npos)
        << r.err;
    for (const char* library : {"MidiOutJack", "virtual port", "RtMidi", "jack server is not running"})
        EXPECT_EQ(r.err.find(library), std::string::npos) << library << ":\n" << r.err;
    const auto verbose = e2e::run("tonkel", {"--script", script, "--live", "--midi-out", "--verbose"}, noServer);
    EXPECT_EQ(verbose.status, 2);
    EXPECT_NE(verbose.err.find("jack server is not running"), std::string::npos) << "JACK's own words:\n" << verbose.err;
    EXPECT_NE(verbose.err.find("no JACK server answers"), std::string::npos) << verbose.err;
}

// MIDI in likewise: the option, then tonkel's sentence, with why there is no sequencer.
TEST(CommandLine, MidiInWithoutAServerSaysSoInItsOwnWords)
{
    struct stat st{};
    if (::stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "the ALSA sequencer answers here";
    e2e::TempDir dir;
    const std::string script = dir.write("s.tks", "0.05 end\n");
    const auto r = e2e::run("tonkel", {"--script", script, "--live", "--midi-in"},
                            {"JACK_DEFAULT_SERVER=tonkel-no-such-server"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tonkel: --midi-in: cannot open a MIDI input: JACK MIDI: no JACK server answers (and this "
                     "machine has no ALSA sequencer, /dev/snd/seq)\n");
}

// A UDP port nobody holds just now on 127.0.0.1.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// OSC sent to tonkel's own input would come back in, play and go out again without end:
// refused before anything plays, however the address names this machine.
TEST(CommandLine, OscOutToItsOwnInputIsRefused)
{
    e2e::TempDir dir;
    const std::string script = dir.write("s.tks", "0 slider 2\n0.05 end\n");
    const std::string port = std::to_string(freePort());
    char hostname[256] = "";
    gethostname(hostname, sizeof hostname - 1);
    for (const std::string& out : {"127.0.0.1:" + port, "localhost:" + port, "0.0.0.0:" + port, "[::1]:" + port,
                                   std::string(hostname) + ":" + port}) {
        const auto r = e2e::run("tonkel", {"--script", script, "--live", "--osc-in", port, "--osc-out", out});
        EXPECT_EQ(r.status, 2) << out;
        EXPECT_NE(r.err.find("tonkel: --osc-out: cannot send OSC to "), std::string::npos) << out << "\n" << r.err;
        EXPECT_NE(r.err.find("where tonkel's own --osc-in listens"), std::string::npos) << out << "\n" << r.err;
    }
}

}  // namespace
