// Tilt through the window host: the emulation's keys and a game controller's sensor events
// reach accelCallback at the accelerometer's interval; re-centring makes the current
// orientation lying flat.
#include <gtest/gtest.h>

#include <cmath>

#include "sensors/tilt_calibration.h"
#include "tonkelViewController.h"
#include "window_test_app.h"

namespace {

// What accelCallback makes of (x, y) in this layout.
void expectMapped(double x, double y, double tolerance = 1e-9)
{
#if TONKEL_TWO_BUTTON_LAYOUT
    EXPECT_NEAR(g_fc.load(), 440.0 + 500.0 * x, tolerance * 500);
    EXPECT_NEAR(g_beta.load(), 10.0 * x, tolerance * 10);
    (void)y;
#else
    EXPECT_NEAR(g_fc.load(), 440.0 + 700.0 * x, tolerance * 700);
    EXPECT_NEAR(g_fm.load(), 880.0 + 800.0 * y, tolerance * 800);
#endif
}

class WindowTilt : public ::testing::Test {
protected:
    WindowTestApp& app = WindowTestApp::launched();
    void TearDown() override
    {
        app.tilt->useController = false;
        app.tilt->emulated.setTilt(0, 0);
        app.settle();
    }
};

TEST_F(WindowTilt, ArrowKeysTiltTheEmulatedDevice)
{
    app.tilt->useController = false;
    app.tilt->emulated.setTilt(0, 0);
    const struct {
        SDL_Keycode key;
        int presses;
        double x, y;
    } steps[] = {{SDLK_RIGHT, 4, 0.2, 0.0},
                 {SDLK_UP, 2, 0.2, 0.1},
                 {SDLK_LEFT, 10, -0.3, 0.1},
                 {SDLK_DOWN, 6, -0.3, -0.2}};
    for (const auto& s : steps) {
        for (int i = 0; i < s.presses; ++i) WindowTestApp::key(s.key);
        ASSERT_TRUE(app.settle());
        expectMapped(s.x, s.y);
    }
    // Lying flat when the re-centre key comes.
    WindowTestApp::key(SDLK_c);
    ASSERT_TRUE(app.settle());
    expectMapped(0, 0);
}

TEST_F(WindowTilt, ControllerReadingsReachTheApplication)
{
    app.tilt->useController = true;
    // Standing on its grip, face to the player: the phone held upright.
    WindowTestApp::controllerAccel(0.0f, static_cast<float>(SDL_STANDARD_GRAVITY), 0.0f);
    ASSERT_TRUE(app.settle());
    expectMapped(0.0, -1.0, 1e-6);
    // Tilted: then that becomes lying flat, and so do later readings of the same pose.
    WindowTestApp::controllerAccel(3.0f, 8.0f, 4.5f);
    ASSERT_TRUE(app.settle());
    expectMapped(-3.0 / SDL_STANDARD_GRAVITY, -8.0 / SDL_STANDARD_GRAVITY, 1e-6);
    WindowTestApp::key(SDLK_c);
    ASSERT_TRUE(app.settle());
    expectMapped(0, 0, 1e-6);
    WindowTestApp::controllerAccel(3.0f, 8.0f, 4.5f);
    ASSERT_TRUE(app.settle());
    expectMapped(0, 0, 1e-6);
}

TEST(ControllerMapping, AxesAreThePhoneHeldUpright)
{
    const double g = SDL_STANDARD_GRAVITY;
    const struct {
        float in[3];
        TiltVector out;
        const char* pose;
    } cases[] = {
        {{0, static_cast<float>(g), 0}, {0, -1, 0}, "held in front: a phone upright"},
        {{0, 0, static_cast<float>(g)}, {0, 0, -1}, "face up: a phone lying flat"},
        {{static_cast<float>(g), 0, 0}, {-1, 0, 0}, "on its left side"},
        {{0, -static_cast<float>(g) / 2, 0}, {0, 0.5, 0}, "half a g the other way"},
    };
    for (const auto& c : cases) {
        const TiltVector r = phoneReadingFromControllerAccel(c.in);
        EXPECT_NEAR(r.x, c.out.x, 1e-6) << c.pose;
        EXPECT_NEAR(r.y, c.out.y, 1e-6) << c.pose;
        EXPECT_NEAR(r.z, c.out.z, 1e-6) << c.pose;
    }
}

TEST(TiltCalibration, TheReferenceBecomesLyingFlatAndLengthsStay)
{
    const TiltVector references[] = {{0, -1, 0}, {0.3, 0.4, -0.866}, {0, 0, 1}, {0, 0, -1}, {-2, 0.1, 0.5}};
    const TiltVector probe{0.2, -0.5, 0.7};
    for (const TiltVector& ref : references) {
        TiltCalibration c;
        c.setReference(ref);
        const double len = std::sqrt(ref.x * ref.x + ref.y * ref.y + ref.z * ref.z);
        const TiltVector flat = c.apply(ref);
        EXPECT_NEAR(flat.x, 0, 1e-12);
        EXPECT_NEAR(flat.y, 0, 1e-12);
        EXPECT_NEAR(flat.z, -len, 1e-12);
        const TiltVector p = c.apply(probe);
        EXPECT_NEAR(p.x * p.x + p.y * p.y + p.z * p.z, 0.04 + 0.25 + 0.49, 1e-12) << "a rotation";
    }
    TiltCalibration none;
    none.setReference({0, 0, 0});
    const TiltVector same = none.apply(probe);
    EXPECT_EQ(same.x, probe.x);
    EXPECT_EQ(same.y, probe.y);
    EXPECT_EQ(same.z, probe.z);
}

TEST(EmulatedTilt, StaysWithinOneG)
{
    TiltPadSource s;
    for (int i = 0; i < 40; ++i) s.nudge(TiltPad::kStep, TiltPad::kStep);
    double x = 0, y = 0, z = 0;
    ASSERT_TRUE(s.read(x, y, z));
    EXPECT_NEAR(std::hypot(x, y), 1.0, 1e-9);
    EXPECT_NEAR(z, 0.0, 1e-4);
    s.recentre();
    ASSERT_TRUE(s.read(x, y, z));
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(z, -1.0);
}

}  // namespace
