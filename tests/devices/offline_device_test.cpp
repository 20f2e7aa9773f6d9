// The offline device and its file ends: slices as asked, silence while nothing renders,
// chosen failures, and sound files in and out.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sndfile.h>

#include <gtest/gtest.h>

#include <AudioToolbox/AudioStatus.h>

#include "devices/offline_device.h"
#include "devices/sound_file_sink.h"
#include "devices/sound_file_source.h"
#include "fault_injecting_device.h"

namespace {

// Writes its slice's length and sample time into the output, and keeps the lengths.
class SliceRecorder final : public AudioDeviceRenderer {
public:
    void renderSlice(AudioDeviceSlice& s) override
    {
        if (m_count < 16) m_frames[m_count++] = s.frames;
        for (UInt32 i = 0; i < s.frames; i++) {
            s.output[0][i] = (SInt32)s.sampleTime + (SInt32)i;
            s.output[1][i] = s.inputStatus;
        }
    }
    UInt32 m_frames[16] = {};
    int m_count = 0;
};

std::string tempPath(const std::string& name) { return ::testing::TempDir() + name; }

void writeFile(const std::string& path, int rate, int channels, const std::vector<float>& interleaved, int format)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, interleaved.data(), (sf_count_t)(interleaved.size() / (size_t)channels));
    sf_close(f);
}

}  // namespace

// A count of frames is 64 bits from the host to the device: a script's gap of 2^32 frames and
// more (27 hours) is rendered whole, not cut to what is left over 32 bits.
TEST(OfflineDevice, RendersAGapOf2To32FramesAndMore)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "131072 batches take seconds here, minutes under a sanitizer";
#endif
    OfflineDevice device(nullptr, nullptr);  // no unit and no sink: silence, as fast as it goes
    const UInt64 gap = (UInt64{1} << 32) + 120;
    ASSERT_TRUE(device.renderNext(gap, 4096));
    EXPECT_EQ(device.framesRendered(), gap);
}

TEST(OfflineDevice, RendersWhatTheHostAsksInSlicesOfAtMost4096)
{
    auto sink = std::make_unique<MemorySink>(20000);
    MemorySink* memory = sink.get();
    OfflineDevice device(nullptr, std::move(sink));
    SliceRecorder recorder;
    ASSERT_EQ(device.open({44100.0, 120}, &recorder), noErr);
    ASSERT_EQ(device.start(), noErr);
    ASSERT_TRUE(device.renderNext(10000));
    ASSERT_TRUE(device.renderNext(0));
    ASSERT_EQ(recorder.m_count, 3);
    EXPECT_EQ(recorder.m_frames[0], 4096u);
    EXPECT_EQ(recorder.m_frames[1], 4096u);
    EXPECT_EQ(recorder.m_frames[2], 1808u);
    EXPECT_EQ(device.framesRendered(), 10000u);
    for (SInt32 t = 0; t < 10000; t++) ASSERT_EQ(memory->left()[t], t);  // sample times line up
    device.close();
}

TEST(OfflineDevice, KeepsTimeWithSilenceWhileNoUnitRuns)
{
    auto sink = std::make_unique<MemorySink>(1000);
    MemorySink* memory = sink.get();
    OfflineDevice device(nullptr, std::move(sink));
    SliceRecorder recorder;
    ASSERT_TRUE(device.renderNext(100));  // nothing open
    ASSERT_EQ(device.open({44100.0, 120}, &recorder), noErr);
    ASSERT_TRUE(device.renderNext(100));  // open, not started
    ASSERT_EQ(device.start(), noErr);
    ASSERT_TRUE(device.renderNext(100));
    device.stop();
    ASSERT_TRUE(device.renderNext(100));
    ASSERT_EQ(memory->left().size(), 400u);
    for (size_t t = 0; t < 400; t++) ASSERT_EQ(memory->left()[t], (t >= 200 && t < 300) ? (SInt32)t : 0) << t;
}

TEST(OfflineDevice, AFullSinkMakesRenderNextFail)
{
    OfflineDevice device(nullptr, std::make_unique<MemorySink>(100));
    EXPECT_TRUE(device.renderNext(100));
    EXPECT_FALSE(device.renderNext(1));
}

TEST(OfflineDevice, AChosenFailureHitsEveryMatchingCallAfterTheFirstOnes)
{
    FaultInjectingDevice device(std::make_shared<OfflineDevice>(nullptr, nullptr));
    device.failWith({AudioOperation::UnitGetProperty, -7, 8, 1, 0, 1});
    const AudioCall match{AudioOperation::UnitGetProperty, 8, 1, 0};
    const AudioCall otherScope{AudioOperation::UnitGetProperty, 8, 2, 1};
    EXPECT_EQ(device.statusFor(match), noErr);
    EXPECT_EQ(device.statusFor(otherScope), noErr);
    EXPECT_EQ(device.statusFor(match), -7);
    EXPECT_EQ(device.statusFor(match), -7);
    EXPECT_EQ(device.calls().size(), 4u);
    device.clearFailures();
    EXPECT_EQ(device.statusFor(match), noErr);
}

TEST(OfflineDevice, TheInputPullFailsAsChosenOrWhenThereIsNoInput)
{
    auto sink = std::make_unique<MemorySink>(100);
    MemorySink* memory = sink.get();
    auto offline = std::make_shared<OfflineDevice>(nullptr, std::move(sink));
    FaultInjectingDevice device(offline);
    SliceRecorder recorder;
    ASSERT_EQ(device.open({44100.0, 120}, &recorder), noErr);
    ASSERT_EQ(device.start(), noErr);
    offline->renderNext(1);
    device.failWith({AudioOperation::UnitRender, -3, OfflineFailure::kAny, OfflineFailure::kAny,
                     OfflineFailure::kAny, 1});
    offline->renderNext(1);  // let through
    offline->renderNext(1);
    device.clearFailures();
    offline->setInputAvailable(false);
    offline->renderNext(1);
    EXPECT_EQ(memory->right(), (std::vector<SInt32>{noErr, noErr, -3, kAudioUnitErr_NoConnection}));
}

TEST(SoundFileSink, WritesFloatStereo44100WithoutAPeakChunk)
{
    const std::string path = tempPath("tonkel_sink.wav");
    std::string error;
    auto sink = SoundFileSink::create(path, error);
    ASSERT_TRUE(sink) << error;
    const SInt32 left[3] = {16777216, -8388608, 1};
    const SInt32 right[3] = {0, 33554432, -16777216};
    ASSERT_TRUE(sink->write(left, right, 3));
    ASSERT_TRUE(sink->finish());

    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    float got[6] = {};
    ASSERT_EQ(sf_readf_float(f, got, 3), 3);
    sf_close(f);
    const float want[6] = {1.0f, 0.0f, -0.5f, 2.0f, 0x1p-24f, -1.0f};
    for (int i = 0; i < 6; i++) EXPECT_EQ(got[i], want[i]) << i;

    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes.find("PEAK"), std::string::npos);
    std::remove(path.c_str());
}

TEST(SoundFileSink, AnUnwritablePathIsReported)
{
    std::string error;
    EXPECT_FALSE(SoundFileSink::create("/nonexistent-dir/out.wav", error));
    EXPECT_NE(error.find("/nonexistent-dir/out.wav"), std::string::npos);
}

TEST(SoundFileSource, MonoGoesToBothChannelsExactlyAndSilenceFollowsTheEnd)
{
    const std::string path = tempPath("tonkel_mono.wav");
    writeFile(path, 44100, 1, {0.5f, -0.25f, 0x1p-24f, 1.0f}, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::string error;
    auto source = SoundFileSource::open(path, error);
    ASSERT_TRUE(source) << error;
    SInt32 l[6], r[6];
    source->read(l, r, 6);
    const SInt32 want[6] = {8388608, -4194304, 1, 16777216, 0, 0};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(l[i], want[i]) << i;
        EXPECT_EQ(r[i], want[i]) << i;
    }
    std::remove(path.c_str());
}

TEST(SoundFileSource, AnotherRateIsConvertedKeepingThePitch)
{
    // One second of 441 Hz at 22050 Hz becomes about 44100 frames of 441 Hz.
    const std::string path = tempPath("tonkel_22050.wav");
    std::vector<float> samples(2 * 22050);
    for (size_t i = 0; i < 22050; i++)
        samples[2 * i] = samples[2 * i + 1] = 0.5f * (float)std::sin(2 * M_PI * 441.0 * (double)i / 22050.0);
    writeFile(path, 22050, 2, samples, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::string error;
    auto source = SoundFileSource::open(path, error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->fileSampleRate(), 22050.0);
    std::vector<SInt32> l(50000), r(50000);
    for (size_t at = 0; at < l.size(); at += 1000) source->read(&l[at], &r[at], (UInt32)std::min<size_t>(1000, l.size() - at));
    size_t last = 0;
    int rising = 0;
    for (size_t i = 1; i < l.size(); i++) {
        if (l[i - 1] < 0 && l[i] >= 0) rising++;
        if (l[i] != 0) last = i;
    }
    EXPECT_NEAR((double)last, 44100.0, 200.0);
    EXPECT_NEAR(rising, 441, 2);
    EXPECT_EQ(l, r);
    std::remove(path.c_str());
}

TEST(SoundFileSource, AMissingFileIsReported)
{
    std::string error;
    EXPECT_FALSE(SoundFileSource::open("/nonexistent/mic.wav", error));
    EXPECT_NE(error.find("/nonexistent/mic.wav"), std::string::npos);
}
