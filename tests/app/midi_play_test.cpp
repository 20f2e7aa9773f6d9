// A MIDI controller played through the performance player onto the application's parameters:
// the note holds the carrier against the tilt, which keeps the rest; the timbre moves the
// slider; the pressure the modulator's offset; the notes press and lift the trigger.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <UIKit/UIKit.h>

#include "mo_accel.h"
#include "performance/performance_player.h"
#include "synth_params.h"
#include "tonkelAppDelegate.h"
#include "tonkelViewController.h"

namespace {

constexpr bool kTwoButton = TONKEL_TWO_BUTTON_LAYOUT;

double hz(double note) { return 440.0 * std::exp2((note - 69) / 12.0); }
double cents(double a, double b) { return 1200 * std::log2(a / b); }

class MidiPlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        UIApplicationLoadInterfaceDescription(UIApplication::sharedApplication());
        auto* delegate = dynamic_cast<tonkelAppDelegate*>(UIApplication::sharedApplication()->delegate());
        ASSERT_NE(delegate, nullptr);
        m_window = delegate->window();
        m_window->addSubview(delegate->viewController()->myView);
        // The tilt's client, as the controller hooks it when its view loads (once a process).
        static const bool hooked = [] {
            MoAccel::instance()->addCallback(accelCallback, nullptr);
            return true;
        }();
        (void)hooked;
        m_player = std::make_unique<PerformancePlayer>(m_window);
    }
    void TearDown() override
    {
        m_player.reset();
        UIAccelerometer::sharedAccelerometer()->holdX(std::nullopt, 0);
    }

    void play(const std::string& line)
    {
        auto parsed = parsePerformanceScript(line + "\n9 end\n", "P.tks");
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        ::testing::internal::CaptureStderr();
        m_player->apply(parsed.script.events.front().event);
        ::testing::internal::GetCapturedStderr();
    }

    SynthParamsGuard m_guard;
    UIWindow* m_window = nullptr;
    std::unique_ptr<PerformancePlayer> m_player;
};

struct Step {
    const char* line;
    double carrierNote;  // what g_fc plays as a note; 0: the tilt's carrier
    double fm;           // g_fm afterwards (the trigger layout's tilt y)
    double index;        // g_beta afterwards (trigger layout)
    double fmOffset;     // g_fmOffset afterwards
    bool sounding;       // trigger layout, switch on: the trigger held
};

const Step kSteps[] = {
    {"0 accel 0.2 0.5 -1", 0, 1280, 1, 8, false},
    {"0.1 midi 144 69 100", 69, 1280, 1, 8, true},
    {"0.2 accel 0.5 -0.5 -1", 69, 480, 1, 8, true},     // the tilt keeps y, not x
    {"0.3 midi 224 0 96", 70, 480, 1, 8, true},        // a semitone up: channel 1 bends 2
    {"0.4 midi 176 74 127", 70, 480, 10, 8, true},
    {"0.5 midi 208 127", 70, 480, 10, 480, true},
    {"0.6 midi 144 73 100", 74, 480, 10, 480, true},   // legato: the trigger stays down
    {"0.7 midi 128 73 0", 70, 480, 10, 480, true},
    {"0.8 midi 176 1 0", 70, 480, 10, 0, true},
    {"0.9 midi 128 69 0", 0, 480, 10, 0, false},       // the tilt has the carrier back
    {"1.0 accel -0.5 0 -1", 0, 880, 10, 0, false},
};

TEST_F(MidiPlay, TheControllerPlaysTheVoiceAndTheTiltAndFingersPlayOnTop)
{
#if !TONKEL_TWO_BUTTON_LAYOUT
    dynamic_cast<UISwitch*>(m_window->viewWithIdentifier("switch"))->setOn(true);
    toggle = true;  // as the switch's action sets it: the trigger gates the voice
#endif
    g_fcOffset = 7;
    g_fmOffset = 8;
    double tiltX = 0;
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.line);
        play(s.line);
        double x = 0, y = 0, z = 0;
        if (std::sscanf(s.line, "%*s accel %lf %lf %lf", &x, &y, &z) == 3) tiltX = x;
        const double tiltCarrier = kTwoButton ? 440 + 500 * tiltX : 440 + 700 * tiltX;
        if (s.carrierNote > 0) EXPECT_NEAR(cents(g_fc, hz(s.carrierNote)), 0, 1e-6) << g_fc;
        else EXPECT_DOUBLE_EQ(g_fc, tiltCarrier);
        EXPECT_EQ(g_fcOffset, 7) << "a finger's offset plays on top of the note";
        EXPECT_DOUBLE_EQ(g_fmOffset, s.fmOffset);
        if (kTwoButton) {
            // This layout's tilt x plays the index with the carrier: the note carries it along.
            const double x = (g_fc - 440) / 500;
            EXPECT_NEAR(g_beta, 10 * x, 1e-9);
        } else {
            EXPECT_DOUBLE_EQ(g_fm, s.fm);
            EXPECT_DOUBLE_EQ(g_beta, s.index);
            UIApplicationVoiceState voice;
            ASSERT_TRUE(UIApplicationReadVoice(&voice));
            EXPECT_EQ(voice.sounding, s.sounding);
        }
    }
    if (!kTwoButton) {
        auto* slider = dynamic_cast<UISlider*>(m_window->viewWithIdentifier("slider"));
        EXPECT_EQ(slider->value(), 10.0f) << "the thumb shows the index the timbre set";
    }
}

}  // namespace
