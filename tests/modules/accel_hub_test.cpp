// The accelerometer hub: the interval and its clamp, the clients, removal, the delegate.
#include "mo_accel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const double kMinInterval = 0.019999999552965164;

// A hub of its own for each test (construction sets the shared accelerometer's interval, as
// the singleton's does). The shared accelerometer's interval is put back afterwards.
class FreshHub : public MoAccel {
public:
    using MoAccel::m_callbackData;
    using MoAccel::m_callbacks;
};

struct Call {
    std::string client;
    double x, y, z;
    void* data;
};

std::vector<Call>* g_calls;

void clientA(double x, double y, double z, void* data) { g_calls->push_back({"A", x, y, z, data}); }
void clientB(double x, double y, double z, void* data) { g_calls->push_back({"B", x, y, z, data}); }

void* dataOf(int n) { return reinterpret_cast<void*>(static_cast<intptr_t>(n)); }

class AccelHub : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls = &calls;
        savedInterval = UIAccelerometer::sharedAccelerometer()->updateInterval();
        UIAccelerometer::sharedAccelerometer()->setUpdateInterval(0.5);
        hub = new FreshHub;
        testing::internal::CaptureStderr();  // the registration lines
    }
    void TearDown() override
    {
        log += testing::internal::GetCapturedStderr();
        delete hub;
        UIAccelerometer::sharedAccelerometer()->setUpdateInterval(savedInterval);
        g_calls = nullptr;
    }
    std::string takeLog()
    {
        log += testing::internal::GetCapturedStderr();
        std::string out = log;
        log.clear();
        testing::internal::CaptureStderr();
        return out;
    }
    static int countOf(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    FreshHub* hub;
    std::vector<Call> calls;
    std::string log;
    double savedInterval;
};

TEST_F(AccelHub, StartsAtTheShortestIntervalWidenedFromSinglePrecision)
{
    EXPECT_EQ(static_cast<double>(MAX_ACCEL_RATE), kMinInterval);
    EXPECT_NE(kMinInterval, 0.02);
    EXPECT_EQ(hub->getUpdateInterval(), kMinInterval);
    EXPECT_EQ(UIAccelerometer::sharedAccelerometer()->updateInterval(), kMinInterval);
}

TEST_F(AccelHub, ReadingsAreZeroBeforeTheFirst)
{
    double x = 9, y = 9, z = 9;
    hub->getXYZ(x, y, z);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(z, 0.0);
    EXPECT_EQ(hub->getX(), 0.0);
}

class AccelClamp : public AccelHub, public ::testing::WithParamInterface<std::pair<double, double>> {};

TEST_P(AccelClamp, StoresAndHandsOnTheClampedInterval)
{
    auto [asked, expected] = GetParam();
    hub->setUpdateInterval(asked);
    EXPECT_EQ(hub->getUpdateInterval(), expected);
    EXPECT_EQ(UIAccelerometer::sharedAccelerometer()->updateInterval(), expected);
    EXPECT_EQ(takeLog(), "") << "clamping is silent";
}

INSTANTIATE_TEST_SUITE_P(Table, AccelClamp,
                         ::testing::Values(std::pair{5.0, 1.0}, std::pair{1.0, 1.0}, std::pair{0.5, 0.5},
                                           std::pair{0.02, 0.02}, std::pair{kMinInterval, kMinInterval},
                                           std::pair{0.001, kMinInterval}, std::pair{-1.0, kMinInterval}));

TEST_F(AccelHub, ReadingWithNoClientsIsKept)
{
    hub->update(0.1, -0.2, -0.98);
    double x, y, z;
    hub->getXYZ(x, y, z);
    EXPECT_EQ(x, 0.1);
    EXPECT_EQ(y, -0.2);
    EXPECT_EQ(z, -0.98);
    EXPECT_EQ(hub->getX(), 0.1);
    EXPECT_EQ(hub->getY(), -0.2);
    EXPECT_EQ(hub->getZ(), -0.98);
    EXPECT_TRUE(calls.empty());
}

TEST_F(AccelHub, DuplicatesAreCalledInOrderWithTheirData)
{
    hub->addCallback(clientA, dataOf(1));
    hub->addCallback(clientB, dataOf(2));
    hub->addCallback(clientA, dataOf(3));
    EXPECT_EQ(countOf(takeLog(), "adding MoAccelCallback...\n"), 3);
    hub->update(0.5, 0.25, -1.0);
    ASSERT_EQ(calls.size(), 3u);
    const char* order[] = {"A", "B", "A"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].client, order[i]);
        EXPECT_EQ(calls[i].data, dataOf(static_cast<int>(i) + 1));
        EXPECT_EQ(calls[i].x, 0.5);
        EXPECT_EQ(calls[i].y, 0.25);
        EXPECT_EQ(calls[i].z, -1.0);
    }
}

TEST_F(AccelHub, RemoveTakesEveryRegistrationOfTheFunction)
{
    hub->addCallback(clientB, dataOf(1));
    hub->addCallback(clientA, dataOf(2));
    hub->addCallback(clientA, dataOf(3));  // adjacent to the one before: both must go
    hub->addCallback(clientB, dataOf(4));
    hub->addCallback(clientA, dataOf(5));
    takeLog();
    hub->removeCallback(clientA);
    EXPECT_EQ(countOf(takeLog(), "removing MoAccelCallback...\n"), 1);
    ASSERT_EQ(hub->m_callbacks.size(), 2u);
    ASSERT_EQ(hub->m_callbackData.size(), 2u);
    hub->update(1, 2, 3);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].client, "B");
    EXPECT_EQ(calls[0].data, dataOf(1));
    EXPECT_EQ(calls[1].client, "B");
    EXPECT_EQ(calls[1].data, dataOf(4));
}

TEST_F(AccelHub, RemovingAnUnknownFunctionOnlyLogs)
{
    hub->addCallback(clientA, dataOf(1));
    takeLog();
    hub->removeCallback(clientB);
    std::string text = takeLog();
    EXPECT_EQ(countOf(text, "\n"), 1);
    EXPECT_EQ(countOf(text, "] removing MoAccelCallback...\n"), 1) << text;
    hub->update(0, 0, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, dataOf(1));
}

FreshHub* g_registering;

void registeringClient(double x, double y, double z, void* data)
{
    clientA(x, y, z, data);
    if (g_registering) {
        g_registering->addCallback(clientB, dataOf(99));
        g_registering = nullptr;
    }
}

TEST_F(AccelHub, ClientAddedDuringAPassRunsInThatPass)
{
    hub->addCallback(registeringClient, dataOf(1));
    hub->addCallback(clientA, dataOf(2));
    g_registering = hub;
    hub->update(0, 0, 0);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].client, "B");
    EXPECT_EQ(calls[2].data, dataOf(99));
}

// The singleton: its delegate receives the shared accelerometer's readings. Process-wide, so
// its one client is installed once and records only while a test listens.
std::vector<Call>* g_singletonCalls;

void singletonClient(double x, double y, double z, void* data)
{
    if (g_singletonCalls) g_singletonCalls->push_back({"S", x, y, z, data});
}

TEST(AccelSingleton, DelegateFeedsTheHub)
{
    testing::internal::CaptureStderr();
    MoAccel* hub = MoAccel::instance();
    EXPECT_EQ(hub, MoAccel::instance());
    static bool registered = false;
    if (!registered) {
        hub->addCallback(singletonClient, dataOf(7));
        registered = true;
    }
    testing::internal::GetCapturedStderr();
    std::vector<Call> calls;
    g_singletonCalls = &calls;

    UIAccelerometer* acc = UIAccelerometer::sharedAccelerometer();
    UIAccelerometerDelegate* installed = acc->delegate();
    ASSERT_NE(installed, nullptr);
    EXPECT_NE(dynamic_cast<AccelDelegate*>(installed), nullptr);
    acc->deliver(0.3, -0.4, -0.9, 1.0);
    g_singletonCalls = nullptr;

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].x, 0.3);
    EXPECT_EQ(calls[0].y, -0.4);
    EXPECT_EQ(calls[0].z, -0.9);
    EXPECT_EQ(calls[0].data, dataOf(7));
    EXPECT_EQ(hub->getY(), -0.4);
}

}  // namespace
