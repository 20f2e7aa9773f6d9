// The shared accelerometer: delivery to the delegate, polling a source at the interval.
#include <UIKit/UIKit.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Reading {
    double x, y, z, t;
};

class RecordingDelegate : public UIAccelerometerDelegate {
public:
    std::vector<Reading> readings;
    UIAccelerometer* from = nullptr;
    void accelerometerDidAccelerate(UIAccelerometer* a, UIAcceleration* r) override
    {
        from = a;
        readings.push_back({r->x(), r->y(), r->z(), r->timestamp()});
    }
};

class CountingSource : public UIAccelerometerSource {
public:
    int reads = 0;
    bool available = true;
    std::string name() const override { return "counting"; }
    bool read(double& x, double& y, double& z) override
    {
        ++reads;
        x = reads;
        y = -reads;
        z = -1.0;
        return available;
    }
};

// The accelerometer is shared across the process: each test leaves it as it found it.
class SharedAccelerometer : public ::testing::Test {
protected:
    void SetUp() override
    {
        acc = UIAccelerometer::sharedAccelerometer();
        savedDelegate = acc->delegate();
        savedInterval = acc->updateInterval();
        acc->setDelegate(&delegate);
    }
    void TearDown() override
    {
        acc->setSource(nullptr);
        acc->setDelegate(savedDelegate);
        acc->setUpdateInterval(savedInterval);
    }
    UIAccelerometer* acc;
    UIAccelerometerDelegate* savedDelegate;
    double savedInterval;
    RecordingDelegate delegate;
};

TEST_F(SharedAccelerometer, DeliverHandsTheReadingToTheDelegate)
{
    EXPECT_EQ(acc, UIAccelerometer::sharedAccelerometer());
    acc->deliver(0.1, -0.2, -0.98, 3.5);
    ASSERT_EQ(delegate.readings.size(), 1u);
    EXPECT_EQ(delegate.from, acc);
    EXPECT_DOUBLE_EQ(delegate.readings[0].x, 0.1);
    EXPECT_DOUBLE_EQ(delegate.readings[0].y, -0.2);
    EXPECT_DOUBLE_EQ(delegate.readings[0].z, -0.98);
    EXPECT_DOUBLE_EQ(delegate.readings[0].t, 3.5);
    acc->setDelegate(nullptr);
    acc->deliver(1, 2, 3, 4);  // nobody to tell
    EXPECT_EQ(delegate.readings.size(), 1u);
}

TEST_F(SharedAccelerometer, PumpReadsTheSourceOncePerInterval)
{
    auto owned = std::make_unique<CountingSource>();
    CountingSource* source = owned.get();
    acc->setSource(std::move(owned));
    EXPECT_EQ(acc->source()->name(), "counting");
    acc->setUpdateInterval(0.02);
    for (double now : {10.0, 10.01, 10.019, 10.02, 10.03, 10.05}) acc->pump(now);
    EXPECT_EQ(source->reads, 3);  // at 10.0, 10.02 and 10.05
    ASSERT_EQ(delegate.readings.size(), 3u);
    EXPECT_DOUBLE_EQ(delegate.readings[2].x, 3.0);
    EXPECT_DOUBLE_EQ(delegate.readings[2].t, 10.05);

    source->available = false;
    acc->pump(11.0);
    EXPECT_EQ(delegate.readings.size(), 3u) << "no reading to be had: nothing delivered";
}

// However often the host comes round (here every 2.667 ms, a 48000/128 period, or every
// 5.8 ms), the readings keep a 20 ms pace: none is more than one host turn late, and lateness
// does not add up.
TEST_F(SharedAccelerometer, PumpKeepsTheIntervalOnAFixedAdvance)
{
    for (double turn : {128 / 48000.0, 256 / 44100.0, 0.0201}) {
        delegate.readings.clear();
        acc->setSource(std::make_unique<CountingSource>());
        acc->setUpdateInterval(0.02);
        const double start = 5.0;
        for (double now = start; now < start + 2.0; now += turn) acc->pump(now);
        EXPECT_NEAR(delegate.readings.size(), 100u, 1) << "turns of " << turn << " s";
        for (size_t i = 0; i < delegate.readings.size(); i++) {
            const double due = start + 0.02 * (double)i;
            EXPECT_GE(delegate.readings[i].t, due - 1e-9) << i;
            EXPECT_LT(delegate.readings[i].t, due + turn + 1e-9) << i;
        }
    }
}

// A host that stalled for half a second delivers one reading, not 25 at once, and carries on
// from there at the interval.
TEST_F(SharedAccelerometer, AfterAStallPumpStartsAfreshInsteadOfCatchingUp)
{
    acc->setSource(std::make_unique<CountingSource>());
    acc->setUpdateInterval(0.02);
    acc->pump(1.0);
    EXPECT_NEAR(acc->secondsToNextReading(1.005), 0.015, 1e-9);
    for (double now : {1.5, 1.501, 1.51, 1.519, 1.53}) acc->pump(now);
    ASSERT_EQ(delegate.readings.size(), 3u);
    EXPECT_DOUBLE_EQ(delegate.readings[1].t, 1.5);
    EXPECT_DOUBLE_EQ(delegate.readings[2].t, 1.53);
    EXPECT_EQ(acc->secondsToNextReading(1.6), 0.0);
}

TEST_F(SharedAccelerometer, PumpWithoutASourceDoesNothing)
{
    acc->pump(100.0);
    EXPECT_TRUE(delegate.readings.empty());
}

TEST(UIKitApplication, SharedApplicationIsOne)
{
    EXPECT_EQ(UIApplication::sharedApplication(), UIApplication::sharedApplication());
}

}  // namespace
