// MIDI in: a controller's messages through a real JACK MIDI port (another tonkel's MIDI out on the test's own server),
// taken on the main thread whole and in their order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jack_midi_test.h"
#include "jack_server.h"
#include "studio/midi_input.h"
#include "studio/mpe_output.h"

namespace {

using jack_test::waitFor;

class MidiInputJack : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_UNDER_TSAN();
        struct stat st{};
        if (::stat("/dev/snd/seq", &st) == 0)
            GTEST_SKIP() << "this machine has the ALSA sequencer, which the input takes first";
        if (!m_server.start()) {
            if (std::getenv("CI")) FAIL() << "a JACK server of the test's own did not start";
            GTEST_SKIP() << "a JACK server of the test's own did not start (is jackd installed?)";
        }
        m_use.emplace(m_server.name());
    }

    jack_test::DummyServer m_server{jack_test::privateServerName(), 44100, 4096};
    std::optional<jack_test::UseServer> m_use;
};

TEST_F(MidiInputJack, TakesASendersMessagesWholeAndInOrderOnAPortOfItsOwn)
{
    MpeOutput sender;
    std::string error;
    ASSERT_TRUE(sender.open(std::nullopt, error)) << error;
    MidiInput in;
    ASSERT_FALSE(in.open(std::string("no-such-port"), error));
    EXPECT_NE(error.find("no MIDI output whose name holds 'no-such-port'"), std::string::npos) << error;
    ASSERT_TRUE(in.open(std::string("tonkel-midi:mpe"), error)) << error;  // connected from the sender by name
    EXPECT_EQ(in.description(), "JACK MIDI, from tonkel-midi:mpe");
    EXPECT_NE(m_server.ports().find("tonkel-midi-in:in"), std::string::npos) << m_server.ports();

    // The note as the sender starts it: its bend and timbre, then the note, on one channel,
    // after whatever setup the sender sends a receiver that connects.
    UIApplicationVoiceState voice;
    voice.carrier = 440, voice.index = 10, voice.hasGate = true, voice.sounding = true;
    sender.update(voice);
    std::vector<perf::Midi> got;
    auto noteOn = [&] {
        return std::find_if(got.begin(), got.end(), [](const perf::Midi& m) { return (m.status & 0xF0) == 0x90; });
    };
    ASSERT_TRUE(waitFor([&] {
        in.take(got);
        return noteOn() != got.end();
    })) << got.size();
    const auto on = noteOn();
    ASSERT_GE(on - got.begin(), 2);
    const int channel = on->status & 0x0F;
    EXPECT_EQ(*on, (perf::Midi{static_cast<std::uint8_t>(0x90 | channel), 69, 100}));
    EXPECT_EQ(*(on - 1), (perf::Midi{static_cast<std::uint8_t>(0xB0 | channel), 74, 127}));
    EXPECT_EQ(*(on - 2), (perf::Midi{static_cast<std::uint8_t>(0xE0 | channel), 0x00, 0x40}));
    for (auto m = got.begin(); m != on - 2; ++m) EXPECT_EQ(m->status & 0xF0, 0xB0) << "only setup before the note";
    const std::size_t before = got.size();
    sender.release();
    ASSERT_TRUE(waitFor([&] {
        in.take(got);
        return got.size() > before;
    }));
    EXPECT_EQ(got.back().status, 0x80 | channel);
    EXPECT_EQ(got.back().data1, 69);
    EXPECT_EQ(in.dropped(), 0u);
}

}  // namespace
