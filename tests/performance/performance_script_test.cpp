// The performance script: what each line means, what is refused (with its line), and that a
// formatted event reads back as itself.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "performance/performance_script.h"

namespace {

PerformanceEvent parseOne(const std::string& line)
{
    auto r = parsePerformanceScript(line + "\n1e9 end\n", "P.tks");
    EXPECT_TRUE(r.ok()) << r.error;
    if (!r.ok() || r.script.events.size() != 2) return {};
    return r.script.events.front().event;
}

struct GoodLine {
    const char* text;
    PerformanceEvent event;
};

const GoodLine kGoodLines[] = {
    {"0 accel 0.5 -1 0.25", {0, perf::Accel{0.5, -1, 0.25}}},
    {"1.5 touch down 1 100 200", {1.5, perf::Touch{perf::TouchAction::Down, 1, 100, 200}}},
    {"1.5 touch move 7 -20 600.5", {1.5, perf::Touch{perf::TouchAction::Move, 7, -20, 600.5}}},
    {"2 touch up 7 3 4", {2, perf::Touch{perf::TouchAction::Up, 7, 3, 4}}},
    {"2 touch cancel 2 3 4", {2, perf::Touch{perf::TouchAction::Cancel, 2, 3, 4}}},
    {"3 switch on", {3, perf::Switch{true}}},
    {"3 switch off", {3, perf::Switch{false}}},
    {"3 slider 7.25", {3, perf::Slider{7.25}}},
    {"3 trigger down", {3, perf::Trigger{true}}},
    {"3 trigger up", {3, perf::Trigger{false}}},
    {"3 button feedback", {3, perf::Button{perf::ButtonName::Feedback}}},
    {"3 button sine", {3, perf::Button{perf::ButtonName::Sine}}},
    {"4 route Built-in   Headphones  ", {4, perf::Route{"Built-in   Headphones"}}},
    {"4 route Speaker # a comment", {4, perf::Route{"Speaker"}}},
    {"5 interruption begin", {5, perf::Interruption{true}}},
    {"5 interruption end", {5, perf::Interruption{false}}},
    {"\t 6e-1\tslider\t.5\r", {0.6, perf::Slider{0.5}}},
    {"7 midi 144 69 100", {7, perf::Midi{144, 69, 100}}},
    {"7 midi 128 69 0", {7, perf::Midi{128, 69, 0}}},
    {"7 midi 239 127 127", {7, perf::Midi{239, 127, 127}}},
    {"7 midi 208 64", {7, perf::Midi{208, 64, 0}}},   // channel pressure: one data byte
    {"7 midi 192 0", {7, perf::Midi{192, 0, 0}}},     // program change
    {"7 midi 176 074 0127", {7, perf::Midi{176, 74, 127}}},
};

TEST(PerformanceScript, EveryKindOfLineMeansWhatItSays)
{
    for (const auto& good : kGoodLines) {
        SCOPED_TRACE(good.text);
        EXPECT_EQ(parseOne(good.text), good.event);
    }
}

TEST(PerformanceScript, EveryKindOfLineReadsBackFromItsFormattedForm)
{
    for (const auto& good : kGoodLines) {
        SCOPED_TRACE(good.text);
        EXPECT_EQ(parseOne(formatPerformanceEvent(good.event)), good.event);
    }
    // Times that have no short decimal form keep their frame and their exact value.
    for (double t : {0.1, 1.0 / 3.0, 1e-7, 123456.789012345, 2.0 / 44100.0, 0.5 / 44100.0}) {
        PerformanceEvent e{t, perf::Accel{1.0 / 7.0, -1e-300, 3e8}};
        EXPECT_EQ(parseOne(formatPerformanceEvent(e)), e) << formatPerformanceEvent(e);
    }
    // What a parsed name cannot hold is made plain, so the line still reads back.
    EXPECT_EQ(parseOne(formatPerformanceEvent({1, perf::Route{" a#b\nc "}})).action,
              PerformanceAction(perf::Route{"a b c"}));
    EXPECT_EQ(parseOne(formatPerformanceEvent({1, perf::Route{""}})).action,
              PerformanceAction(perf::Route{"-"}));
}

TEST(PerformanceScript, EventsKeepFileOrderLinesAndFrames)
{
    auto r = parsePerformanceScript(
        "# a comment\n\n0 accel 0 0 -1\n0 slider 2   # same time is fine\n"
        "0.0000113378 touch down 1 5 5\n1 end   \n\n# trailing comment\n",
        "P.tks");
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.script.events.size(), 4u);
    const int lines[] = {3, 4, 5, 6};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.script.events[i].line, lines[i]);
    EXPECT_EQ(r.script.events[2].event.frame(), 0u);  // 0.49999 frames rounds down
    EXPECT_EQ(r.script.endFrame(), 44100u);

    // A byte-order mark and CRLF line ends, as some editors write them.
    auto crlf = parsePerformanceScript("\xEF\xBB\xBF" "0 route Built-in Speaker\r\n1 end\r\n", "P.tks");
    ASSERT_TRUE(crlf.ok()) << crlf.error;
    EXPECT_EQ(crlf.script.events[0].event.action, PerformanceAction(perf::Route{"Built-in Speaker"}));
}

TEST(PerformanceScript, FrameIsTimeRoundedHalfUpToTheSampleGrid)
{
    const std::pair<double, std::uint64_t> table[] = {
        {0.0, 0}, {0.5 / 44100.0, 1}, {0.4999 / 44100.0, 0}, {1.0, 44100},
        {0.0027210884353741495, 120}, {10.0, 441000}, {600.0, 26460000},
    };
    for (auto [t, frame] : table) EXPECT_EQ(perf::frameOfTime(t), frame) << t;
}

struct BadScript {
    const char* text;
    int line;
    const char* says;  // a piece of the message
};

const BadScript kBadScripts[] = {
    {"0 accel 1 2\n1 end\n", 1, "wrong number of fields"},
    {"0 accel 1 2 3 4\n1 end\n", 1, "wrong number of fields"},
    {"0 wobble 1\n1 end\n", 1, "unknown event 'wobble'"},
    {"0\n1 end\n", 1, "a time and an event"},
    {"0 accel 1 x 3\n1 end\n", 1, "'x' is not a number"},
    {"0 accel 1 2 nan\n1 end\n", 1, "'nan' is not a number"},
    {"0 accel 1 2 inf\n1 end\n", 1, "not a number"},
    {"0 accel 1 2 +3\n1 end\n", 1, "not a number"},
    {"0 accel 1 2 0x3\n1 end\n", 1, "not a number"},
    {"0 accel 1,5 2 3\n1 end\n", 1, "not a number"},
    {"0 accel 1e999 2 3\n1 end\n", 1, "X '1e999' is out of range"},
    {"0 accel 1e-400 2 3\n1 end\n", 1, "X '1e-400' is out of range"},
    {"0 slider 1e-400\n1 end\n", 1, "'1e-400' is out of range"},
    {"1e-400 end\n", 1, "time '1e-400' is out of range (0 to 1000000000 seconds)"},
    {"0 accel 1 2 1e\n1 end\n", 1, "'1e' is not a number"},
    {"0 accel 1 2 \x1b[31mred\n1 end\n", 1, "Z '\\x1b[31mred' is not a number"},
    {"0 wobble\x07 1\n1 end\n", 1, "unknown event 'wobble\\x07'"},
    {"1s accel 1 2 3\n1 end\n", 1, "time '1s' is not a number"},
    {"-1 accel 1 2 3\n1 end\n", 1, "negative"},
    {"2e9 end\n", 1, "too large"},
    {"# header\n2 accel 1 2 3\n1 accel 1 2 3\n3 end\n", 3, "goes backwards"},
    {"0 touch down 0 1 1\n1 end\n", 1, "finger ID '0' is not a positive integer"},
    {"0 touch down -3 1 1\n1 end\n", 1, "not a positive integer"},
    {"0 touch down 1.5 1 1\n1 end\n", 1, "not a positive integer"},
    {"0 touch down 99999999999999999999 1 1\n1 end\n", 1, "not a positive integer"},
    {"0 touch press 1 1 1\n1 end\n", 1, "unknown touch phase 'press'"},
    {"0 touch down 1 1\n1 end\n", 1, "wrong number of fields"},
    {"0 touch down 1 1e39 1\n1 end\n", 1, "out of range"},
    {"0 switch maybe\n1 end\n", 1, "switch takes on or off"},
    {"0 switch\n1 end\n", 1, "wrong number of fields"},
    {"0 slider\n1 end\n", 1, "wrong number of fields"},
    {"0 slider 1 2\n1 end\n", 1, "wrong number of fields"},
    {"0 slider high\n1 end\n", 1, "not a number"},
    {"0 trigger sideways\n1 end\n", 1, "trigger takes down or up"},
    {"0 button reverb\n1 end\n", 1, "unknown button 'reverb'"},
    {"0 route\n1 end\n", 1, "wrong number of fields"},
    {"0 route   # only a comment\n1 end\n", 1, "wrong number of fields"},
    {"0 interruption pause\n1 end\n", 1, "interruption takes begin or end"},
    {"0 end now\n", 1, "wrong number of fields"},
    {"0 midi\n1 end\n", 1, "expected 'T midi STATUS DATA [DATA]', got 2 fields"},
    {"0 midi 144\n1 end\n", 1, "status '144' takes 2 data bytes, got 0"},
    {"0 midi 144 69\n1 end\n", 1, "status '144' takes 2 data bytes, got 1"},
    {"0 midi 144 69 100 0\n1 end\n", 1, "status '144' takes 2 data bytes, got 3"},
    {"0 midi 208 64 0\n1 end\n", 1, "status '208' takes 1 data byte, got 2"},
    {"0 midi 69 100 0\n1 end\n", 1, "starts with its status byte (128 to 239), not '69'"},
    {"0 midi 248 0\n1 end\n", 1, "'248' is a system message"},
    {"0 midi 240 1 2\n1 end\n", 1, "system message"},
    {"0 midi 256 1 2\n1 end\n", 1, "MIDI byte '256' is not a whole number from 0 to 255"},
    {"0 midi 144 128 100\n1 end\n", 1, "MIDI data byte '128' is above 127"},
    {"0 midi 144 69 255\n1 end\n", 1, "data byte '255' is above 127"},
    {"0 midi 144 -1 100\n1 end\n", 1, "'-1' is not a whole number"},
    {"0 midi 0x90 69 100\n1 end\n", 1, "'0x90' is not a whole number"},
    {"0 midi 90h 69 100\n1 end\n", 1, "'90h' is not a whole number"},
    {"0 midi 144 69.5 100\n1 end\n", 1, "'69.5' is not a whole number"},
    {"0 midi +144 69 100\n1 end\n", 1, "not a whole number"},
    {"0 accel 1 2 3\n\n# no end\n", 3, "missing 'T end'"},
    {"", 1, "missing 'T end'"},
    {"1 end\n2 accel 0 0 0\n", 2, "event after 'end'"},
    {"1 end\n1 end\n", 2, "event after 'end'"},
};

TEST(PerformanceScript, BadLinesAreRefusedWithTheirLineNumber)
{
    for (const auto& bad : kBadScripts) {
        SCOPED_TRACE(bad.text);
        auto r = parsePerformanceScript(bad.text, "dir/P.tks");
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.script.events.empty());
        const std::string prefix = "dir/P.tks:" + std::to_string(bad.line) + ": ";
        EXPECT_EQ(r.error.rfind(prefix, 0), 0u) << r.error;
        EXPECT_NE(r.error.find(bad.says), std::string::npos) << r.error;
    }
}

TEST(PerformanceScript, AHugeBadFieldIsQuotedByAShortPrefix)
{
    const std::string field = "9" + std::string(10'000'000, 'x');
    auto r = parsePerformanceScript("0 slider " + field + "\n1 end\n", "P.tks");
    ASSERT_FALSE(r.ok());
    EXPECT_LT(r.error.size(), 200u) << r.error.substr(0, 300);
    EXPECT_NE(r.error.find("slider value '9xxx"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("x...' is not a number"), std::string::npos) << r.error;

    // Cut at a character boundary: no half of a two-byte character.
    const std::string accents = "0 accel 1 2 " + std::string(39, 'a') + "\xC3\xA9\xC3\xA9zzz\n1 end\n";
    r = parsePerformanceScript(accents, "P.tks");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error.find("'" + std::string(39, 'a') + "...'"), std::string::npos) << r.error;
}

TEST(PerformanceScript, TimesAreReadLikeScriptTimesWhereverTheyComeFrom)
{
    struct Case {
        const char* text;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {"0", ""}, {"2.5", ""}, {"1000000000", ""}, {"1e-5", ""},
        {"-1", "'-1' is negative"}, {"nan", "'nan' is not a number"}, {"0x10", "'0x10' is not a number"},
        {"inf", "'inf' is not a number"}, {"+1", "'+1' is not a number"},
        {"1e-400", "'1e-400' is out of range (0 to 1000000000 seconds)"},
        {"1e400", "'1e400' is out of range (0 to 1000000000 seconds)"},
        {"1e10", "'1e10' is too large (at most 1000000000 seconds)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto time = parsePerformanceTime(c.text, error);
        EXPECT_EQ(time.has_value(), *c.error == '\0');
        EXPECT_EQ(error, c.error);
    }
}

TEST(PerformanceScript, ControlLinesNameTheirControl)
{
    const std::pair<PerformanceAction, std::string_view> table[] = {
        {perf::Switch{true}, "switch"}, {perf::Slider{1}, "slider"}, {perf::Trigger{false}, "trigger"},
        {perf::Button{perf::ButtonName::Feedback}, "feedback"}, {perf::Button{perf::ButtonName::Sine}, "sine"},
        {perf::Touch{}, ""}, {perf::Accel{}, ""}, {perf::Route{"x"}, ""}, {perf::End{}, ""},
    };
    for (const auto& [action, id] : table) EXPECT_EQ(performanceControlIdentifier(action), id);
}

}  // namespace

namespace {

std::string routeLine(std::size_t nameBytes, char fill = 'r') { return "0 route " + std::string(nameBytes, fill); }

// A route name takes at most perf::kMaxRouteName bytes, whatever blanks surround it; what
// the recorder writes of a longer one is cut to fit, not inside a character, and reads back.
TEST(PerformanceScript, RouteNamesHaveALengthLimitAndWhatIsWrittenFitsIt)
{
    constexpr std::size_t kMax = perf::kMaxRouteName;
    struct Case {
        std::string line;
        bool ok;
    };
    const Case cases[] = {
        {routeLine(kMax), true},
        {"0 route    " + std::string(kMax, 'r') + "    ", true},
        {routeLine(kMax + 1), false},
        {routeLine(60 * 1024), false},
        {"0 route a" + std::string(kMax - 1, ' ') + "b", false},  // inner blanks count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60) + " (" + std::to_string(c.line.size()) + " bytes)");
        auto r = parsePerformanceScript(c.line + "\n1 end\n", "P.tks");
        EXPECT_EQ(r.ok(), c.ok) << r.error;
        if (!c.ok) {
            EXPECT_EQ(r.error.rfind("P.tks:1: the route name '", 0), 0u) << r.error;
            EXPECT_NE(r.error.find("is longer than 256 bytes"), std::string::npos) << r.error;
            EXPECT_LT(r.error.size(), 120u) << "the name is quoted by a short prefix";
        }
    }
    // Over OSC the same words: a message with such a name is a bad one.
    std::string error;
    const std::string longName(kMax + 1, 'x');
    EXPECT_FALSE(parsePerformanceFields({"route", "-"}, longName, error));
    EXPECT_NE(error.find("is longer than 256 bytes"), std::string::npos) << error;

    // Written: cut to the limit, at a character's boundary (a 3-byte character across it).
    const std::string euros = " " + std::string(kMax - 2, 'e') + "\xE2\x82\xAC" + "tail ";
    for (const std::string& name : {std::string(3 * kMax, 'n'), euros, std::string(kMax, ' ') + "ok"}) {
        const std::string line = formatPerformanceEvent({2, perf::Route{name}});
        auto r = parsePerformanceScript(line + "\n3 end\n", "P.tks");
        ASSERT_TRUE(r.ok()) << r.error;
        const auto& written = std::get<perf::Route>(r.script.events[0].event.action).name;
        EXPECT_LE(written.size(), kMax);
        EXPECT_EQ(name.find(written), name.find_first_not_of(' ')) << "a prefix of the name, less its blanks";
    }
    EXPECT_EQ(std::get<perf::Route>(parseOne(formatPerformanceEvent({2, perf::Route{euros}})).action).name,
              std::string(kMax - 2, 'e'));
}

std::string fingersDown(long fingers, const std::string& then = "")
{
    std::string s;
    for (long f = 1; f <= fingers; ++f) s += "0 touch down " + std::to_string(f) + " 10 20\n";
    return s + then + "1 end\n";
}

// At most perf::kMaxFingersDown fingers are down at once: one more landing is refused, with
// its line; a finger already down landing again, or a finger that lifted first, is no more.
TEST(PerformanceScript, FingersDownAtOnceHaveALimit)
{
    constexpr long kMax = static_cast<long>(perf::kMaxFingersDown);
    struct Case {
        const char* name;
        std::string script;
        std::uint64_t badLine;  // 0: it parses
    };
    const Case cases[] = {
        {"the limit", fingersDown(kMax), 0},
        {"one more", fingersDown(kMax + 1), static_cast<std::uint64_t>(kMax + 1)},
        {"one more after a move", fingersDown(kMax, "0 touch move 3 1 1\n0 touch down 99999 1 1\n"),
         static_cast<std::uint64_t>(kMax + 2)},
        {"one landing again", fingersDown(kMax, "0 touch down 7 1 1\n"), 0},
        {"one up, one more", fingersDown(kMax, "0 touch up 5 1 1\n0 touch down 99999 1 1\n"), 0},
        {"one cancelled, one more", fingersDown(kMax, "0 touch cancel 5 1 1\n0 touch down 99999 1 1\n"), 0},
        {"an up of one never down frees nothing",
         fingersDown(kMax, "0 touch up 123456 1 1\n0 touch down 99999 1 1\n"), static_cast<std::uint64_t>(kMax + 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parsePerformanceScript(c.script, "P.tks");
        if (c.badLine == 0) {
            EXPECT_TRUE(r.ok()) << r.error;
        } else {
            EXPECT_EQ(r.error, "P.tks:" + std::to_string(c.badLine) + ": more than " + std::to_string(kMax) +
                                   " fingers down at once");
        }
    }
}

struct Bytes {
    std::vector<unsigned char> in;
    std::optional<perf::Midi> kept;
};

const Bytes kBytes[] = {
    {{0x90, 60, 100}, perf::Midi{0x90, 60, 100}},
    {{0x8F, 60, 0}, perf::Midi{0x8F, 60, 0}},
    {{0xE3, 0x7F, 0x7F}, perf::Midi{0xE3, 0x7F, 0x7F}},
    {{0xD0, 90}, perf::Midi{0xD0, 90, 0}},
    {{0xC5, 3}, perf::Midi{0xC5, 3, 0}},
    {{0xD0, 90, 5}, perf::Midi{0xD0, 90, 0}},  // a byte past the message is not its
    {{}, std::nullopt},
    {{60, 100}, std::nullopt},                 // running status: no status byte of its own
    {{0x90, 60}, std::nullopt},                // cut short
    {{0x90, 60, 0x80}, std::nullopt},          // a status byte where a data byte belongs
    {{0xF8}, std::nullopt},                    // clock
    {{0xFE}, std::nullopt},                    // active sensing
    {{0xF0, 0x7E, 0x7F, 0xF7}, std::nullopt},  // SysEx
    {{0xF2, 0, 0}, std::nullopt},              // song position
};

// What a MIDI library's callback keeps of the bytes it is given.
TEST(PerformanceScript, AMidiMessageIsAChannelMessageWhole)
{
    for (const Bytes& b : kBytes) {
        SCOPED_TRACE(::testing::PrintToString(b.in));
        EXPECT_EQ(perf::Midi::of(b.in.data(), b.in.size()), b.kept);
    }
}

}  // namespace
