// The lifecycle under failing platform calls: a rebuild that failed is tried again by the next
// route change, and shutdown never frees what a unit that failed to stop still renders with.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <AudioToolbox/AudioToolbox.h>

#include "audio_fixture.h"

using Op = AudioOperation;

namespace {

constexpr OSStatus kRefused = -50;

struct RebuildFailure {
    const char* name;
    OfflineFailure failure;
};

void PrintTo(const RebuildFailure& f, std::ostream* os) { *os << f.name; }

class FailedRebuild : public MoAudioTest, public ::testing::WithParamInterface<RebuildFailure> {};

}  // namespace

TEST_P(FailedRebuild, TheNextRouteChangeBuildsTheUnitAgainOnceTheFailureHasPassed)
{
    CallbackProbe probe;
    ASSERT_TRUE(initDefault());
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    ASSERT_EQ(renderSlice(), kQuarter);

    m_faults->failWith(GetParam().failure);
    AudioSessionHostRouteChanged("Speaker");
    deliver();
    EXPECT_EQ(renderSlice(), 0);
    // Still failing: the change after that tries again, and fails again, quietly.
    AudioSessionHostRouteChanged("Wired Headphones");
    deliver();
    EXPECT_EQ(renderSlice(), 0);

    m_faults->clearFailures();
    m_faults->clearCalls();
    AudioSessionHostRouteChanged("Speaker");
    deliver();
    ASSERT_NE(MoAudio::m_au, nullptr);
    EXPECT_TRUE(m_device->isStarted());
    EXPECT_EQ(renderSlice(), kQuarter);
    const auto calls = m_faults->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().operation, Op::OutputUnitStart);
    EXPECT_TRUE(MoAudio::m_isRunning);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedRebuild,
    ::testing::Values(RebuildFailure{"CreatingTheUnit", {Op::ComponentInstanceNew, kRefused}},
                      RebuildFailure{"EnablingInput",
                                     {Op::UnitSetProperty, kRefused, kAudioOutputUnitProperty_EnableIO}},
                      RebuildFailure{"InitialisingTheUnit", {Op::UnitInitialize, kRefused}},
                      RebuildFailure{"ReadingTheRate",
                                     {Op::SessionGetProperty, kRefused,
                                      kAudioSessionProperty_CurrentHardwareSampleRate}},
                      RebuildFailure{"StartingTheUnit", {Op::OutputUnitStart, kRefused}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MoAudioTest, ARouteChangeWithNoUnitLeftBuildsOneWithoutADisposal)
{
    CallbackProbe probe;
    ASSERT_TRUE(initDefault());
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    m_faults->failWith({Op::ComponentInstanceNew, kRefused});
    AudioSessionHostRouteChanged("Speaker");
    deliver();
    ASSERT_EQ(MoAudio::m_au, nullptr);

    m_faults->clearFailures();
    m_faults->clearCalls();
    AudioSessionHostRouteChanged("Speaker");
    deliver();
    const auto calls = m_faults->calls();
    ASSERT_FALSE(calls.empty());
    for (const auto& c : calls) EXPECT_NE(c.operation, Op::ComponentInstanceDispose);
    EXPECT_EQ(renderSlice(), kQuarter);
}

TEST_F(MoAudioTest, ShutdownAfterAFailedStopEndsTheRenderingBeforeTheRecordGoes)
{
    CallbackProbe probe;
    ASSERT_TRUE(initDefault());
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    ASSERT_EQ(renderSlice(), kQuarter);

    m_faults->failWith({Op::OutputUnitStop, kRefused});
    MoAudio::shutdown();
    EXPECT_FALSE(MoAudio::m_hasInit);
    EXPECT_EQ(MoAudio::m_info, nullptr);
    EXPECT_EQ(MoAudio::m_callback, nullptr);
    EXPECT_FALSE(m_device->isStarted());
    // The render thread would read the freed record and call the cleared callback here.
    EXPECT_EQ(renderSlice(), 0);
    EXPECT_EQ(probe.calls, 1);

    // Nothing starts it again behind the flags, and a new init builds a unit that plays.
    AudioSessionHostRouteChanged("Speaker");
    AudioSessionHostEndInterruption();
    deliver();
    EXPECT_EQ(renderSlice(), 0);
    m_faults->clearFailures();
    ASSERT_TRUE(initDefault());
    ASSERT_TRUE(MoAudio::start(writeEighth, &probe));
    EXPECT_EQ(renderSlice(), kEighth);
}

TEST_F(MoAudioTest, AUnitThatNeitherStopsNorGoesKeepsItsRecordAndCallback)
{
    CallbackProbe probe;
    ASSERT_TRUE(initDefault());
    ASSERT_TRUE(MoAudio::start(writeQuarter, &probe));
    m_faults->failWith({Op::OutputUnitStop, kRefused});
    m_faults->failWith({Op::ComponentInstanceDispose, kRefused});
    MoAudio::shutdown();
    EXPECT_FALSE(MoAudio::m_hasInit);
    EXPECT_FALSE(MoAudio::m_isRunning);
    // It still renders, so what it renders with stays.
    ASSERT_NE(MoAudio::m_info, nullptr);
    EXPECT_EQ(renderSlice(), kQuarter);
    // A new init would replace the record under the running unit: it refuses while the unit
    // cannot be stopped, and succeeds once it can.
    EXPECT_FALSE(initDefault());
    EXPECT_EQ(renderSlice(), kQuarter);
    m_faults->clearFailures();
    ASSERT_TRUE(initDefault());
    EXPECT_EQ(renderSlice(), 0);
    ASSERT_TRUE(MoAudio::start(writeEighth, &probe));
    EXPECT_EQ(renderSlice(), kEighth);
}
