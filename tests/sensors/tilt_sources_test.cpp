// The tilt sources the hosts share: the tilt pad (kept within 1 g, snapped, z from lying face
// up), motion readings handed in (re-centred, one device's, a device that leaves), the page's
// pad until motion comes, and the recording source that hands on what the application takes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <UIKit/UIKit.h>

#include "sensors/motion_tilt_source.h"
#include "sensors/recording_tilt_source.h"
#include "sensors/tilt_pad.h"

namespace {

TiltVector readOf(TiltSource& s)
{
    TiltVector v{99, 99, 99};
    EXPECT_TRUE(s.read(v.x, v.y, v.z)) << s.name();
    return v;
}

TEST(TiltPad, SetsWithinTheUnitDiscSnappedWithZFromLyingFaceUp)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double x, y;
        TiltVector want;
        const char* what;
    } cases[] = {
        {0.3, -0.4, {0.3, -0.4, -std::sqrt(1 - 0.25)}, "inside the disc, as set"},
        {3, 4, {0.6, 0.8, 0}, "beyond it: on its edge, towards the finger"},
        {0.1 + 0.2, 0, {0.3, 0, -std::sqrt(1 - 0.09)}, "rounding snapped to the grid"},
        {nan, 0.5, {0.3, 0, -std::sqrt(1 - 0.09)}, "not a number: nothing changes"},
    };
    TiltPad pad;
    for (const auto& c : cases) {
        pad.set(c.x, c.y);
        const TiltVector r = pad.reading();
        EXPECT_EQ(r.x, c.want.x) << c.what;
        EXPECT_EQ(r.y, c.want.y) << c.what;
        EXPECT_NEAR(r.z, c.want.z, 1e-12) << c.what;
    }
    // Steps there and back again end exactly flat.
    for (int i = 0; i < 7; ++i) pad.nudge(TiltPad::kStep, 0);
    for (int i = 0; i < 13; ++i) pad.nudge(-TiltPad::kStep, 0);
    EXPECT_EQ(pad.x(), 0.0);
}

TEST(TiltPad, AFingerTiltsByItsDistanceFromTheCentreOverTheReach)
{
    const CGRect rect = CGRectMake(10, 20, 100, 100);
    const double reach = TiltPad::reach(rect);
    EXPECT_EQ(reach, 44);
    double x = 1, y = 1;
    TiltPad::tiltAt(rect, CGPointMake(60, 70), x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    TiltPad::tiltAt(rect, CGPointMake(60 + 22, 70 + 44), x, y);
    EXPECT_EQ(x, 0.5);
    EXPECT_EQ(y, -1) << "down the screen tilts towards the player";
}

TEST(MotionTiltSource, TakesItsDevicesReadingsReCentredAndKeepsTheTiltWhenItLeaves)
{
    MotionTiltSource s(7, "motion sensor of a pad");
    double x = 0, y = 0, z = 0;
    EXPECT_FALSE(s.read(x, y, z)) << "no reading before the first";
    EXPECT_FALSE(s.takeMotion(8, {0, 0, -1})) << "another device's";
    EXPECT_FALSE(s.takeMotion(7, {std::nan(""), 0, -1})) << "not a number";
    EXPECT_FALSE(s.read(x, y, z));
    ASSERT_TRUE(s.takeMotion(7, {0, -1, 0}));
    TiltVector r = readOf(s);
    EXPECT_EQ(r.y, -1);
    s.recentre();
    r = readOf(s);
    EXPECT_NEAR(r.x, 0, 1e-12);
    EXPECT_NEAR(r.y, 0, 1e-12);
    EXPECT_NEAR(r.z, -1, 1e-12) << "upright became lying flat";
    s.loseDevice(8);
    EXPECT_TRUE(s.read(x, y, z)) << "another device left";
    s.loseDevice(7);
    EXPECT_FALSE(s.read(x, y, z)) << "its own left: no more readings, the tilt stays where it was";
}

TEST(PadUntilMotionTiltSource, ThePadUntilTheFirstMotionReadingThenMotionForGood)
{
    PadUntilMotionTiltSource s;
    EXPECT_EQ(s.name(), "tilt pad");
    EXPECT_TRUE(s.hasTiltPad());
    ASSERT_TRUE(s.setTilt(0.5, 0));
    EXPECT_EQ(readOf(s).x, 0.5);
    s.recentre();
    EXPECT_EQ(readOf(s).x, 0) << "re-centring the pad returns it to flat";
    EXPECT_FALSE(s.takeMotion(MotionTiltSource::kAnyDevice, {0, std::nan(""), 0}));
    EXPECT_FALSE(s.moved()) << "not a number is no motion";
    ASSERT_TRUE(s.takeMotion(MotionTiltSource::kAnyDevice, {0.2, 0.1, -0.9}));
    EXPECT_TRUE(s.moved());
    EXPECT_EQ(s.name(), "device motion");
    EXPECT_FALSE(s.hasTiltPad());
    EXPECT_EQ(readOf(s).x, 0.2);
    s.setTilt(-0.7, 0);
    EXPECT_EQ(readOf(s).x, 0.2) << "the pad no longer plays";
    s.recentre();
    EXPECT_NEAR(readOf(s).z, -std::sqrt(0.04 + 0.01 + 0.81), 1e-12) << "re-centring the motion: now lying flat";
}

class Listening final : public UIAccelerometerDelegate {
public:
    void accelerometerDidAccelerate(UIAccelerometer*, UIAcceleration*) override {}
};

TEST(RecordingTiltSource, KeepsEveryReadingAndHandsOnOnlyWhatTheApplicationTakes)
{
    TiltPadSource pad;
    std::vector<double> handed;
    RecordingTiltSource s(pad, [&](const TiltVector& v) { handed.push_back(v.x); });
    UIAccelerometer* accelerometer = UIAccelerometer::sharedAccelerometer();
    EXPECT_FALSE(s.haveReading());
    pad.setTilt(0.25, 0);
    double x = 0, y = 0, z = 0;
    accelerometer->setDelegate(nullptr);
    ASSERT_TRUE(s.read(x, y, z));
    EXPECT_TRUE(s.haveReading());
    EXPECT_EQ(s.last().x, 0.25);
    EXPECT_TRUE(handed.empty()) << "without a delegate a reading reaches nobody, so nothing is recorded";
    Listening listening;
    accelerometer->setDelegate(&listening);
    pad.setTilt(0.5, 0);
    ASSERT_TRUE(s.read(x, y, z));
    EXPECT_EQ(handed, std::vector<double>{0.5});
    accelerometer->setDelegate(nullptr);
    s.show({0.1, 0.2, -0.97});
    EXPECT_EQ(s.last().y, 0.2) << "what a script played is shown";
}

}  // namespace
