// The slice schedule every offline render plays its script in: each event before the first
// 120-frame slice at or after its frame, spans that end where the next event falls due (or at
// the longest span), what falls after the last slice's start played out at the end, and a
// screenshot's schedule up to its moment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "performance/performance_player.h"
#include "performance/slice_schedule.h"

namespace {

PerformanceScript scriptOf(const std::string& text)
{
    auto parsed = parsePerformanceScript(text, "S.tks");
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    return parsed.script;
}

// Each span as "START+FRAMES@X": X the x of the last reading applied before it (- for none).
std::vector<std::string> spansOf(SliceSchedule& schedule)
{
    std::vector<std::string> spans;
    while (!schedule.done()) {
        const std::uint64_t start = schedule.start();
        const std::uint64_t frames = schedule.next();
        const auto& a = schedule.lastReading();
        spans.push_back(std::to_string(start) + "+" + std::to_string(frames) + "@" +
                        (a ? std::to_string(static_cast<int>(a->x)) : "-"));
    }
    return spans;
}

struct ScheduleCase {
    const char* what;
    const char* script;
    std::uint64_t maxSpan;
    std::vector<std::string> spans;
};

class SliceScheduleSpans : public testing::TestWithParam<ScheduleCase> {};

TEST_P(SliceScheduleSpans, EventsLandBetweenTheSameSlices)
{
    const ScheduleCase& c = GetParam();
    const PerformanceScript script = scriptOf(c.script);
    PerformancePlayer player(nullptr);
    SliceSchedule schedule(script.events, script.endFrame(), player, c.maxSpan);
    EXPECT_EQ(spansOf(schedule), c.spans);
}

// 0.01 s is frame 441, in the slice [360, 480): it is applied before the slice at 480.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SliceScheduleSpans,
    testing::Values(
        ScheduleCase{"OneSpanWithoutEvents", "0.02 end\n", UINT64_MAX, {"0+882@-"}},
        ScheduleCase{"AnEventEndsTheSpanBeforeItsSlice", "0 accel 1 0 -1\n0.01 accel 2 0 -1\n0.02 end\n", UINT64_MAX,
                     {"0+480@1", "480+402@2"}},
        ScheduleCase{"AnEventOnASliceStartIsAppliedBeforeThatSlice",
                     "0.0027210884353741495 accel 3 0 -1\n0.02 end\n", UINT64_MAX, {"0+120@-", "120+762@3"}},
        ScheduleCase{"TheLongestSpanCutsWholeSlices", "0.02 end\n", 240, {"0+240@-", "240+240@-", "480+240@-", "720+162@-"}},
        ScheduleCase{"SliceBySlice", "0 accel 1 0 -1\n0.008 end\n", kSliceFrames, {"0+120@1", "120+120@1", "240+113@1"}}),
    [](const testing::TestParamInfo<ScheduleCase>& info) { return std::string(info.param.what); });

TEST(SliceSchedule, WhatFallsAfterTheLastSliceStartIsPlayedOutAtTheEnd)
{
    const PerformanceScript script = scriptOf("0.0195 accel 4 0 -1\n0.02 end\n");
    PerformancePlayer player(nullptr);
    SliceSchedule schedule(script.events, script.endFrame(), player);
    // Frame 860 is after the last slice's start (840): nothing is applied before a slice.
    EXPECT_EQ(spansOf(schedule), (std::vector<std::string>{"0+882@-"}));
    schedule.finish();
    ASSERT_TRUE(schedule.lastReading());
    EXPECT_EQ(schedule.lastReading()->x, 4);
}

TEST(SliceSchedule, AScreenshotPlaysUpToItsMomentAndRendersToTheSliceBefore)
{
    const PerformanceScript script = scriptOf("0 accel 1 0 -1\n0.01 accel 2 0 -1\n0.03 accel 3 0 -1\n0.05 end\n");
    PerformancePlayer player(nullptr);
    // 0.02 s is frame 882: the sound up to 840, the reading at 0.03 s not played.
    SliceSchedule schedule = SliceSchedule::upTo(script, 0.02, player);
    EXPECT_EQ(spansOf(schedule), (std::vector<std::string>{"0+480@1", "480+360@2"}));
    schedule.finish();
    EXPECT_EQ(schedule.lastReading()->x, 2);
}

}  // namespace
