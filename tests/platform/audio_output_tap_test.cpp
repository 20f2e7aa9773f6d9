// The output tap's ring: what a reader gets back, in order, however far behind it is, and a
// writer that never waits for it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <AudioToolbox/AudioOutputTap.h>

namespace {

constexpr std::size_t kCap = AudioSampleRing::kCapacity;

// Every sample holds its own position (floats are exact up to 2^24), so order shows.
void writePositions(AudioSampleRing& ring, std::uint64_t from, std::size_t count)
{
    std::vector<float> chunk(count);
    for (std::size_t i = 0; i < count; ++i) chunk[i] = static_cast<float>((from + i) % (1u << 24));
    ring.write(chunk.data(), count);
}

struct ReadCase {
    const char* name;
    std::size_t written;     // samples written, in writes of at most `chunk`
    std::size_t chunk;
    std::uint64_t from;      // where the read starts
    std::size_t want;
    std::uint64_t first;     // expected position of the first sample read
    std::size_t got;         // expected number read
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class AudioSampleRingRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AudioSampleRingRead, GivesTheSamplesStillThereInOrder)
{
    const ReadCase& c = GetParam();
    static AudioSampleRing ring;  // 256 KB: not on the stack
    ring.reset();
    for (std::size_t done = 0; done < c.written; done += c.chunk)
        writePositions(ring, done, std::min(c.chunk, c.written - done));
    EXPECT_EQ(ring.written(), c.written);
    std::vector<float> out(c.want + 1, -1.0f);
    std::uint64_t first = 12345;
    const std::size_t got = ring.read(c.from, out.data(), c.want, first);
    ASSERT_EQ(got, c.got);
    if (got > 0) {
        EXPECT_EQ(first, c.first);
    }
    for (std::size_t i = 0; i < got; ++i) ASSERT_EQ(out[i], static_cast<float>((first + i) % (1u << 24))) << i;
    EXPECT_EQ(out[c.want], -1.0f) << "wrote past what it was asked for";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioSampleRingRead,
    ::testing::Values(
        ReadCase{"Empty", 0, 120, 0, 100, 0, 0},
        ReadCase{"FromTheStart", 1000, 120, 0, 2000, 0, 1000},
        ReadCase{"AskedForFewer", 1000, 120, 10, 100, 10, 100},
        ReadCase{"UpToDate", 1000, 120, 1000, 100, 1000, 0},
        ReadCase{"ExactlyFull", kCap, 4096, 0, kCap, 0, kCap},
        ReadCase{"OneOverwritten", kCap + 1, 4096, 0, kCap, 1, kCap},
        ReadCase{"FarBehind", 5 * kCap + 77, 4096, 3, 500, 4 * kCap + 77, 500},
        // One write longer than the ring keeps its newest part.
        ReadCase{"OneHugeWrite", 2 * kCap + 5, 2 * kCap + 5, 0, 10, kCap + 5, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioSampleRing, FixedPointSamplesArriveAsFullScaleFloats)
{
    static AudioSampleRing ring;
    ring.reset();
    const std::int32_t samples[] = {16777216, -16777216, 8388608, -8388608, 1, 0};
    ring.writeFixed(samples, 6);
    float out[6];
    ASSERT_EQ(ring.readLatest(out, 6), 6u);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -1.0f);
    EXPECT_EQ(out[2], 0.5f);
    EXPECT_EQ(out[3], -0.5f);
    EXPECT_EQ(out[4], 1.0f / 16777216.0f);
    EXPECT_EQ(out[5], 0.0f);
}

TEST(AudioSampleRing, TheLatestAreTheNewestOldestFirst)
{
    static AudioSampleRing ring;
    ring.reset();
    writePositions(ring, 0, 300);
    float out[400];
    ASSERT_EQ(ring.readLatest(out, 100), 100u);
    EXPECT_EQ(out[0], 200.0f);
    EXPECT_EQ(out[99], 299.0f);
    ASSERT_EQ(ring.readLatest(out, 400), 300u);  // fewer while fewer were written
    EXPECT_EQ(out[0], 0.0f);
}

// The writer runs to its end while the only reader is stuck: nothing it does waits for one.
TEST(AudioSampleRing, TheWriterNeverWaitsForTheReader)
{
    static AudioSampleRing ring;
    ring.reset();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> readerStarted{false};
    std::thread reader([&] {
        readerStarted = true;
        released.wait();
        float out[120];
        std::uint64_t first = 0;
        EXPECT_EQ(ring.read(0, out, 120, first), 120u);
        EXPECT_EQ(first, ring.written() - kCap);  // what was overwritten is skipped
        EXPECT_EQ(out[0], static_cast<float>(first % (1u << 24)));
    });
    while (!readerStarted) std::this_thread::yield();
    auto writer = std::async(std::launch::async, [&] {
        for (std::uint64_t at = 0; at < 20 * kCap; at += 120) writePositions(ring, at, 120);
    });
    EXPECT_EQ(writer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    release.set_value();
    reader.join();
}

// A writer at render speed (slices of 120, as fast as it can) and a reader that dawdles:
// every stretch read is in order and holds what was written there; the reader only skips.
TEST(AudioSampleRing, ASlowReaderSkipsButNeverSeesDisorder)
{
    static AudioSampleRing ring;
    ring.reset();
    constexpr std::uint64_t kTotal = 120 * 16384;  // whole slices, 30 rings; positions exact as floats
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<float> slice(120);
        for (std::uint64_t at = 0; at < kTotal; at += 120) {
            for (std::size_t i = 0; i < 120; ++i) slice[i] = static_cast<float>(at + i);
            ring.write(slice.data(), 120);
        }
        done = true;
    });
    std::vector<float> out(8192);
    std::uint64_t next = 0, reads = 0, skipped = 0, taken = 0;
    while (!done || next < ring.written()) {
        std::uint64_t first = 0;
        const std::size_t n = ring.read(next, out.data(), out.size(), first);
        if (n > 0) {
            ASSERT_GE(first, next);
            skipped += first - next;
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], static_cast<float>(first + i)) << "at " << first + i;
            next = first + n;
            taken += n;
        }
        if (++reads % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    writer.join();
    EXPECT_EQ(next, kTotal);
    EXPECT_EQ(taken + skipped, kTotal);
}

}  // namespace
