// The screen's description: the views from their state, the host's lines, the readout, the
// scope and the spectrum, each in its section, back to front; long warnings wrapped as the
// host's font decides; and the JSON the page reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include <UIKit/UIKit.h>

#include "visuals/json_writer.h"
#include "visuals/screen_description.h"

namespace {

using Kind = ScreenShape::Kind;

std::vector<ScreenShape> section(const ScreenDescription& d, ScreenSection s)
{
    return {d.shapes.begin() + static_cast<std::ptrdiff_t>(d.sectionBegin(s)),
            d.shapes.begin() + static_cast<std::ptrdiff_t>(d.sectionEnd[static_cast<std::size_t>(s)])};
}

const ScreenShape* textOf(const std::vector<ScreenShape>& shapes, const std::string& text)
{
    for (const ScreenShape& s : shapes)
        if (s.kind == Kind::Text && s.text == text) return &s;
    return nullptr;
}

// The caller releases it; the window keeps its views.
UIWindow* windowWithControls(bool on, float value)
{
    UIWindow* window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
    UIView* surface = UIView::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
    surface->setAccessibilityIdentifier("myView");
    window->addSubview(surface);
    UISwitch* toggle = UISwitch::alloc()->initWithFrame(CGRectMake(20, 380, 80, 40));
    toggle->setOn(on);
    surface->addSubview(toggle);
    UISlider* slider = UISlider::alloc()->initWithFrame(CGRectMake(100, 380, 200, 40));
    slider->setMinimumValue(0);
    slider->setMaximumValue(10);
    slider->setValue(value);
    surface->addSubview(slider);
    for (UIView* v : {surface, static_cast<UIView*>(toggle), static_cast<UIView*>(slider)}) v->release();
    return window;
}

TEST(ScreenDescription, TheViewsShowTheirStateInTheirSection)
{
    struct Case {
        bool on;
        float value;
        ScreenColour track;
        const char* number;
    };
    for (const Case& c : {Case{true, 2.5f, {52, 199, 89}, "2.50"}, Case{false, 8, {88, 92, 100}, "8.00"}}) {
        UIWindow* window = windowWithControls(c.on, c.value);
        const ScreenDescription d = describeScreen(window, HostOverlay{});
        window->release();
        const auto views = section(d, ScreenSection::Views);
        ASSERT_FALSE(views.empty());
        // The surface first, then its grid, then the controls over it.
        EXPECT_EQ(views[0].kind, Kind::Rect);
        EXPECT_EQ(views[0].w, 320);
        const auto pill = std::find_if(views.begin(), views.end(), [](const ScreenShape& s) {
            return s.kind == Kind::RoundRect && s.w == 51;
        });
        ASSERT_NE(pill, views.end());
        EXPECT_EQ(pill->colour, c.track);
        // The knob at the right end when on, at the left when off.
        const ScreenShape& knob = *(pill + 1);
        EXPECT_EQ(knob.kind, Kind::Circle);
        EXPECT_EQ(knob.x, c.on ? 20 + 51 - 15.5f : 20 + 15.5f);
        const ScreenShape* number = textOf(views, c.number);
        ASSERT_NE(number, nullptr) << c.number;
        // The value stays clear of the thumb: right of it low, left of it high.
        const float thumbX = 100 + c.value / 10 * 200;
        EXPECT_EQ(number->x > thumbX, c.value / 10 < 0.6f);
    }
}

TEST(ScreenDescription, SectionsRunBackToFrontAndCoverEveryShape)
{
    HostOverlay o;
    o.tiltSource = "tilt: tilt pad";
    o.readout = {{"carrier", "440.0 Hz"}, {"gate", "sounding"}};
    o.scope = {0.0f, 1.0f, -2.0f};
    o.spectrum = {-90, -45, 0};
    UIWindow* window = windowWithControls(true, 1);
    const ScreenDescription d = describeScreen(window, o);
    window->release();
    for (std::size_t i = 1; i < kScreenSections; ++i) EXPECT_LE(d.sectionEnd[i - 1], d.sectionEnd[i]);
    EXPECT_EQ(d.sectionEnd.back(), d.shapes.size());
    EXPECT_NE(textOf(section(d, ScreenSection::Host), "tilt: tilt pad"), nullptr);
    EXPECT_NE(textOf(section(d, ScreenSection::Readout), "440.0 Hz"), nullptr);
    const auto scope = section(d, ScreenSection::Scope);
    ASSERT_EQ(scope.back().kind, Kind::Polyline);
    // Full scale fills the band; beyond it is clipped.
    const CGRect r = screen::scopeRect();
    const float mid = r.origin.y + r.size.height / 2, reach = r.size.height / 2 - 3;
    EXPECT_EQ(scope.back().points, (std::vector<float>{r.origin.x + 2, mid, 160, mid - reach, r.origin.x + r.size.width - 2,
                                                       mid + reach}));
    const auto spectrum = section(d, ScreenSection::Spectrum);
    ASSERT_EQ(spectrum.back().kind, Kind::Bars);
    EXPECT_EQ(spectrum.back().points, (std::vector<float>{0, 0.5f, 1}));
    EXPECT_TRUE(section(d, ScreenSection::Fingers).empty());
}

TEST(ScreenDescription, NothingPlayingDrawsTheBandsWithoutATraceOrBars)
{
    const ScreenDescription d = describeScreen(nullptr, HostOverlay{});
    for (ScreenSection s : {ScreenSection::Scope, ScreenSection::Spectrum})
        for (const ScreenShape& shape : section(d, s)) {
            EXPECT_NE(shape.kind, Kind::Polyline);
            EXPECT_NE(shape.kind, Kind::Bars);
        }
    EXPECT_NE(textOf(section(d, ScreenSection::Spectrum), "1k"), nullptr);
}

TEST(ScreenDescription, AWarningWrapsAsTheFontDecidesDownToTheScope)
{
    HostOverlay o;
    o.soundMissing = true;
    o.sound = "no sound: one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
    // Ten characters a line.
    const ScreenTextFits tenCharacters = [](const std::string& s, float, float) { return s.size() <= 10; };
    const auto lines = [&](const ScreenTextFits& fits) {
        std::vector<std::string> out;
        for (const ScreenShape& s : section(describeScreen(nullptr, o, fits), ScreenSection::Host))
            if (s.kind == Kind::Text) out.push_back(s.text);
        return out;
    };
    EXPECT_EQ(lines({}), std::vector<std::string>{o.sound});
    const auto wrapped = lines(tenCharacters);
    // From 72 points down, 15 a line, none below the scope's top (234): ten lines.
    ASSERT_EQ(wrapped.size(), 10u);
    EXPECT_EQ(wrapped[0], "no sound:");
    EXPECT_EQ(wrapped[1], "one two");
    EXPECT_EQ(wrapScreenText("a · b · c", 10, 0, tenCharacters, " \xC2\xB7 "), (std::vector<std::string>{"a \xC2\xB7 b", "c"}));
}

// Each finger on the surface is labelled by its number; one that came over the network by the
// number its sender gave it, not by the window's ten digits for it.
TEST(ScreenDescription, FingersAreLabelledByTheirSendersNumbers)
{
    HostOverlay o;
    o.networkFingers = 1000000000;
    UIWindow* window = windowWithControls(true, 1);
    window->handleFinger(3, UITouchPhaseBegan, CGPointMake(100, 100), 0);
    window->handleFinger(1000000007, UITouchPhaseBegan, CGPointMake(200, 150), 0);
    const auto fingers = section(describeScreen(window, o), ScreenSection::Fingers);
    window->cancelAllFingers(0);
    window->release();
    std::vector<std::string> labels;
    for (const ScreenShape& shape : fingers)
        if (shape.kind == Kind::Text) labels.push_back(shape.text);
    EXPECT_EQ(labels, (std::vector<std::string>{"3", "7"}));
}

// The device's line, with what D said beside it, wraps as a warning does, rather than being cut.
TEST(ScreenDescription, TheSoundLineWrapsToo)
{
    HostOverlay o;
    o.sound = "sound: system (D: there is only one output device)";
    const ScreenTextFits thirtyCharacters = [](const std::string& s, float, float) { return s.size() <= 30; };
    std::vector<std::string> lines;
    for (const ScreenShape& s : section(describeScreen(nullptr, o, thirtyCharacters), ScreenSection::Host))
        if (s.kind == Kind::Text) lines.push_back(s.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"sound: system (D: there is", "only one output device)"}));
}

TEST(ScreenDescription, TheJsonIsCompactAndEscaped)
{
    ScreenDescription d;
    d.background = {12, 12, 14};
    d.sectionEnd = {1, 2, 3, 4, 5, 6};
    ScreenShape rect;
    rect.colour = {255, 0, 16};
    rect.x = 1.5f, rect.y = -0.0f, rect.w = 2, rect.h = 1.0f / 3;
    ScreenShape text;
    text.kind = Kind::Text;
    text.text = "a \"b\" \\ \n";
    text.size = 11, text.w = 10, text.h = 5;
    ScreenShape circle;
    circle.kind = Kind::Circle;
    circle.x = -3.0004f, circle.y = 4.05f, circle.r = 1234.5f;
    ScreenShape line;
    line.kind = Kind::Polyline;
    line.points = {1, -0.25f, 0.0005f, -0.0004f};
    ScreenShape bars;
    bars.kind = Kind::Bars;
    bars.w = 4, bars.h = 2, bars.points = {0.25f};
    ScreenShape round;
    round.kind = Kind::RoundRect;
    round.w = round.h = 4, round.r = 2;
    round.centred = true;
    d.shapes = {rect, text, circle, line, bars, round};
    EXPECT_EQ(d.json(),
              "{\"background\":\"#0c0c0e\",\"sections\":[1,2,3,4,5,6],\"shapes\":["
              "[\"rect\",1.5,0,2,0.333,\"#ff0010\"],"
              "[\"text\",\"a \\\"b\\\" \\\\ \\u000a\",11,\"#000000\",0,0,10,5,\"left\"],"
              "[\"circle\",-3,4.05,1234.5,\"#000000\"],"
              "[\"line\",\"#000000\",[1,-0.25,0.001,0]],"
              "[\"bars\",0,0,4,2,\"#000000\",[0.25]],"
              "[\"round\",0,0,4,4,2,\"#000000\"]]}");
}

// Every text reads back as it was: control bytes escaped, never dropped; UTF-8 and DEL as they
// are. Numbers to a thousandth, rounded half away from zero.
TEST(JsonWriter, StringsAndNumbersReadBackAsTheyWere)
{
    const std::pair<std::string, std::string> strings[] = {
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"\x01\x1f", "\"\\u0001\\u001f\""},
        {"\t\r", "\"\\u0009\\u000d\""},
        {"\x7f \xC3\xA9", "\"\x7f \xC3\xA9\""},
        {"\"\\/", "\"\\\"\\\\/\""},
    };
    for (const auto& [text, json] : strings) {
        std::string out;
        jsonString(out, text);
        EXPECT_EQ(out, json);
    }
    const std::pair<double, std::string> numbers[] = {
        {0, "0"}, {-0.0004, "0"}, {-0.0005, "-0.001"}, {2.5, "2.5"}, {1e9, "1000000000"}, {0.1 + 0.2, "0.3"},
        {std::nan(""), "0"}, {-1.0 / 0.0, "0"},
    };
    for (const auto& [v, json] : numbers) {
        std::string out;
        jsonNumber(out, v);
        EXPECT_EQ(out, json) << v;
    }
}

}  // namespace
