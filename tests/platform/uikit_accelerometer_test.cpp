// The shared accelerometer: delivery to the delegate, polling a source at the interval.
#include <UIKit/UIKit.h>

#include <gtest/gtest.h>

#include <cmath>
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
        acc->setCycleClock(nullptr);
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

// With the audio cycles known, a reading that falls due is read just before the cycle that
// will hear it (kCycleLead ahead), not at once and half a period before it on average.
TEST_F(SharedAccelerometer, ADueReadingIsReadJustBeforeTheCycleThatHearsIt)
{
    auto owned = std::make_unique<CountingSource>();
    CountingSource* source = owned.get();
    acc->setSource(std::move(owned));
    acc->setUpdateInterval(0.02);
    acc->setCycleClock([](double& start, double& period) {
        start = 10.0;  // cycles at 10.0 + 3 ms * k: 10.018, 10.021, ...
        period = 0.003;
        return true;
    });
    acc->pump(10.0);
    ASSERT_EQ(source->reads, 1);
    const double heldUntil = 10.021 - UIAccelerometer::kCycleLead;
    EXPECT_NEAR(acc->secondsToNextReading(10.01), heldUntil - 10.01, 1e-9);
    acc->pump(10.02);  // due, but the cycle at 10.021 is the first to hear it
    acc->pump(heldUntil - 1e-6);
    EXPECT_EQ(source->reads, 1) << "held readings are read when delivered, not when due";
    acc->pump(heldUntil);
    ASSERT_EQ(source->reads, 2);
    ASSERT_EQ(delegate.readings.size(), 2u);
    EXPECT_DOUBLE_EQ(delegate.readings[1].t, heldUntil);
    // The advance stays fixed: the next is due at 10.04, held for the cycle at 10.042.
    EXPECT_NEAR(acc->secondsToNextReading(10.03), 10.042 - UIAccelerometer::kCycleLead - 10.03, 1e-9);

    // No cycles to be had (no stream): delivered as they fall due.
    acc->setCycleClock([](double&, double&) { return false; });
    acc->pump(10.04);
    EXPECT_EQ(delegate.readings.size(), 3u);
    acc->setCycleClock(nullptr);
    acc->pump(10.06);
    EXPECT_EQ(delegate.readings.size(), 4u);
}

// A render thread that wakes up to 0.4 ms late for its cycles: every reading is still read
// before the cycle after it falls due, close to that cycle's start (not half a period early),
// at any period, and the readings keep their 20 ms pace.
TEST_F(SharedAccelerometer, ReadingsKeepTheirPaceTimedToTheCycles)
{
    const double lead = UIAccelerometer::kCycleLead;
    for (double period : {120 / 44100.0, 128 / 48000.0, 256 / 44100.0, 512 / 48000.0}) {
        SCOPED_TRACE(period);
        delegate.readings.clear();
        acc->setSource(std::make_unique<CountingSource>());
        acc->setUpdateInterval(0.02);
        const double start = 5.0, turn = 1e-4;
        double now = start;
        // The callback of cycle k begins at start + k * period plus a lateness of its own.
        const auto began = [&](long k) { return start + (double)k * period + 4e-4 * ((k * 7919 % 13) / 12.0); };
        acc->setCycleClock([&](double& at, double& p) {
            long k = (long)std::floor((now - start) / period);
            while (k > 0 && began(k) > now) k--;
            at = began(k);
            p = period;
            return true;
        });
        for (; now < start + 2.0; now += turn) acc->pump(now);
        EXPECT_NEAR(delegate.readings.size(), 100u, 1);
        for (size_t i = 1; i < delegate.readings.size(); i++) {
            const double t = delegate.readings[i].t, due = start + 0.02 * (double)i;
            const double cycle = start + std::ceil((t - start) / period) * period;  // the next cycle's start
            EXPECT_GE(t, due - 1e-9) << i;
            EXPECT_LT(t, due + period + lead + turn) << i;
            // (the grid follows late callbacks a sixteenth of the way: up to 0.1 ms late here)
            EXPECT_LT(t, cycle - lead + turn + 1.5e-4) << i << ": too late for the cycle";
            EXPECT_GE(t, cycle - lead - turn - 1e-4) << i << ": early, so it waits for the cycle";
        }
    }
    acc->setCycleClock(nullptr);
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
