// The string search the audio module uses to read the route name.
#include <gtest/gtest.h>

#include <CoreFoundation/CoreFoundation.h>

namespace {
// Checks substring search, constant strings and reference counting in the CFString functions. The
// search cases run from one table, where a null haystack stands for having no string at all. The
// other tests follow a string through retain and release and read its text back to show it is
// still alive.
struct FindCase {
    const char* haystack;  // null: no string
    const char* needle;
    CFIndex location;
};

class CFStringFindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(CFStringFindTest, FindsTheFirstExactOccurrence)
{
    const FindCase& c = GetParam();
    // With no haystack the search is still called, on a null string, and must answer not found.
    CFStringRef s = c.haystack ? CFStringCreateWithCString(kCFAllocatorDefault, c.haystack,
                                                           kCFStringEncodingUTF8)
                               : nullptr;
    CFStringRef needle = CFStringCreateWithCString(kCFAllocatorDefault, c.needle, kCFStringEncodingUTF8);
    const CFRange r = CFStringFind(s, needle, 0);
    EXPECT_EQ(r.location, c.location);
    // A match is as long as the needle, so "Headphone" in "USB Headphones" gives location 4 and
    // length 9; a miss has length 0.
    EXPECT_EQ(r.length, c.location == kCFNotFound ? 0 : CFStringGetLength(needle));
    CFRelease(needle);
    // CFRelease does not accept null, and the no-string case created nothing to release.
    if (s) CFRelease(s);
}

// Case matters, the first of two matches wins, and an empty needle is not found, not matched at 0.
INSTANTIATE_TEST_SUITE_P(Cases, CFStringFindTest,
                         ::testing::Values(FindCase{"HeadsetInOut", "Headset", 0},
                                           FindCase{"USB Headphones", "Headphone", 4},
                                           FindCase{"Headset Headset", "Headset", 0},
                                           FindCase{"headset", "Headset", kCFNotFound},
                                           FindCase{"Head", "Headset", kCFNotFound},
                                           FindCase{"Speaker", "", kCFNotFound},
                                           FindCase{nullptr, "Headset", kCFNotFound}));
}  // namespace

TEST(CFString, ConstantStringsAreSharedAndOutliveRelease)
{
    CFStringRef a = CFSTR("Headset");
    EXPECT_EQ(a, CFSTR("Headset"));
    EXPECT_NE(a, CFSTR("Headphone"));
    // Releasing a constant must not destroy it, since every later use of the same literal shares
    // it.
    CFRelease(a);
    EXPECT_STREQ(CFStringGetCStringPtr(CFSTR("Headset"), kCFStringEncodingUTF8), "Headset");
}

TEST(CFString, RetainKeepsACreatedStringAliveUntilTheLastRelease)
{
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "route", kCFStringEncodingUTF8);
    CFRetain(s);
    // Creation and the retain make two references, so one is left after this.
    CFRelease(s);
    EXPECT_STREQ(CFStringGetCStringPtr(s, kCFStringEncodingUTF8), "route");  // ASan: still alive
    CFRelease(s);
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingUTF8), nullptr);
}
