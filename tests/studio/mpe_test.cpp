// The voice as MPE: the bytes MpeVoice makes, and the same through a real JACK MIDI port read
// by a client of the test's own on the dummy server.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "jack_midi_test.h"
#include "jack_server.h"
#include "studio/mpe_output.h"

namespace {

UIApplicationVoiceState voice(double carrier, double index = 1, bool sounding = true)
{
    UIApplicationVoiceState v;
    v.carrier = carrier, v.modulator = carrier * 2, v.index = index, v.sounding = sounding;
    v.hasGate = true;
    return v;
}

double cents(double a, double b) { return 1200 * std::log2(a / b); }

// What one stream of messages says the note plays, as a receiver that knows no zone hears it:
// each channel's own bend and bend range (RPN 0; 2 semitones until it is told), the note's pitch
// from its channel's.
struct Listener {
    int note = -1, channel = -1, timbre = -1;
    int noteOns = 0, noteOffs = 0;
    int bends[16], ranges[16], rpnMsb[16], rpnLsb[16];
    Listener()
    {
        for (int c = 0; c < 16; ++c) bends[c] = 8192, ranges[c] = 2, rpnMsb[c] = rpnLsb[c] = 127;
    }
    void take(const MidiBytes& m)
    {
        const int kind = m[0] & 0xF0, ch = m[0] & 0x0F;
        if (kind == 0x90 && m[2] > 0) note = m[1], channel = ch, ++noteOns;
        // (A note off for a note it never heard, as a receiver connected late gets, is nothing.)
        if ((kind == 0x80 || (kind == 0x90 && m[2] == 0)) && note >= 0) {
            EXPECT_EQ(ch, channel);
            EXPECT_EQ(m[1], note);
            note = -1, ++noteOffs;
        }
        if (kind == 0xE0) bends[ch] = m[1] | (m[2] << 7);
        if (kind == 0xB0 && m[1] == 74) timbre = m[2];
        if (kind == 0xB0 && m[1] == 101) rpnMsb[ch] = m[2];
        if (kind == 0xB0 && m[1] == 100) rpnLsb[ch] = m[2];
        if (kind == 0xB0 && m[1] == 6 && rpnMsb[ch] == 0 && rpnLsb[ch] == 0) ranges[ch] = m[2];
    }
    int bend() const { return channel >= 0 ? bends[channel] : 8192; }
    double hz() const { return channel >= 0 ? mpe::frequencyOf(note, bends[channel], ranges[channel]) : 0; }
};

// The zone as each setting has it: the MPE configuration message on the manager channel, then
// the bend range on every member.
TEST(MpeVoice, AnnouncesTheZoneAndTheBendRangeOnEveryMember)
{
    for (const MpeSettings& settings : {MpeSettings{}, MpeSettings{24, 15, true}, MpeSettings{12, 4, false}}) {
        SCOPED_TRACE(settings.bendRange);
        std::vector<MidiBytes> expected{{0xB0, 101, 0}, {0xB0, 100, 6}, {0xB0, 6, static_cast<std::uint8_t>(settings.members)},
                                        {0xB0, 101, 127}, {0xB0, 100, 127}};
        for (std::uint8_t c = 1; c <= settings.members; ++c)
            for (const MidiBytes& m : std::vector<MidiBytes>{{0, 101, 0}, {0, 100, 0}, {0, 6, static_cast<std::uint8_t>(settings.bendRange)},
                                                            {0, 38, 0}, {0, 101, 127}, {0, 100, 127}})
                expected.push_back({static_cast<std::uint8_t>(0xB0 | c), m[1], m[2]});
        EXPECT_EQ(MpeVoice::configuration(settings), expected);
    }
}

TEST(MpeVoice, ANoteStartsWhereTheCarrierIs)
{
    MpeVoice v;
    const auto first = v.update(voice(440 * std::exp2(0.3 / 12), 5));
    // The channel's bend range (its first note), then bend and timbre, then the nearest note,
    // on the first member channel.
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(first[2], (MidiBytes{0xB1, 6, 48}));
    EXPECT_EQ(first[6][0], 0xE1);
    EXPECT_EQ(first[7], (MidiBytes{0xB1, 74, 64}));
    EXPECT_EQ(first[8], (MidiBytes{0x91, 69, mpe::kVelocity}));
    Listener l;
    for (const auto& m : first) l.take(m);
    EXPECT_LT(std::fabs(cents(l.hz(), 440 * std::exp2(0.3 / 12))), 1.0);
    // The same voice again: nothing to say.
    EXPECT_TRUE(v.update(voice(440 * std::exp2(0.3 / 12), 5)).empty());
}

// A glide over the whole reach, and beyond, at each bend range: every state's pitch within a
// cent as a receiver that knows no zone hears it, one note at a time, a new note (on the next
// member) only where the bend cannot reach.
TEST(MpeVoice, TheBendFollowsTheCarrierWithinACent)
{
    for (const int range : {48, 24, 2, 96}) {
        SCOPED_TRACE(range);
        MpeVoice v(MpeSettings{range, 15, false});
        Listener l;
        int lastChannel = -1, changes = 0;
        for (double hz = 30; hz < 12000; hz *= 1.0037) {
            for (const auto& m : v.update(voice(hz))) l.take(m);
            ASSERT_GE(l.note, 0);
            EXPECT_LT(std::fabs(cents(l.hz(), hz)), 1.0) << hz << " Hz";
            if (l.channel != lastChannel) {
                EXPECT_NE(l.channel, 0) << "the manager channel plays no note";
                // At every note change the new note is the nearest, its bend within a cent.
                EXPECT_EQ(l.note, static_cast<int>(std::lround(69 + 12 * std::log2(hz / 440)))) << hz;
                lastChannel = l.channel;
                ++changes;
            }
        }
        EXPECT_EQ(l.noteOns, changes);
        EXPECT_EQ(l.noteOffs, changes - 1);
        EXPECT_GE(changes, 2) << "30 Hz to 12 kHz is beyond one note's reach";
    }
}

// Notes one after another go round the zone's members, channel 10 left out where asked; each
// channel's first note is told its bend range, later ones are not.
TEST(MpeVoice, NotesGoRoundTheMembersEachFirstOneWithItsBendRange)
{
    struct Case {
        MpeSettings settings;
        std::vector<int> channels;  // 0-based, of the notes in turn
    };
    const Case cases[] = {
        {MpeSettings{}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2}},
        {MpeSettings{48, 15, true}, {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 1, 2}},
        {MpeSettings{24, 3, false}, {1, 2, 3, 1, 2, 3}},
        {MpeSettings{24, 9, true}, {1, 2, 3, 4, 5, 6, 7, 8, 1}},
        {MpeSettings{24, 1, true}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.settings.members << (c.settings.skipDrumChannel ? " skipping 10" : ""));
        MpeVoice v(c.settings);
        std::vector<bool> told(16, false);
        for (std::size_t i = 0; i < c.channels.size(); ++i) {
            const auto on = v.update(voice(300));
            ASSERT_FALSE(on.empty());
            EXPECT_EQ(on.back()[0] & 0x0F, c.channels[i]) << "note " << i;
            const bool hasRange = std::count(on.begin(), on.end(),
                                             MidiBytes{static_cast<std::uint8_t>(0xB0 | c.channels[i]), 6,
                                                       static_cast<std::uint8_t>(c.settings.bendRange)}) == 1;
            EXPECT_EQ(hasRange, !told[static_cast<std::size_t>(c.channels[i])]) << "note " << i;
            told[static_cast<std::size_t>(c.channels[i])] = true;
            v.update(voice(300, 1, false));
        }
    }
}

// sin(-x) = -sin(x): a negative carrier sounds at its magnitude, and so does the note.
TEST(MpeVoice, ANegativeCarrierPlaysItsMagnitude)
{
    MpeVoice v;
    Listener l;
    for (const auto& m : v.update(voice(110))) l.take(m);
    for (const double hz : {-50.0, -110.0, -260.0}) {
        for (const auto& m : v.update(voice(hz))) l.take(m);
        ASSERT_TRUE(v.sounding()) << hz;
        EXPECT_LT(std::fabs(cents(l.hz(), -hz)), 1.0) << hz;
    }
    EXPECT_EQ(l.noteOffs, 0) << "-50 Hz is within 48 semitones of 110 Hz";
}

// A receiver connected while the note sounds: the note ends, the zone goes out again, and the
// next state starts the note afresh, its channel told its range again.
TEST(MpeVoice, AReceiverThatConnectsGetsTheZoneAndANoteOfItsOwn)
{
    MpeVoice v;
    v.update(voice(440));
    const auto again = v.reconnected();
    const auto zone = MpeVoice::configuration();
    ASSERT_EQ(again.size(), zone.size() + 1);
    EXPECT_EQ(again.front(), (MidiBytes{0x81, 69, 64}));
    EXPECT_EQ(std::vector<MidiBytes>(again.begin() + 1, again.end()), zone);
    Listener late;  // hears only what comes from here on
    for (const auto& m : v.update(voice(500))) late.take(m);
    EXPECT_EQ(late.noteOns, 1);
    EXPECT_EQ(late.ranges[late.channel], 48);
    EXPECT_LT(std::fabs(cents(late.hz(), 500)), 1.0);
    // Nothing sounding: only the zone.
    MpeVoice quiet;
    EXPECT_EQ(quiet.reconnected(), zone);
}

TEST(MpeVoice, TimbreFollowsTheIndex)
{
    struct Case {
        double index;
        int cc;
    };
    for (const Case& c : {Case{0, 0}, Case{5, 64}, Case{10, 127}, Case{2.5, 32}, Case{-1, 0}, Case{40, 127}}) {
        MpeVoice v;
        Listener l;
        for (const auto& m : v.update(voice(220, c.index))) l.take(m);
        EXPECT_EQ(l.timbre, c.cc) << c.index;
    }
    MpeVoice v;
    Listener l;
    for (const auto& m : v.update(voice(220, 0))) l.take(m);
    const auto change = v.update(voice(220, 10));
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0], (MidiBytes{0xB1, 74, 127}));
}

TEST(MpeVoice, TheGateClosingEndsTheNote)
{
    MpeVoice v;
    Listener l;
    for (const auto& m : v.update(voice(330))) l.take(m);
    ASSERT_TRUE(v.sounding());
    for (const auto& m : v.update(voice(330, 1, false))) l.take(m);
    EXPECT_FALSE(v.sounding());
    EXPECT_EQ(l.noteOffs, 1);
    EXPECT_TRUE(v.update(voice(330, 1, false)).empty());
    // Opening again starts a new note on the next member.
    for (const auto& m : v.update(voice(330))) l.take(m);
    EXPECT_EQ(l.channel, 2);
    // No pitch (a carrier of 0 Hz) is no note either.
    for (const auto& m : v.update(voice(0))) l.take(m);
    EXPECT_FALSE(v.sounding());
    EXPECT_EQ(l.noteOffs, 2);
}

// ---- through JACK

// A JACK client with one MIDI input; its process callback copies every event into a ring.
class MidiReader {
public:
    MidiReader()
    {
        m_client = jack_client_open("mpe-reader", JackNoStartServer, nullptr);
        if (!m_client) return;
        m_port = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        m_ring = jack_ringbuffer_create(1 << 16);
        jack_set_process_callback(m_client, &MidiReader::process, this);
        jack_set_xrun_callback(m_client, &MidiReader::xrun, this);
        jack_activate(m_client);
    }
    ~MidiReader()
    {
        if (m_client) jack_client_close(m_client);
        if (m_ring) jack_ringbuffer_free(m_ring);
    }
    bool ready() const { return m_client && m_port; }
    // Periods the server's clients missed since the reader opened: JACK drops a late client's
    // events, so a message lost then is not the sender's.
    int xruns() const { return m_xruns.load(); }
    std::string portName() const { return jack_port_name(m_port); }
    bool connectFrom(const std::string& port) { return jack_connect(m_client, port.c_str(), portName().c_str()) == 0; }
    // The name of a MIDI output port whose name holds `part`, or empty.
    std::string findOutput(const std::string& part) const
    {
        std::string found;
        const char** ports = jack_get_ports(m_client, part.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        if (ports && ports[0]) found = ports[0];
        jack_free(ports);
        return found;
    }
    // Every message received so far (the main thread's side of the ring).
    void drain(std::vector<MidiBytes>& out)
    {
        unsigned char size = 0;
        while (jack_ringbuffer_read_space(m_ring) >= 1) {
            jack_ringbuffer_peek(m_ring, reinterpret_cast<char*>(&size), 1);
            if (jack_ringbuffer_read_space(m_ring) < 1u + size) break;
            jack_ringbuffer_read_advance(m_ring, 1);
            MidiBytes m(size);
            jack_ringbuffer_read(m_ring, reinterpret_cast<char*>(m.data()), size);
            out.push_back(m);
        }
    }

private:
    static int xrun(void* self)
    {
        static_cast<MidiReader*>(self)->m_xruns.fetch_add(1);
        return 0;
    }
    static int process(jack_nframes_t frames, void* self)
    {
        auto* r = static_cast<MidiReader*>(self);
        void* buffer = jack_port_get_buffer(r->m_port, frames);
        const jack_nframes_t n = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < n; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, buffer, i) != 0 || e.size > 255) continue;
            if (jack_ringbuffer_write_space(r->m_ring) < 1 + e.size) break;
            const auto size = static_cast<unsigned char>(e.size);
            jack_ringbuffer_write(r->m_ring, reinterpret_cast<const char*>(&size), 1);
            jack_ringbuffer_write(r->m_ring, reinterpret_cast<const char*>(e.buffer), e.size);
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    jack_ringbuffer_t* m_ring = nullptr;
    std::atomic<int> m_xruns{0};
};

using jack_test::waitFor;

// On a JACK server of the test's own with long periods: a client the loaded machine keeps
// from its period loses that period's events (JACK's doing, not the sender's), and at 120
// frames a busy machine makes one late every few seconds.
class MpeOutputJack : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_UNDER_TSAN();
        struct stat st{};
        if (::stat("/dev/snd/seq", &st) == 0)
            GTEST_SKIP() << "this machine has the ALSA sequencer, which the output takes first";
        if (!m_server.start()) {
            if (std::getenv("CI")) FAIL() << "a JACK server of the test's own did not start";
            GTEST_SKIP() << "a JACK server of the test's own did not start (is jackd installed?)";
        }
        if (const char* before = std::getenv("JACK_DEFAULT_SERVER")) m_before = before;
        setenv("JACK_DEFAULT_SERVER", m_server.name().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_before) setenv("JACK_DEFAULT_SERVER", m_before->c_str(), 1);
        else unsetenv("JACK_DEFAULT_SERVER");
    }

private:
    jack_test::DummyServer m_server{jack_test::privateServerName(), 44100, 4096};
    std::optional<std::string> m_before;
};

TEST_F(MpeOutputJack, ADawReadsTheNoteFromThePortNamedTonkel)
{
    MidiReader reader;
    ASSERT_TRUE(reader.ready());
    MpeOutput out;
    std::string error;
    ASSERT_TRUE(out.open(reader.portName(), error)) << error;  // connected to the reader by name
    EXPECT_NE(out.description().find("JACK"), std::string::npos) << out.description();
    std::vector<MidiBytes> got;
    const std::size_t announced = MpeVoice::configuration().size();
    ASSERT_TRUE(waitFor([&] { reader.drain(got); return got.size() >= announced; }))
        << got.size() << "; periods missed on the server: " << reader.xruns();
    EXPECT_EQ(std::vector<MidiBytes>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(announced)),
              MpeVoice::configuration());

    Listener l;
    for (const double hz : {261.63, 270.0, 300.5, 180.25}) {
        out.update(voice(hz, 4));
        // Each state arrives whole: wait until the note sounds at it.
        ASSERT_TRUE(waitFor([&] {
            std::vector<MidiBytes> more;
            reader.drain(more);
            for (const auto& m : more) l.take(m);
            return l.note >= 0 && std::fabs(cents(l.hz(), hz)) < 1.0;
        })) << hz << " Hz: the note plays " << l.hz() << "; periods missed on the server: " << reader.xruns();
        EXPECT_EQ(l.timbre, 51);
    }
    out.update(voice(180.25, 4, false));
    ASSERT_TRUE(waitFor([&] {
        std::vector<MidiBytes> more;
        reader.drain(more);
        for (const auto& m : more) l.take(m);
        return l.noteOffs == 1;
    })) << "periods missed on the server: " << reader.xruns();
    EXPECT_EQ(l.noteOns, 1);
}

// A port of its own client, tonkel-midi, so that the audio client keeps the name tonkel.
TEST_F(MpeOutputJack, APortOfItsOwnNamedTonkelMidi)
{
    MidiReader reader;
    ASSERT_TRUE(reader.ready());
    MpeOutput out;
    std::string error;
    ASSERT_TRUE(out.open(std::nullopt, error)) << error;
    EXPECT_NE(out.description().find("port tonkel-midi:mpe"), std::string::npos) << out.description();
    const std::string port = reader.findOutput("tonkel");
    EXPECT_EQ(port, "tonkel-midi:mpe");
    ASSERT_TRUE(reader.connectFrom(port));
    out.update(voice(440));
    Listener l;
    ASSERT_TRUE(waitFor([&] {
        std::vector<MidiBytes> more;
        reader.drain(more);
        for (const auto& m : more) l.take(m);
        return l.note == 69;
    })) << "periods missed on the server: " << reader.xruns();
}

// A receiver connected by someone else after the note began (jack_connect, a patchbay, a
// DAW's routing): it gets the zone, every member's bend range and a note of its own, and
// plays the carrier's pitch, although it heard nothing of what went before.
TEST_F(MpeOutputJack, AReceiverConnectedLateHearsTheZoneAndTheNote)
{
    MpeOutput out(MpeSettings{24, 15, true});
    std::string error;
    ASSERT_TRUE(out.open(std::nullopt, error)) << error;
    out.update(voice(440));
    out.update(voice(500));
    MidiReader reader;
    ASSERT_TRUE(reader.ready());
    ASSERT_TRUE(reader.connectFrom("tonkel-midi:mpe"));
    Listener l;
    std::vector<MidiBytes> got;
    ASSERT_TRUE(waitFor([&] {
        out.keepOpen();  // the host's loop, every turn
        std::vector<MidiBytes> more;
        reader.drain(more);
        for (const auto& m : more) l.take(m), got.push_back(m);
        return l.note >= 0;
    })) << "periods missed on the server: " << reader.xruns();
    const auto zone = MpeVoice::configuration(MpeSettings{24, 15, true});
    // The note it never heard ends first, for those that did.
    ASSERT_GE(got.size(), zone.size() + 1);
    EXPECT_EQ(got[0], (MidiBytes{0x81, 69, 64}));
    EXPECT_EQ(std::vector<MidiBytes>(got.begin() + 1, got.begin() + 1 + static_cast<std::ptrdiff_t>(zone.size())), zone);
    EXPECT_EQ(l.ranges[l.channel], 24);
    EXPECT_LT(std::fabs(cents(l.hz(), 500)), 1.0) << l.hz();
    EXPECT_EQ(l.noteOns, 1);
    // Connected once, told once: the next turns send only what changes.
    for (int i = 0; i < 3; ++i) out.keepOpen();
    out.update(voice(510));
    ASSERT_TRUE(waitFor([&] {
        std::vector<MidiBytes> more;
        reader.drain(more);
        for (const auto& m : more) l.take(m);
        return std::fabs(cents(l.hz(), 510)) < 1.0;
    }));
    EXPECT_EQ(l.noteOns, 1);
}

// JACK clients made while it lives talk to the server `name`; the one before comes back after.
using jack_test::UseServer;

// The host's loop: keepOpen at every turn, until `done` (20 s at most).
bool keepOpenUntil(MpeOutput& out, const std::function<bool()>& done)
{
    return waitFor([&] {
        out.keepOpen();
        return done();
    });
}

// The server stops (or is killed) under the port: the output says so, and at the end of the run
// it goes without touching the lost server's client (libjack crashes on it).
TEST(MpeOutputJackServer, APortWhoseServerWentAwayEndsQuietly)
{
    SKIP_UNDER_TSAN();
    struct stat st{};
    if (::stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "the ALSA sequencer is taken first here";
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        jack_test::DummyServer server(jack_test::privateServerName());
        if (!server.start()) {
            if (std::getenv("CI")) FAIL() << "a JACK server of the test's own did not start";
            GTEST_SKIP() << "a JACK server of the test's own did not start";
        }
        UseServer use(server.name());
        auto out = std::make_unique<MpeOutput>();
        std::string error;
        ASSERT_TRUE(out->open(std::nullopt, error)) << error;
        out->update(voice(440));
        if (killed) server.kill();
        else server.stop();
        ASSERT_TRUE(keepOpenUntil(*out, [&] { return out->lost(); })) << "the lost server is noticed";
        // A look for a server meanwhile, as the audio device makes every half second: libjack
        // then frees what it kept of the lost server's clients.
        jack_client_t* look = jack_client_open("look", JackNoStartServer, nullptr);
        EXPECT_EQ(look, nullptr);
        if (look) jack_client_close(look);
        out->update(voice(300));
        out.reset();  // the end of the run
    }
}

// The server comes back: so does the port, connected again to what it was connected to, and a
// receiver there gets the zone and the note afresh.
TEST(MpeOutputJackServer, ThePortComesBackWithTheServer)
{
    SKIP_UNDER_TSAN();
    struct stat st{};
    if (::stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "the ALSA sequencer is taken first here";
    // Long periods, as MpeOutputJack's: on a busy machine JACK drops the events of a client that
    // misses a short one.
    jack_test::DummyServer server(jack_test::privateServerName(), 44100, 4096);
    if (!server.start()) {
        if (std::getenv("CI")) FAIL() << "a JACK server of the test's own did not start";
        GTEST_SKIP() << "a JACK server of the test's own did not start";
    }
    UseServer use(server.name());
    MpeOutput out;
    std::string error;
    {
        MidiReader first;
        ASSERT_TRUE(first.ready());
        ASSERT_TRUE(out.open(std::string("mpe-reader:in"), error)) << error;
        out.update(voice(440));
        server.stop();
        ASSERT_TRUE(keepOpenUntil(out, [&] { return out.lost(); }));
    }
    ASSERT_TRUE(server.start());
    // The receiver is there before the port comes back, as a DAW would be.
    MidiReader reader;
    ASSERT_TRUE(reader.ready());
    ASSERT_TRUE(keepOpenUntil(out, [&] { return !out.lost(); })) << "the port comes back";
    out.update(voice(261.63));
    std::vector<MidiBytes> got;
    Listener l;
    ASSERT_TRUE(waitFor([&] {
        std::vector<MidiBytes> more;
        reader.drain(more);
        for (const auto& m : more) l.take(m), got.push_back(m);
        return l.note >= 0;
    })) << "a note reaches the receiver on the new server";
    const std::vector<MidiBytes> zone = MpeVoice::configuration();
    ASSERT_GE(got.size(), zone.size());
    EXPECT_EQ(std::vector<MidiBytes>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(zone.size())), zone)
        << "the zone first, again";
    EXPECT_EQ(l.noteOns, 1);
    EXPECT_EQ(l.note, 60);
}

TEST(MpeOutputAlsa, TheSequencer)
{
    struct stat st{};
    if (::stat("/dev/snd/seq", &st) != 0)
        GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq): the JACK tests cover the output";
    MpeOutput out;
    std::string error;
    ASSERT_TRUE(out.open(std::nullopt, error)) << error;
    EXPECT_NE(out.description().find("ALSA"), std::string::npos) << out.description();
}

// No server: said in tonkel's words, the cause rather than what followed from it (no port
// could be made).
TEST(MpeOutput, NoServerIsSaid)
{
    struct stat st{};
    if (::stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "the ALSA sequencer answers here";
    const char* before = std::getenv("JACK_DEFAULT_SERVER");
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("JACK_DEFAULT_SERVER", "tonkel-no-such-server", 1);
    MpeOutput out;
    std::string error;
    const bool opened = out.open(std::nullopt, error);
    if (kept) setenv("JACK_DEFAULT_SERVER", kept->c_str(), 1);
    else unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_FALSE(opened);
    EXPECT_NE(error.find("cannot open a MIDI port: JACK MIDI: no JACK server answers"), std::string::npos) << error;
    EXPECT_EQ(error.find("virtual port"), std::string::npos) << error;
}

}  // namespace
