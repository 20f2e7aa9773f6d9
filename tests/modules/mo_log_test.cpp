// mo_log: one line in the system log, printf conversions, the temporary string given up.
#include "mo_def.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MoLog, WritesOneLineWithItsValues)
{
    testing::internal::CaptureStderr();
    mo_log("%f %f", 0.5, -1.25);
    mo_log("Hit Trigger Button");
    std::string log = testing::internal::GetCapturedStderr();
    size_t first = log.find('\n');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.substr(0, first).substr(log.substr(0, first).find("] ") + 2), "0.500000 -1.250000");
    EXPECT_EQ(log.substr(first + 1).substr(log.substr(first + 1).find("] ") + 2), "Hit Trigger Button\n");
}

}  // namespace
