// The render cycle and the 8.24 conversions. They are file-private to the audio module, so the
// module is compiled into this test.
#include "../../mo_audio.cpp"

#include <AudioToolbox/AudioUnitInstance.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ios>
#include <ostream>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

// Runs the render procedure and its two conversions on buffers the tests own and compares samples,
// callback arguments and status. A cycle may first pull from the fake input, then turns the two
// 8.24 channels into interleaved floats, calls the callback and converts the floats back or mutes
// them. The fixture steers this through the module's statics, which are shared by the whole
// process, so it saves them before a test and restores them after. Sentinels behind the used
// samples reveal writes past the end, and death tests cover lists that the conversions must
// refuse.
constexpr UInt32 kMaxFrames = 4096;
constexpr SInt32 kSentinel = 0x5a5a5a5a;
constexpr Float32 kUserSentinel = -77.0f;

// The I/O unit's input element: delivers the samples it holds, or fails with a status after
// scribbling on the buffers (a failed pull may leave anything there).
struct FakeInput : OpaqueAudioComponentInstance {
    // Any value but noErr switches the input to failing.
    OSStatus status = noErr;
    // Read with at(), so a pull for more samples than the test supplied throws instead of reading
    // past the end.
    std::vector<SInt32> left, right;
    int calls = 0;
    UInt32 bus = 0, frames = 0;
    AudioUnitRenderActionFlags* flags = nullptr;
    const AudioTimeStamp* timeStamp = nullptr;

    OSStatus renderInput(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData) override
    {
        calls++;
        bus = inBusNumber;
        frames = inNumberFrames;
        flags = ioActionFlags;
        timeStamp = inTimeStamp;
        SInt32* l = static_cast<SInt32*>(ioData->mBuffers[0].mData);
        SInt32* r = static_cast<SInt32*>(ioData->mBuffers[1].mData);
        // The length comes from the first buffer's byte size, not from the frame count passed
        // along, which is only recorded.
        const UInt32 n = ioData->mBuffers[0].mDataByteSize / 4;
        for (UInt32 i = 0; i < n; i++) {
            // 2^24 + 1 needs 25 significant bits, one more than a float has. A trip through float
            // would give 16777216, so a failed pull that was converted anyway shows.
            l[i] = status != noErr ? 16777217 : left.at(i);
            r[i] = status != noErr ? -16777217 : right.at(i);
        }
        return status;
    }
};

// Two channel buffers, a list over them, the module's statics pointed at a record, a fake input
// and a callback the test chooses; everything is put back afterwards.
class RenderCycleTest : public ::testing::Test {
protected:
    using Action = void (*)(RenderCycleTest&, Float32*, UInt32);

    void SetUp() override
    {
        saved_ = {MoAudio::m_isMute, MoAudio::m_handleInput, MoAudio::m_info, MoAudio::m_callback,
                  MoAudio::m_bindle, MoAudio::m_au};
        info_ = new MoAudioUnitInfo;
        // Two floats a frame, left then right, for the largest cycle.
        info_->m_userBuffer = new Float32[kMaxFrames * 2];
        std::fill(info_->m_userBuffer, info_->m_userBuffer + kMaxFrames * 2, kUserSentinel);
        MoAudio::m_info = info_;
        MoAudio::m_callback = &RenderCycleTest::callback;
        // The callback is static and finds its test through this pointer. A test that changes the
        // user data must therefore change the callback too.
        MoAudio::m_bindle = this;
        MoAudio::m_au = &input_;
        MoAudio::m_handleInput = false;
        MoAudio::m_isMute = false;
        // One sample more than the largest cycle, so that the place just behind a full buffer can
        // be checked as well.
        left_.assign(kMaxFrames + 1, kSentinel);
        right_.assign(kMaxFrames + 1, kSentinel);
    }
    void TearDown() override
    {
        // The statics go back first, so that none still points at the record when it is deleted.
        MoAudio::m_isMute = saved_.isMute;
        MoAudio::m_handleInput = saved_.handleInput;
        MoAudio::m_info = saved_.info;
        MoAudio::m_callback = saved_.callback;
        MoAudio::m_bindle = saved_.bindle;
        MoAudio::m_au = saved_.au;
        delete info_;
    }

    // A list over the first `bytes` bytes of each channel buffer.
    AudioBufferList list(UInt32 bytes)
    {
        AudioBufferList l{};
        l.mNumberBuffers = 2;
        // The list only borrows the channel buffers. Its byte count may be odd on purpose: 10
        // bytes hold two whole samples and half a third.
        l.mBuffers[0] = {1, bytes, left_.data()};
        l.mBuffers[1] = {1, bytes, right_.data()};
        return l;
    }

    OSStatus cycle(AudioBufferList& l, UInt32 unitFrames)
    {
        // The unit's frame count is separate from the list's byte sizes, so a test can let the two
        // disagree.
        return SMALLRenderProc(nullptr, &flags_, &timeStamp_, 0, unitFrames, &l);
    }

    static void callback(Float32* buffer, UInt32 frameSize, void* userData)
    {
        RenderCycleTest& self = *static_cast<RenderCycleTest*>(userData);
        self.calls_++;
        self.seenFrames_ = frameSize;
        self.seenBuffer_ = buffer;
        // With no action set the floats stay as converted, and the cycle becomes a plain round
        // trip.
        if (self.action_) self.action_(self, buffer, frameSize);
    }

    static void fillHalf(RenderCycleTest&, Float32* buffer, UInt32 frames)
    {
        std::fill(buffer, buffer + 2 * frames, 0.5f);
    }

    FakeInput input_;
    std::vector<SInt32> left_, right_;
    MoAudioUnitInfo* info_ = nullptr;
    Action action_ = nullptr;
    int calls_ = 0;
    UInt32 seenFrames_ = 0;
    Float32* seenBuffer_ = nullptr;
    AudioUnitRenderActionFlags flags_ = 0;
    AudioTimeStamp timeStamp_{};

private:
    struct Saved {
        bool isMute, handleInput;
        MoAudioUnitInfo* info;
        MoAudioRenderCallback callback;
        void* bindle;
        AudioUnit au;
    } saved_{};
};

bool sameBits(float a, float b)
{
    // Compares the bits, because == would take -0.0 for 0.0.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---- Conversions

struct ToFloat {
    SInt32 device;
    Float32 user;
};
// Hexadecimal floats print exactly, so neighbouring values stay distinct in a failure message.
void PrintTo(const ToFloat& c, std::ostream* os) { *os << c.device << " -> " << std::hexfloat << c.user; }

class DeviceToFloatTest : public RenderCycleTest, public ::testing::WithParamInterface<ToFloat> {};

// 31 frames: blocks of 16, 8 and 4 and a tail of 3, every way through each conversion loop.
constexpr UInt32 kValueFrames = 31;

// Runs `check` once with each instruction set's conversions this CPU runs, then puts the
// load-time choice back.
template <class Check>
void withEveryConversion(Check check)
{
    const CycleConversions* saved = s_conversions;
    for (const CycleConversions& c : kCycleConversions) {
        // Running a set that the CPU lacks would end the test program with an illegal instruction.
        if (!cpuRunsConversions(c)) continue;
        SCOPED_TRACE(c.name);
        s_conversions = &c;
        check();
    }
    // Reached even if an ASSERT inside the check fails, since that returns from the check alone.
    s_conversions = saved;
}

TEST_P(DeviceToFloatTest, ConvertsBothChannels)
{
    withEveryConversion([&] {
        std::fill(left_.begin(), left_.begin() + kValueFrames, GetParam().device);
        std::fill(right_.begin(), right_.begin() + kValueFrames, GetParam().device);
        AudioBufferList l = list(4 * kValueFrames);
        // A wrong count to start with, so the test passes only if the conversion sets it.
        UInt32 frames = 99;
        Float32 user[2 * kValueFrames + 1];
        // One element behind the 62 interleaved samples, to catch a vector store that runs too
        // far.
        user[2 * kValueFrames] = kUserSentinel;
        convertToUser(&l, user, kMaxFrames, frames);
        EXPECT_EQ(kValueFrames, frames);
        for (UInt32 i = 0; i < 2 * kValueFrames; i++)
            EXPECT_TRUE(sameBits(GetParam().user, user[i])) << "element " << i << ": " << user[i];
        EXPECT_EQ(kUserSentinel, user[2 * kValueFrames]);
    });
}

// The float is the integer divided by 2^24: 8388608 gives 0.5 and the smallest integer, -2^31,
// gives -128. The largest, 2^31 - 1, has no float of its own and rounds up to 128.
INSTANTIATE_TEST_SUITE_P(Values, DeviceToFloatTest,
                         ::testing::Values(ToFloat{16777216, 1.0f}, ToFloat{-16777216, -1.0f},
                                           ToFloat{8388608, 0.5f}, ToFloat{1, 0x1p-24f}, ToFloat{0, 0.0f},
                                           // Beyond full scale only 24 significant bits survive.
                                           ToFloat{16777217, 1.0f}, ToFloat{2147483647, 128.0f},
                                           ToFloat{std::numeric_limits<SInt32>::min(), -128.0f}));

struct ToDevice {
    Float32 user;
    SInt32 device;
};
void PrintTo(const ToDevice& c, std::ostream* os) { *os << std::hexfloat << c.user << " -> " << c.device; }

class FloatToDeviceTest : public RenderCycleTest, public ::testing::WithParamInterface<ToDevice> {};

TEST_P(FloatToDeviceTest, TruncatesTowardZeroAndSaturatesOutOfRange)
{
    withEveryConversion([&] {
        Float32 user[2 * kValueFrames];
        std::fill(user, user + 2 * kValueFrames, GetParam().user);
        // Refilled for each instruction set, or the results of the one before could pass for its
        // own.
        left_.assign(kMaxFrames + 1, kSentinel);
        right_.assign(kMaxFrames + 1, kSentinel);
        AudioBufferList l = list(4 * kValueFrames);
        convertFromUser(&l, user, kMaxFrames);
        for (UInt32 i = 0; i < kValueFrames; i++) {
            EXPECT_EQ(GetParam().device, left_[i]) << "frame " << i;
            EXPECT_EQ(GetParam().device, right_[i]) << "frame " << i;
        }
        EXPECT_EQ(kSentinel, left_[kValueFrames]);
    });
}

constexpr SInt32 kMax = std::numeric_limits<SInt32>::max();
constexpr SInt32 kMin = std::numeric_limits<SInt32>::min();
constexpr Float32 kInf = std::numeric_limits<Float32>::infinity();

// The product with 2^24 loses its fraction: 1.5 * 2^-24 gives 1, and -3e-8 gives about -0.503 and
// so 0. The range is lopsided: -128 is exactly the smallest integer, while 128 is one more than
// the largest and has to saturate. The last float below 128 is 128 - 2^-17, which gives 2^31 - 128
// = 2147483520.
INSTANTIATE_TEST_SUITE_P(
    Values, FloatToDeviceTest,
    ::testing::Values(ToDevice{1.0f, 16777216}, ToDevice{-0.5f, -8388608}, ToDevice{0x1.fffffep-1f, 16777215},
                      ToDevice{1.5f * 0x1p-24f, 1}, ToDevice{-3e-8f, 0}, ToDevice{2.0f, 33554432},
                      ToDevice{-2.0f, -33554432}, ToDevice{-0.0f, 0},
                      // In range up to the last float below 128: unclipped.
                      ToDevice{0x1.fffffep6f, 2147483520}, ToDevice{-0x1.fffffep6f, -2147483520},
                      ToDevice{-128.0f, kMin},
                      // No 8.24 value: saturated, NaN to 0.
                      ToDevice{128.0f, kMax}, ToDevice{-0x1.000002p7f, kMin}, ToDevice{1e30f, kMax},
                      ToDevice{-1e30f, kMin}, ToDevice{kInf, kMax}, ToDevice{-kInf, kMin},
                      ToDevice{std::numeric_limits<Float32>::quiet_NaN(), 0},
                      ToDevice{-std::numeric_limits<Float32>::quiet_NaN(), 0}));

TEST_F(RenderCycleTest, EachFrameLandsInItsPlaceBothWays)
{
    // Every sample its own value (left positive, right negative), so that frames or channels
    // swapped anywhere in a vector show.
    withEveryConversion([&] {
        for (UInt32 i = 0; i < kValueFrames; i++) {
            // Shifts make the expected floats exact: (i + 1) * 2^20 / 2^24 is (i + 1) / 16, and
            // 2^18 on the right gives 64ths.
            left_[i] = static_cast<SInt32>(i + 1) << 20;
            right_[i] = -(static_cast<SInt32>(i + 101) << 18);
        }
        AudioBufferList l = list(4 * kValueFrames);
        UInt32 frames = 0;
        Float32 user[2 * kValueFrames];
        convertToUser(&l, user, kMaxFrames, frames);
        for (UInt32 i = 0; i < kValueFrames; i++) {
            EXPECT_EQ(static_cast<Float32>(i + 1) / 16.0f, user[2 * i]) << "frame " << i;
            EXPECT_EQ(-static_cast<Float32>(i + 101) / 64.0f, user[2 * i + 1]) << "frame " << i;
        }
        for (UInt32 i = 0; i < kValueFrames; i++) {
            // New values for the way back, so that samples left over from the first half cannot
            // match. Here 2^-10 * 2^24 is a shift by 14, and 2^-12 a shift by 12.
            user[2 * i] = static_cast<Float32>(i + 1) * 0x1p-10f;
            user[2 * i + 1] = -static_cast<Float32>(i + 201) * 0x1p-12f;
        }
        convertFromUser(&l, user, kMaxFrames);
        for (UInt32 i = 0; i < kValueFrames; i++) {
            EXPECT_EQ(static_cast<SInt32>(i + 1) << 14, left_[i]) << "frame " << i;
            EXPECT_EQ(-(static_cast<SInt32>(i + 201) << 12), right_[i]) << "frame " << i;
        }
    });
}

TEST_F(RenderCycleTest, EverySampleWithinFullScaleComesBackUnchanged)
{
    // Left counts up, right counts down, so a swapped or shifted channel shows.
    long mismatches = 0;
    for (long first = -16777216; first <= 16777216; first += kMaxFrames) {
        // Both ends are included, which makes 2^25 + 1 values: 8192 full blocks and a last one
        // with a single frame.
        const UInt32 n = static_cast<UInt32>(std::min<long>(kMaxFrames, 16777216 - first + 1));
        for (UInt32 i = 0; i < n; i++) {
            left_[i] = static_cast<SInt32>(first + i);
            right_[i] = static_cast<SInt32>(-(first + i));
        }
        AudioBufferList l = list(n * 4);
        // No action is set, so what comes back has only been through the two conversions.
        ASSERT_EQ(noErr, cycle(l, n));
        for (UInt32 i = 0; i < n; i++)
            if (left_[i] != first + i || right_[i] != -(first + i)) mismatches++;
    }
    // Mismatches are counted and checked once, since a check for each sample could print millions
    // of failures.
    EXPECT_EQ(0, mismatches);
    // (2^25 + 4096) / 4096 = 8193, one callback for each block.
    EXPECT_EQ(static_cast<int>((2 * 16777216 + kMaxFrames) / kMaxFrames), calls_);
}

struct Untouched {
    SInt32 in, out;
};
void PrintTo(const Untouched& c, std::ostream* os) { *os << c.in << " -> " << c.out; }

class BeyondFullScaleTest : public RenderCycleTest, public ::testing::WithParamInterface<Untouched> {};

TEST_P(BeyondFullScaleTest, KeepsTwentyFourSignificantBits)
{
    left_[0] = GetParam().in;
    right_[0] = GetParam().in;
    AudioBufferList l = list(4);
    ASSERT_EQ(noErr, cycle(l, 1));
    EXPECT_EQ(GetParam().out, left_[0]);
    EXPECT_EQ(GetParam().out, right_[0]);
}

// Floats between 2^25 and 2^26 lie 4 apart, so 33554435 moves to its nearest neighbour, 33554436.
// 16777217 lies halfway between two floats and goes to the even one, 16777216.
INSTANTIATE_TEST_SUITE_P(Values, BeyondFullScaleTest,
                         ::testing::Values(Untouched{16777217, 16777216}, Untouched{-16777217, -16777216},
                                           Untouched{33554435, 33554436},
                                           // 2^31 - 1 rounds up to 128.0, which saturates back.
                                           Untouched{kMax, kMax}, Untouched{kMin, kMin}));

// ---- Frame counts

struct FrameCount {
    UInt32 bytes;
    UInt32 frames;
};
void PrintTo(const FrameCount& c, std::ostream* os) { *os << c.bytes << " bytes"; }

class FrameCountTest : public RenderCycleTest, public ::testing::WithParamInterface<FrameCount> {};

TEST_P(FrameCountTest, CountsFramesFromTheFirstEntryAndConvertsOnlyThose)
{
    action_ = &RenderCycleTest::fillHalf;
    AudioBufferList l = list(GetParam().bytes);
    // 512 matches none of the sizes below, so a cycle that took its length from the unit would
    // fail in each case.
    ASSERT_EQ(noErr, cycle(l, 512));  // the unit's count serves the input pull only
    const UInt32 n = GetParam().frames;
    // Also holds for the empty list: the callback still runs once, with zero frames.
    EXPECT_EQ(1, calls_);
    EXPECT_EQ(n, seenFrames_);
    EXPECT_EQ(info_->m_userBuffer, seenBuffer_);
    for (UInt32 i = 0; i < n; i++) {
        ASSERT_EQ(8388608, left_[i]) << i;
        ASSERT_EQ(8388608, right_[i]) << i;
    }
    // For 10 bytes this is the third sample, half covered by the list, and it must stay whole.
    EXPECT_EQ(kSentinel, left_[n]);
    EXPECT_EQ(kSentinel, right_[n]);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameCountTest,
                         ::testing::Values(FrameCount{0, 0}, FrameCount{4, 1}, FrameCount{10, 2},
                                           FrameCount{480, 120}, FrameCount{4 * kMaxFrames, kMaxFrames}));

TEST_F(RenderCycleTest, CallbackSeesOnlyTheConvertedFrames)
{
    for (UInt32 i = 0; i < 3; i++) left_[i] = right_[i] = 1 << 23;
    AudioBufferList l = list(12);
    ASSERT_EQ(noErr, cycle(l, 3));
    // Three frames make six interleaved floats, so element 6 is the first that must keep its
    // sentinel.
    for (UInt32 i = 0; i < 6; i++) EXPECT_EQ(0.5f, info_->m_userBuffer[i]) << i;
    EXPECT_EQ(kUserSentinel, info_->m_userBuffer[6]);
}

// ---- Broken lists end the program before a sample is touched

enum class Via { toUser, fromUser, cycle };

struct BrokenList {
    // Becomes the end of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    Via via;
    UInt32 buffers;
    UInt32 frames;
    const char* report;  // function and condition of the assertion report
};
void PrintTo(const BrokenList& c, std::ostream* os) { *os << c.name; }

class BrokenListTest : public RenderCycleTest, public ::testing::WithParamInterface<BrokenList> {
protected:
    void SetUp() override
    {
        RenderCycleTest::SetUp();
        // Forked, not re-executed: the child writes into shared memory that the parent reads.
        GTEST_FLAG_SET(death_test_style, "fast");
        // The child's writes to ordinary memory would stay in its own copy, and the parent would
        // find its samples untouched whatever happened. Device samples, user samples and the
        // callback flag therefore lie in one shared mapping, in that order.
        shared_ = static_cast<char*>(mmap(nullptr, kSharedBytes, PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(MAP_FAILED, static_cast<void*>(shared_));
        device_ = reinterpret_cast<SInt32*>(shared_);
        user_ = reinterpret_cast<Float32*>(shared_ + kDeviceBytes);
        called_ = reinterpret_cast<int*>(shared_ + kDeviceBytes + kUserBytes);
        // Each sample differs and none is zero, so clearing, swapping or converting them shows.
        for (UInt32 i = 0; i < 2 * (kMaxFrames + 1); i++) device_[i] = static_cast<SInt32>(i) + 1;
        for (UInt32 i = 0; i < 2 * kMaxFrames; i++) user_[i] = 0.25f;
        *called_ = 0;
    }
    void TearDown() override
    {
        munmap(shared_, kSharedBytes);
        RenderCycleTest::TearDown();
    }

    static constexpr size_t kDeviceBytes = 2 * (kMaxFrames + 1) * sizeof(SInt32);
    static constexpr size_t kUserBytes = 2 * kMaxFrames * sizeof(Float32);
    static constexpr size_t kSharedBytes = kDeviceBytes + kUserBytes + sizeof(int);
    char* shared_ = nullptr;
    SInt32* device_ = nullptr;
    Float32* user_ = nullptr;
    int* called_ = nullptr;
};

TEST_P(BrokenListTest, AssertsBeforeConvertingAnything)
{
    const BrokenList& c = GetParam();
    AudioBufferList l{};
    l.mNumberBuffers = c.buffers;
    l.mBuffers[0] = {1, c.frames * 4, device_};
    // The right channel starts behind the left one's extra sample. Even the list that is one frame
    // too long stays inside the mapping, so a missing check shows as changed samples and not as a
    // stray crash. The entry is filled in for one-buffer lists too.
    l.mBuffers[1] = {1, c.frames * 4, device_ + kMaxFrames + 1};
    int* called = called_;
    action_ = [](RenderCycleTest&, Float32*, UInt32) {};
    // The block runs in the forked child, which must die with a report matching the pattern. The
    // statics changed there keep their values in the parent.
    EXPECT_DEATH(
        {
            UInt32 frames = 0;
            switch (c.via) {
            case Via::toUser: convertToUser(&l, user_, kMaxFrames, frames); break;
            case Via::fromUser: convertFromUser(&l, user_, kMaxFrames); break;
            case Via::cycle:
                MoAudio::m_info->m_userBuffer = user_;
                // A lambda without captures is needed for a function pointer, so the flag travels
                // as the user data.
                MoAudio::m_callback = [](Float32*, UInt32, void* data) { *static_cast<int*>(data) = 1; };
                MoAudio::m_bindle = called;
                cycle(l, c.frames);
                break;
            }
        },
        c.report);
    // The parent looks at the shared samples after the child's death: the assertion must have come
    // before the first write.
    for (UInt32 i = 0; i < 2 * (kMaxFrames + 1); i++)
        ASSERT_EQ(static_cast<SInt32>(i) + 1, device_[i]) << "device sample " << i << " touched";
    for (UInt32 i = 0; i < 2 * kMaxFrames; i++) ASSERT_EQ(0.25f, user_[i]) << "user sample " << i << " touched";
    EXPECT_EQ(0, *called_) << "the callback ran";
}

// Regular expressions: the .* skips whatever the report puts between the function and the
// condition.
constexpr const char* kToUserChannels = "convertToUser.*inData->mNumberBuffers == MoAudio::m_numChannels";
constexpr const char* kToUserFrames = "convertToUser.*inFrames <= numFrames";
constexpr const char* kFromUserChannels = "convertFromUser.*inData->mNumberBuffers == MoAudio::m_numChannels";
constexpr const char* kFromUserFrames = "convertFromUser.*inFrames <= numFrames";

// 4097 frames are one more than the limit, while 16 are well within it, so each list breaks one
// rule only. A whole cycle is stopped by the conversion to floats, as that comes first.
INSTANTIATE_TEST_SUITE_P(
    Lists, BrokenListTest,
    ::testing::Values(BrokenList{"TooManyFramesIn", Via::toUser, 2, kMaxFrames + 1, kToUserFrames},
                      BrokenList{"TooManyFramesOut", Via::fromUser, 2, kMaxFrames + 1, kFromUserFrames},
                      BrokenList{"TooManyFramesCycle", Via::cycle, 2, kMaxFrames + 1, kToUserFrames},
                      BrokenList{"OneEntryIn", Via::toUser, 1, 16, kToUserChannels},
                      BrokenList{"OneEntryOut", Via::fromUser, 1, 16, kFromUserChannels},
                      BrokenList{"OneEntryCycle", Via::cycle, 1, 16, kToUserChannels}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The cycle

TEST_F(RenderCycleTest, PullsTheInputOnlyWhenHandlingInput)
{
    input_.left.assign(120, 4194304);    // 0.25
    input_.right.assign(120, -4194304);  // -0.25
    // The pass with input comes last, so the arguments checked after the loop are those of its
    // pull.
    for (bool handleInput : {false, true}) {
        SCOPED_TRACE(handleInput ? "handling input" : "not handling input");
        MoAudio::m_handleInput = handleInput;
        input_.calls = 0;
        std::fill(left_.begin(), left_.end(), 8388608);  // what the unit handed in: 0.5
        std::fill(right_.begin(), right_.end(), 8388608);
        AudioBufferList l = list(480);
        ASSERT_EQ(noErr, cycle(l, 120));
        EXPECT_EQ(handleInput ? 1 : 0, input_.calls);
        EXPECT_EQ(handleInput ? 0.25f : 0.5f, info_->m_userBuffer[0]);
        // Element 239 is 2 * 119 + 1, the right sample of the last frame.
        EXPECT_EQ(handleInput ? -0.25f : 0.5f, info_->m_userBuffer[239]);
    }
    // The pull is element 1 with what the unit handed the cycle.
    EXPECT_EQ(1u, input_.bus);
    EXPECT_EQ(120u, input_.frames);
    // Compares addresses: the pull must get the very objects passed to the cycle, not copies.
    EXPECT_EQ(&flags_, input_.flags);
    EXPECT_EQ(&timeStamp_, input_.timeStamp);
}

class FailedPullTest : public RenderCycleTest, public ::testing::WithParamInterface<OSStatus> {};

TEST_P(FailedPullTest, PrintsTheStatusSkipsTheCallbackAndReturnsIt)
{
    MoAudio::m_handleInput = true;
    input_.status = GetParam();
    AudioBufferList l = list(480);
    ::testing::internal::CaptureStdout();
    const OSStatus status = cycle(l, 120);
    // Pushes out text still held in the stdio buffer before the capture is read.
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(GetParam(), status);
    EXPECT_EQ("MoAudio: render procedure encountered error " + std::to_string(GetParam()) + "\n", out);
    EXPECT_EQ(0, calls_);
    // Left as the failed pull left it: not converted (a conversion would round 16777217).
    EXPECT_EQ(16777217, left_[0]);
    EXPECT_EQ(-16777217, right_[119]);
    EXPECT_EQ(kUserSentinel, info_->m_userBuffer[0]);
}

// The status is both printed and returned unchanged, so small and large values of either sign are
// tried.
INSTANTIATE_TEST_SUITE_P(Statuses, FailedPullTest, ::testing::Values(-1, -10863, 560226676));

TEST_F(RenderCycleTest, MuteZeroesTheOutputAfterTheCallbackRan)
{
    MoAudio::m_isMute = true;
    action_ = &RenderCycleTest::fillHalf;
    AudioBufferList l = list(480);
    ASSERT_EQ(noErr, cycle(l, 120));
    EXPECT_EQ(1, calls_);
    // Muting leaves the callback's floats alone and clears only the device samples.
    EXPECT_EQ(0.5f, info_->m_userBuffer[0]);
    for (UInt32 i = 0; i < 120; i++) {
        ASSERT_EQ(0, left_[i]) << i;
        ASSERT_EQ(0, right_[i]) << i;
    }
    // The zeroing must stop at the list's 120 frames, though the buffer goes on.
    EXPECT_EQ(kSentinel, left_[120]);
}

TEST_F(RenderCycleTest, HandsTheCallbackItsUserData)
{
    // Static, because the lambda has to do without captures to serve as the callback.
    static void* seen = nullptr;
    MoAudio::m_callback = [](Float32*, UInt32, void* data) { seen = data; };
    int bindle = 0;
    // Points at a plain int, which is fine only because the fixture's own callback, which would
    // cast it to the test, was replaced first.
    MoAudio::m_bindle = &bindle;
    AudioBufferList l = list(480);
    ASSERT_EQ(noErr, cycle(l, 120));
    EXPECT_EQ(&bindle, seen);
}

}  // namespace
