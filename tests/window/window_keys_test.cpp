// The keys a player reaches for: Space holds the trigger as a finger on it would, Esc and Q
// close the window, and the help line names every key the window takes.
#include <gtest/gtest.h>

#include <string>

#include "tonkelViewController.h"
#include "window_test_app.h"
#include "window_test_child.h"

namespace {

using namespace window_test;

void keyEvent(Uint32 type, SDL_Keycode sym, Uint8 repeat = 0)
{
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.repeat = repeat;
    WindowTestApp::push(e);
}

TEST(WindowKeys, TheHelpLineNamesEveryKey)
{
    WindowTestApp& app = WindowTestApp::launched();
    const std::string hint = app.host->overlay().hint;
    for (const char* key : {"arrows tilt", "C centre", "D output device", "Esc/Q close"})
        EXPECT_NE(hint.find(key), std::string::npos) << key << " in " << hint;
#if TONKEL_TWO_BUTTON_LAYOUT
    EXPECT_EQ(hint.find("Space"), std::string::npos) << "no trigger to hold: " << hint;
#else
    EXPECT_NE(hint.find("Space trigger"), std::string::npos) << hint;
#endif
}

// D with no other device to switch to says why on the screen, not only in the log: a key
// that seems to do nothing is explained.
TEST(WindowKeys, DWithNoOtherDeviceSaysWhyOnTheScreen)
{
    WindowTestApp& app = WindowTestApp::launched();
    const std::string before = app.host->overlay().sound;
    ASSERT_EQ(before.rfind("sound: ", 0), 0u) << before;
    EXPECT_EQ(before.find("(D: "), std::string::npos) << before;
    keyEvent(SDL_KEYDOWN, SDLK_d);
    keyEvent(SDL_KEYUP, SDLK_d);
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.host->overlay().sound, before + " (D: the offline device has no other output)");
}

#if TONKEL_TWO_BUTTON_LAYOUT
TEST(WindowKeys, SpaceTouchesNothingWithoutATrigger)
{
    WindowTestApp& app = WindowTestApp::launched();
    const std::string label = app.label();
    keyEvent(SDL_KEYDOWN, SDLK_SPACE);
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.window->fingersDown(), 0u);
    keyEvent(SDL_KEYUP, SDLK_SPACE);
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.label(), label);
}
#else
TEST(WindowKeys, SpaceHoldsTheTriggerWhileItIsDown)
{
    WindowTestApp& app = WindowTestApp::launched();
    auto* trigger = static_cast<UIControl*>(app.view("trigger"));
    auto* gateSwitch = static_cast<UISwitch*>(app.view("switch"));
    if (!gateSwitch->isOn()) {
        WindowTestApp::mouse(SDL_MOUSEBUTTONDOWN, app.pointIn("switch", 0.3f));
        WindowTestApp::mouse(SDL_MOUSEBUTTONUP, app.pointIn("switch", 0.3f));
        ASSERT_TRUE(app.settle());
    }
    ASSERT_TRUE(gateSwitch->isOn());
    ASSERT_TRUE(toggle.load()) << "the switch holds the voice back";

    keyEvent(SDL_KEYDOWN, SDLK_SPACE);
    ASSERT_TRUE(app.settle());
    EXPECT_TRUE(trigger->isHighlighted());
    EXPECT_FALSE(toggle.load()) << "held: the voice sounds";
    EXPECT_EQ(app.label(), "Trigger");
    // The key's own repeats while held change nothing.
    keyEvent(SDL_KEYDOWN, SDLK_SPACE, 1);
    keyEvent(SDL_KEYDOWN, SDLK_SPACE, 1);
    ASSERT_TRUE(app.settle());
    EXPECT_TRUE(trigger->isHighlighted());
    EXPECT_EQ(app.window->fingersDown(), 1u);
    keyEvent(SDL_KEYUP, SDLK_SPACE);
    ASSERT_TRUE(app.settle());
    EXPECT_FALSE(trigger->isHighlighted());
    EXPECT_TRUE(toggle.load()) << "released: the microphone again";
    EXPECT_EQ(app.label(), "release Trigger");
    EXPECT_EQ(app.window->fingersDown(), 0u);

    // The window losing focus lets go of it too; the key's release later is nothing more.
    keyEvent(SDL_KEYDOWN, SDLK_SPACE);
    ASSERT_TRUE(app.settle());
    ASSERT_TRUE(trigger->isHighlighted());
    WindowTestApp::windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    ASSERT_TRUE(app.settle());
    EXPECT_FALSE(trigger->isHighlighted());
    keyEvent(SDL_KEYUP, SDLK_SPACE);
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.window->fingersDown(), 0u);
    EXPECT_TRUE(toggle.load());
}
#endif

TEST(WindowKeysChild, Closes)
{
    if (!role()) GTEST_SKIP() << "run by WindowKeys.EscAndQCloseTheWindow";
    WindowTestApp& app = WindowTestApp::launched();
    ASSERT_TRUE(app.settle());
    WindowTestApp::key(std::string(role()) == "q" ? SDLK_q : SDLK_ESCAPE);
    EXPECT_FALSE(app.settle()) << "the window stays open";
    EXPECT_EQ(app.host->finish(), 0);
}

TEST(WindowKeys, EscAndQCloseTheWindow)
{
    const std::string dir = makeDir();
    ASSERT_FALSE(dir.empty());
    for (const char* key : {"escape", "q"}) EXPECT_EQ(runChild("WindowKeysChild.Closes", key, dir), 0) << key;
    rmdir(dir.c_str());
}

}  // namespace
