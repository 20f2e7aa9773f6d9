// The live device against a real JACK server (CI starts one on the dummy driver). Without a
// server these tests skip, except in CI, where they fail.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <AudioToolbox/AudioSessionHost.h>
#include <AudioToolbox/AudioToolbox.h>
#include <Foundation/NSRunLoop.h>

#include "devices/live_device.h"
#include "jack_server.h"
#include "mo_audio.h"

namespace {

using jack_test::commandOutput;

// A server of the test's own that cannot start (JACK's registry of servers is full, say) skips
// the test, except in CI.
#define REQUIRE_STARTED(server)                                                                  \
    do {                                                                                         \
        if (!(server).start()) {                                                                 \
            if (std::getenv("CI")) FAIL() << "a JACK server of the test's own did not start";    \
            GTEST_SKIP() << "a JACK server of the test's own did not start (is the registry full?)"; \
        }                                                                                        \
    } while (0)

std::string uniqueClientName()
{
    static int n = 0;
    return "tonkel-test-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

LiveDeviceOptions jackOnly()
{
    LiveDeviceOptions o;
    o.api = "jack";
    o.connectPorts = false;  // the tests wire the ports themselves
    o.clientName = uniqueClientName();
    return o;
}

// Connects every output port of the client to its input port of the same number.
bool loopPorts(const std::string& client)
{
    const std::string ports = commandOutput("jack_lsp 2>/dev/null");
    std::vector<std::string> outs, ins;
    size_t at = 0;
    while (at < ports.size()) {
        const size_t end = ports.find('\n', at);
        const std::string line = ports.substr(at, end - at);
        at = end == std::string::npos ? ports.size() : end + 1;
        if (line.rfind(client + ":", 0) != 0) continue;
        (line.find("out") != std::string::npos ? outs : ins).push_back(line);
    }
    if (outs.size() < 2 || ins.size() < 2) return false;
    for (size_t i = 0; i < 2; i++)
        if (std::system(("jack_connect '" + outs[i] + "' '" + ins[i] + "' >/dev/null 2>&1").c_str()) != 0)
            return false;
    return true;
}

// A 24-bit pattern that never repeats within the test, exact through float and back.
SInt32 tone(UInt64 t) { return (SInt32)((t * 2654435761ull) % 16777216ull) - 8388608; }

// Plays the pattern by absolute frame and records the microphone by absolute frame.
class LoopbackProbe final : public AudioDeviceRenderer {
public:
    explicit LoopbackProbe(size_t frames) : m_left(frames, 0), m_right(frames, 0), m_heard(frames, 0) {}
    void renderSlice(AudioDeviceSlice& s) override
    {
        const UInt64 t0 = (UInt64)s.sampleTime;
        for (UInt32 i = 0; i < s.frames; i++) {
            s.output[0][i] = tone(t0 + i);
            s.output[1][i] = -tone(t0 + i);
            if (s.inputStatus == noErr && t0 + i < m_left.size()) {
                m_left[t0 + i] = s.input[0][i];
                m_right[t0 + i] = s.input[1][i];
                m_heard[t0 + i] = 1;
            }
        }
        m_slices.fetch_add(1);
    }
    std::vector<SInt32> m_left, m_right;
    std::vector<char> m_heard;
    std::atomic<int> m_slices{0};
};

void waitForFrames(const LiveDevice& device, UInt64 frames)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (device.framesRendered() < frames && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TEST(LiveDevice, RunsAFullDuplexStreamAt44100AndAToneComesBackOnePeriodLater)
{
    REQUIRE_JACK();
    LiveDevice device(std::nullopt, jackOnly());
    std::string error;
    ASSERT_TRUE(device.ready(error)) << error;
    EXPECT_TRUE(device.inputAvailable());
    // Four seconds: the loop is made by another program (jack_connect), which a loaded machine
    // may take a few seconds to run; half a second of it heard back is enough to check.
    constexpr size_t kFrames = 4 * 44100;
    constexpr size_t kChecked = 44100 / 2;
    LoopbackProbe probe(kFrames);
    ASSERT_EQ(device.open({44100.0, 120}, &probe), noErr);
    if (device.hardwareSampleRate() != 44100.0)  // the exact loop needs no conversion
        GTEST_SKIP() << "the server runs at " << device.hardwareSampleRate()
                     << " Hz; AtAnotherRateTheUnitKeepsItsRateAndASineComesBackAtItsPitch covers that";
    EXPECT_FALSE(device.routeName().empty());
    ASSERT_EQ(device.start(), noErr);
    ASSERT_TRUE(loopPorts(device.clientName())) << commandOutput("jack_lsp");
    const UInt64 connectedBy = device.framesRendered() + device.periodFrames();
    waitForFrames(device, kFrames + 4 * device.periodFrames());
    device.stop();
    device.close();
    ASSERT_GE(device.framesRendered(), kFrames);
    EXPECT_GT(probe.m_slices.load(), 0);

    // Every callback lands in one bucket of the cycle-time histogram.
    const LiveDeviceStats stats = device.stats();
    EXPECT_GE(stats.callbacks, kFrames / device.periodFrames());
    UInt64 histogrammed = 0;
    for (UInt64 count : stats.cycleHistogram) histogrammed += count;
    EXPECT_EQ(histogrammed, stats.callbacks);

    // Once the loop is closed, every frame heard is the frame played one period before.
    const UInt64 period = device.periodFrames();
    size_t first = (size_t)connectedBy;
    while (first < kFrames && probe.m_left[first] == 0) first++;
    ASSERT_LT(first + period + kChecked, kFrames) << "nothing came back, or too late (the loop made at frame "
                                                   << connectedBy << ")";
    first += period;  // a period may hold the partial first loop-back
    size_t checked = 0;
    for (size_t t = first; t < kFrames; t++) {
        ASSERT_TRUE(probe.m_heard[t]);
        ASSERT_EQ(probe.m_left[t], tone(t - period)) << "frame " << t;
        ASSERT_EQ(probe.m_right[t], -tone(t - period)) << "frame " << t;
        checked++;
    }
    EXPECT_GE(checked, kChecked);
}

// Plays a 1 kHz sine at the unit's rate and records the microphone.
class SineProbe final : public AudioDeviceRenderer {
public:
    explicit SineProbe(size_t frames) : m_heard(frames, 0.0f) {}
    void renderSlice(AudioDeviceSlice& s) override
    {
        const UInt64 t0 = (UInt64)s.sampleTime;
        for (UInt32 i = 0; i < s.frames; i++) {
            const float v = 0.5f * (float)std::sin(2 * M_PI * 1000.0 * (double)(t0 + i) / 44100.0);
            s.output[0][i] = s.output[1][i] = (SInt32)(v * 16777216.0f);
            if (s.inputStatus == noErr && t0 + i < m_heard.size()) m_heard[t0 + i] = (float)s.input[0][i] / 16777216.0f;
        }
        m_slices.fetch_add(1);
    }
    std::vector<float> m_heard;
    std::atomic<int> m_slices{0};
};

namespace {
std::atomic<UInt64> g_cycles{0};
void countingCallback(Float32* buffer, UInt32 frames, void*)
{
    for (UInt32 i = 0; i < 2 * frames; i++) buffer[i] = 0.01f;
    g_cycles.fetch_add(1, std::memory_order_relaxed);
}

void waitForCycles(UInt64 atLeast)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_cycles.load() < atLeast && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

int g_routeChanges = 0;
void countRouteChange(void*, AudioSessionPropertyID, UInt32, const void*) { g_routeChanges++; }

// The audio module on the device through the session, playing countingCallback, the route
// changes counted when asked; and the module gone again.
void startModuleOn(const std::shared_ptr<LiveDevice>& device, bool countRoutes)
{
    std::string error;
    ASSERT_TRUE(device->ready(error)) << error;
    AudioSessionHostResetForTesting();
    AudioSessionHostSetDevice(device);
    ASSERT_TRUE(MoAudio::init(44100.0, 120, 2));
    if (countRoutes) {
        ASSERT_EQ(AudioSessionAddPropertyListener(kAudioSessionProperty_AudioRouteChange, countRouteChange, nullptr),
                  noErr);
    }
    ASSERT_TRUE(MoAudio::start(countingCallback, nullptr));
    waitForCycles(g_cycles.load() + 10);
}

void stopModule()
{
    MoAudio::shutdown();
    AudioComponentInstanceDispose(MoAudio::m_au);
    MoAudio::m_au = nullptr;
    AudioSessionHostResetForTesting();
}

// The loop a host runs: the run loop, and a look for a device at every turn; until `done`, 15 s
// at most.
template <typename Done>
void turnUntil(LiveDevice& device, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        NSRunLoop::mainRunLoop()->waitForTasks(0.01);
        NSRunLoop::mainRunLoop()->runPendingTasks();
        device.lookForDevice();
    }
}

}  // namespace

// PipeWire's JACK (tools/pipewire-test.sh runs these under pw-jack, with a null sink at the
// graph's default 1024-frame quantum): the device asks for the unit's slice, a power of two at
// the graph's rate, and gets it; a latency the user set is the user's.
class PipeWireJack : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("TONKEL_TEST_PIPEWIRE")) GTEST_SKIP() << "not under PipeWire's JACK (tools/pipewire-test.sh)";
        REQUIRE_JACK();
        const char* before = std::getenv("PIPEWIRE_LATENCY");
        if (before) m_before = before;
        unsetenv("PIPEWIRE_LATENCY");
    }
    void TearDown() override
    {
        if (m_before) setenv("PIPEWIRE_LATENCY", m_before->c_str(), 1);
        else unsetenv("PIPEWIRE_LATENCY");
    }
    // Plays a while and returns the period the stream ran.
    static unsigned playedPeriod(double& rate)
    {
        LiveDevice device(std::nullopt, jackOnly());
        std::string error;
        EXPECT_TRUE(device.ready(error)) << error;
        LoopbackProbe probe(44100);
        EXPECT_EQ(device.open({44100.0, 120}, &probe), noErr);
        EXPECT_EQ(device.start(), noErr);
        waitForFrames(device, 22050);
        EXPECT_GE(device.framesRendered(), 22050u) << "the stream did not run";
        device.stop();
        device.close();
        rate = device.hardwareSampleRate();
        return device.periodFrames();
    }
    std::optional<std::string> m_before;
};

TEST_F(PipeWireJack, TheDeviceAsksForTheUnitsSliceAndGetsIt)
{
    double rate = 0;
    EXPECT_EQ(playedPeriod(rate), 128u);
    EXPECT_EQ(rate, 48000.0);
    ASSERT_NE(std::getenv("PIPEWIRE_LATENCY"), nullptr);
    EXPECT_STREQ(std::getenv("PIPEWIRE_LATENCY"), "128/48000");
}

TEST_F(PipeWireJack, ALatencyTheUserSetIsKept)
{
    setenv("PIPEWIRE_LATENCY", "256/48000", 1);
    double rate = 0;
    EXPECT_EQ(playedPeriod(rate), 256u);
    EXPECT_STREQ(std::getenv("PIPEWIRE_LATENCY"), "256/48000");
}

// A latency the user set that is no power of two at the graph's rate, or beyond the graph's
// limits: PipeWire grants another quantum than it reported at opening, and the stream plays
// whatever it runs.
TEST_F(PipeWireJack, AnyLatencyTheUserSetPlays)
{
    for (const char* latency : {"441/44100", "100/48000", "1000/48000", "4096/48000", "8192/48000", "256/96000"}) {
        SCOPED_TRACE(latency);
        setenv("PIPEWIRE_LATENCY", latency, 1);
        testing::internal::CaptureStderr();
        LiveDevice device(std::nullopt, jackOnly());
        std::string error;
        ASSERT_TRUE(device.ready(error)) << error;
        constexpr size_t kFrames = 44100;
        SineProbe probe(kFrames);
        ASSERT_EQ(device.open({44100.0, 120}, &probe), noErr);
        ASSERT_EQ(device.start(), noErr);
        ASSERT_TRUE(loopPorts(device.clientName())) << commandOutput("jack_lsp");
        waitForFrames(device, kFrames + 8192);
        const UInt64 frames = device.framesRendered();
        const double rate = device.hardwareSampleRate();
        device.stop();
        device.close();
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_GE(frames, kFrames + 8192) << "it plays\n" << log;
        EXPECT_EQ(rate, 48000.0) << "the graph's rate, not the one asked for\n" << log;
        // The last half second comes back whole, through both conversions at the edge.
        int crossings = 0;
        for (size_t t = kFrames / 2 + 1; t < kFrames; t++) crossings += probe.m_heard[t - 1] < 0 && probe.m_heard[t] >= 0;
        EXPECT_NEAR(crossings, 500, 3) << log;
    }
}

// PipeWire's quantum forced while the stream plays (pw-metadata, as the README suggests; or
// another program asking for a smaller one): the stream follows, and plays on.
TEST_F(PipeWireJack, AQuantumForcedWhilePlayingIsFollowed)
{
    auto device = std::make_shared<LiveDevice>(std::nullopt, jackOnly());
    ASSERT_NO_FATAL_FAILURE(startModuleOn(device, true));
    for (const unsigned quantum : {256u, 64u, 2048u}) {
        SCOPED_TRACE(quantum);
        testing::internal::CaptureStderr();
        g_routeChanges = 0;
        commandOutput("pw-metadata -n settings 0 clock.force-quantum " + std::to_string(quantum) + " 2>&1");
        turnUntil(*device, [&] { return device->periodFrames() == quantum; });
        const UInt64 frames = device->framesRendered();
        turnUntil(*device, [&] { return device->framesRendered() >= frames + 22050; });
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(device->periodFrames(), quantum) << log;
        EXPECT_GE(device->framesRendered(), frames + 22050) << "it plays on\n" << log;
        EXPECT_EQ(g_routeChanges, 0) << log;
    }
    commandOutput("pw-metadata -n settings 0 clock.force-quantum 0 2>&1");
    stopModule();
}

// The graph's rate forced while the stream plays: the edge converts to the new one, and the
// stream plays on, with no route change.
TEST_F(PipeWireJack, ARateForcedWhilePlayingIsFollowed)
{
    struct Unforce {
        ~Unforce() { commandOutput("pw-metadata -n settings 0 clock.force-rate 0 2>&1"); }
    } unforce;
    auto device = std::make_shared<LiveDevice>(std::nullopt, jackOnly());
    ASSERT_NO_FATAL_FAILURE(startModuleOn(device, true));
    testing::internal::CaptureStderr();
    g_routeChanges = 0;
    commandOutput("pw-metadata -n settings 0 clock.force-rate 96000 2>&1");
    turnUntil(*device, [&] { return device->hardwareSampleRate() == 96000.0; });
    const UInt64 frames = device->framesRendered();
    turnUntil(*device, [&] { return device->framesRendered() >= frames + 22050; });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(device->hardwareSampleRate(), 96000.0) << log;
    EXPECT_NE(log.find("LiveDevice: JACK's rate is now 96000 Hz"), std::string::npos) << log;
    EXPECT_GE(device->framesRendered(), frames + 22050) << "it plays on\n" << log;
    EXPECT_EQ(g_routeChanges, 0) << log;
    stopModule();
}

TEST(LiveDevice, ListsTheJackServersDevice)
{
    REQUIRE_JACK();
    const auto devices = LiveDevice::listDevices();
    bool sawJack = false;
    for (const auto& d : devices) sawJack |= d.rfind("jack: ", 0) == 0;
    EXPECT_TRUE(sawJack);
}

TEST(LiveDevice, AnUnknownDeviceNameIsNotReady)
{
    REQUIRE_JACK();
    LiveDevice device(std::string("no such device anywhere"), jackOnly());
    std::string error;
    EXPECT_FALSE(device.ready(error));
    EXPECT_NE(error.find("no such device anywhere"), std::string::npos);
}

TEST(LiveDevice, ItsOwnClientIsNeverListedNorChosen)
{
    REQUIRE_JACK();
    LiveDevice device(std::nullopt, jackOnly());
    std::string error;
    ASSERT_TRUE(device.ready(error)) << error;
    LoopbackProbe probe(44100);
    ASSERT_EQ(device.open({44100.0, 120}, &probe), noErr);
    ASSERT_EQ(device.start(), noErr);
    waitForFrames(device, 1200);
    // Its ports are on the server now (its inputs are ports to play into), yet it is no device.
    ASSERT_NE(commandOutput("jack_lsp 2>/dev/null").find(device.clientName() + ":"), std::string::npos);
    for (const auto& line : LiveDevice::listDevices())
        EXPECT_EQ(line.find(device.clientName()), std::string::npos) << line;
    LiveDevice other(device.clientName(), jackOnly());
    EXPECT_FALSE(other.ready(error)) << "chose " << other.routeName();
    EXPECT_NE(error.find("the devices there are: jack: "), std::string::npos) << error;
    device.stop();
    device.close();
}

TEST(LiveDevice, ADeviceSwitchedToThatIsNotThereGivesWayToTheDefault)
{
    REQUIRE_JACK();
    LiveDevice device(std::nullopt, jackOnly());
    std::string error;
    ASSERT_TRUE(device.ready(error)) << error;
    const std::string first = device.routeName();
    LoopbackProbe probe(44100);
    ASSERT_EQ(device.open({44100.0, 120}, &probe), noErr);
    ASSERT_EQ(device.start(), noErr);
    waitForFrames(device, 1200);
    device.stop();
    device.close();

    // As the D key does it: the next device, then the unit opens the device again.
    testing::internal::CaptureStderr();
    device.selectDevice(std::string("a device that went away"));
    const OSStatus opened = device.open({44100.0, 120}, &probe);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(opened, noErr) << log;
    EXPECT_NE(log.find("no audio device called 'a device that went away'; playing on the default one instead"),
              std::string::npos)
        << log;
    EXPECT_EQ(device.routeName(), first);
    ASSERT_EQ(device.start(), noErr);
    const UInt64 before = device.framesRendered();
    waitForFrames(device, before + 1200);
    EXPECT_GE(device.framesRendered(), before + 1200) << "it plays";
    device.stop();
    device.close();
}


TEST(LiveDevice, AThousandRouteChangesWhileRenderingLeaveTheModulePlaying)
{
    REQUIRE_JACK();
    auto device = std::make_shared<LiveDevice>(std::nullopt, jackOnly());
    ASSERT_NO_FATAL_FAILURE(startModuleOn(device, false));
    for (int i = 0; i < 1000; i++) {
        // Every hundredth change also really reopens the stream (a new JACK client).
        if (i % 100 == 99) device->selectDevice(std::nullopt);
        AudioSessionHostRouteChanged("system");
        NSRunLoop::mainRunLoop()->runPendingTasks();
        ASSERT_NE(MoAudio::m_au, nullptr) << "change " << i;
    }
    const UInt64 before = g_cycles.load();
    waitForCycles(before + 10);
    EXPECT_GE(g_cycles.load(), before + 10) << "the rebuilt unit does not render";
    stopModule();
}

// RtAudio's own threads (it starts and never joins some for its streams) are not ours to fix:
// ThreadSanitizer is told to let them go.
extern "C" const char* __tsan_default_suppressions() { return "thread:librtaudio.so\n"; }

namespace {
// JACK clients made while it lives talk to the server `name`; the one before comes back after.
using jack_test::UseServer;
}  // namespace

// A 48000 Hz server: the unit still runs at 44100 Hz, and what it plays comes back through both
// conversions at its pitch and level.
TEST(LiveDevice, AtAnotherRateTheUnitKeepsItsRateAndASineComesBackAtItsPitch)
{
    const std::string name = jack_test::privateServerName();
    jack_test::DummyServer server(name, 48000, 128);
    REQUIRE_STARTED(server);
    UseServer use(name);
    LiveDevice device(std::nullopt, jackOnly());
    std::string error;
    ASSERT_TRUE(device.ready(error)) << error;
    constexpr size_t kFrames = 44100;
    SineProbe probe(kFrames);
    ASSERT_EQ(device.open({44100.0, 120}, &probe), noErr);
    EXPECT_EQ(device.hardwareSampleRate(), 48000.0);
    ASSERT_EQ(device.start(), noErr);
    ASSERT_TRUE(loopPorts(device.clientName())) << commandOutput("jack_lsp");
    waitForFrames(device, kFrames + 4096);
    device.stop();
    device.close();
    ASSERT_GE(device.framesRendered(), kFrames);
    // The last half second: 500 rising crossings, the level within a dB.
    int crossings = 0;
    float peak = 0;
    for (size_t t = kFrames / 2 + 1; t < kFrames; t++) {
        crossings += probe.m_heard[t - 1] < 0 && probe.m_heard[t] >= 0;
        peak = std::max(peak, std::fabs(probe.m_heard[t]));
    }
    EXPECT_NEAR(crossings, 500, 2);
    EXPECT_NEAR(peak, 0.5f, 0.06f);
}

TEST(LiveDevice, AServerThatDiesBecomesARouteChangeAndTheProgramLivesOn)
{
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer only, JACK's client library now and then ends in std::terminate
    // during its own shutdown when the server is killed, before any code of ours handles the
    // death. The plain and AddressSanitizer builds run this test.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    REQUIRE_JACKD();
    const std::string name = jack_test::privateServerName();
    // Of the test's own, so that it can be killed without harming anyone else's.
    jack_test::DummyServer server(name);
    REQUIRE_STARTED(server);
    std::optional<UseServer> use(std::in_place, name);

    auto device = std::make_shared<LiveDevice>(std::nullopt, jackOnly());
    ASSERT_NO_FATAL_FAILURE(startModuleOn(device, true));

    testing::internal::CaptureStderr();
    server.kill();
    g_routeChanges = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_routeChanges == 0 && std::chrono::steady_clock::now() < deadline) {
        NSRunLoop::mainRunLoop()->waitForTasks(0.05);
        NSRunLoop::mainRunLoop()->runPendingTasks();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    use.reset();
    EXPECT_EQ(g_routeChanges, 1);
    // The rebuilt unit found no device: said once, and nothing renders.
    size_t said = 0;
    for (size_t at = log.find("no audio device to play on"); at != std::string::npos;
         at = log.find("no audio device to play on", at + 1))
        said++;
    EXPECT_EQ(said, 1u) << log;
    const UInt64 cycles = g_cycles.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_cycles.load(), cycles);

    stopModule();
}

TEST(LiveDevice, AServerThatComesBackIsFoundAndTheModulePlaysOnIt)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "not under ThreadSanitizer (see above)";
#endif
    REQUIRE_JACKD();
    const std::string name = jack_test::privateServerName();
    jack_test::DummyServer server(name);
    REQUIRE_STARTED(server);
    UseServer use(name);

    auto device = std::make_shared<LiveDevice>(std::nullopt, jackOnly());
    ASSERT_NO_FATAL_FAILURE(startModuleOn(device, true));
    std::chrono::steady_clock::time_point since;
    EXPECT_FALSE(device->silentSince(since));

    // The loop a host runs: the run loop, and a look for a device at every turn.
    auto turnUntil = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            NSRunLoop::mainRunLoop()->waitForTasks(0.01);
            NSRunLoop::mainRunLoop()->runPendingTasks();
            device->lookForDevice();
        }
    };
    testing::internal::CaptureStderr();
    server.stop();
    const auto stopped = std::chrono::steady_clock::now();
    g_routeChanges = 0;
    turnUntil([] { return g_routeChanges > 0; });
    ASSERT_EQ(g_routeChanges, 1);
    ASSERT_TRUE(device->silentSince(since));
    EXPECT_LE(since, stopped + std::chrono::milliseconds(500)) << "silent since the last period played";
    // A few looks with no server find nothing, and say nothing more.
    const auto away = std::chrono::steady_clock::now() + 3 * LiveDevice::kLookInterval;
    turnUntil([&] { return std::chrono::steady_clock::now() > away; });
    EXPECT_EQ(g_routeChanges, 1);

    ASSERT_TRUE(server.start());
    const UInt64 cycles = g_cycles.load();
    turnUntil([&] { return g_cycles.load() > cycles + 10; });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_GT(g_cycles.load(), cycles + 10) << "the unit plays on the server that came back\n" << log;
    EXPECT_EQ(g_routeChanges, 2) << "found again, through a route change";
    EXPECT_FALSE(device->silentSince(since));
    EXPECT_NE(log.find("an audio device is there again"), std::string::npos) << log;

    stopModule();
}

namespace {
struct PeriodChange {
    unsigned rate, from, to;
};
std::string periodChangeName(const testing::TestParamInfo<PeriodChange>& info)
{
    return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.from) + "_to_" +
           std::to_string(info.param.to);
}
}  // namespace

// jack_bufsize while the module plays (or any program that asks the server for another period):
// the stream plays the server's new period from its first, with no route change, no silence,
// and the module keeps rendering.
class LiveDevicePeriodChange : public ::testing::TestWithParam<PeriodChange> {};

TEST_P(LiveDevicePeriodChange, TheStreamFollowsTheServersNewPeriod)
{
    const PeriodChange c = GetParam();
    const std::string name = jack_test::privateServerName();
    jack_test::DummyServer server(name, c.rate, c.from);
    REQUIRE_STARTED(server);
    UseServer use(name);
    auto device = std::make_shared<LiveDevice>(std::nullopt, jackOnly());
    ASSERT_NO_FATAL_FAILURE(startModuleOn(device, true));
    ASSERT_EQ(device->periodFrames(), c.from);

    testing::internal::CaptureStderr();
    g_routeChanges = 0;
    const std::string changed = commandOutput("timeout -k 1 10 jack_bufsize " + std::to_string(c.to) + " 2>&1");
    turnUntil(*device, [&] { return device->periodFrames() == c.to; });
    // Half a second of the unit's frames after the change, through the module.
    const UInt64 frames = device->framesRendered();
    const UInt64 cycles = g_cycles.load();
    turnUntil(*device, [&] { return device->framesRendered() >= frames + 22050; });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(device->periodFrames(), c.to) << changed << log;
    EXPECT_GE(device->framesRendered(), frames + 22050) << "the stream plays on\n" << log;
    EXPECT_GT(g_cycles.load(), cycles) << "through the module";
    EXPECT_EQ(g_routeChanges, 0) << "the device never went away\n" << log;
    std::chrono::steady_clock::time_point since;
    EXPECT_FALSE(device->silentSince(since)) << log;
    EXPECT_NE(log.find("LiveDevice: JACK's period is now " + std::to_string(c.to) + " frames"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("no audio device"), std::string::npos) << log;
    stopModule();
}

INSTANTIATE_TEST_SUITE_P(LiveDevice, LiveDevicePeriodChange,
                         testing::Values(PeriodChange{44100, 120, 256}, PeriodChange{44100, 256, 120},
                                         PeriodChange{48000, 128, 64}, PeriodChange{48000, 256, 1024},
                                         PeriodChange{48000, 128, 4096}),
                         periodChangeName);

namespace {
// jackd on the dummy driver with no ports of its own: a server that answers with no device yet.
class PortlessServer {
public:
    explicit PortlessServer(std::string name) : m_name(std::move(name)) {}
    ~PortlessServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool start()
    {
        m_pid = fork();
        if (m_pid == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("jackd", "jackd", "-n", m_name.c_str(), "--no-realtime", "-d", "dummy", "-r", "44100", "-p", "120",
                   "-C", "0", "-P", "0", (char*)nullptr);
            _exit(127);
        }
        return m_pid > 0 &&
               std::system(("timeout -k 1 40 jack_wait -s '" + m_name + "' -w -t 30 >/dev/null 2>&1").c_str()) == 0;
    }

private:
    std::string m_name;
    pid_t m_pid = -1;
};

// A sound card whose playback ports come once the device's first look has begun (its client,
// one of tonkel's, came), as a server's driver's ports come a moment after the server takes
// clients.
class LateCard {
public:
    LateCard()
    {
        m_client = jack_client_open("latecard", JackNoStartServer, nullptr);
        if (!m_client) return;
        jack_set_client_registration_callback(
            m_client,
            [](const char* name, int registered, void* self) {
                if (registered && std::string(name).rfind("tonkel", 0) == 0)
                    static_cast<LateCard*>(self)->m_probed.store(true);
            },
            this);
        jack_activate(m_client);
        m_thread = std::thread([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!m_probed.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (const char* port : {"playback_1", "playback_2"})
                jack_port_register(m_client, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | JackPortIsPhysical, 0);
            m_ported.store(true);
        });
    }
    ~LateCard()
    {
        if (m_thread.joinable()) m_thread.join();
        if (m_client) jack_client_close(m_client);
    }
    bool ready() const { return m_client != nullptr; }
    bool probedBeforePorts() const { return m_probed.load(); }

private:
    jack_client_t* m_client = nullptr;
    std::atomic<bool> m_probed{false}, m_ported{false};
    std::thread m_thread;
};
}  // namespace

// A server that answers before its device is there: the device's first look waits for it rather
// than saying there is none.
TEST(LiveDevice, TheFirstLookGivesAServerThatJustStartedAMomentForItsDevice)
{
    const std::string name = jack_test::privateServerName();
    PortlessServer server(name);
    REQUIRE_STARTED(server);
    UseServer use(name);
    LateCard card;
    ASSERT_TRUE(card.ready());
    LiveDevice device(std::nullopt, jackOnly());
    std::string error;
    EXPECT_TRUE(device.ready(error)) << error;
    EXPECT_TRUE(card.probedBeforePorts()) << "the card was there before the first look";
    EXPECT_EQ(device.routeName(), "latecard");
}
