// The voice as MPE: the bytes MpeVoice makes, and the same through a real JACK MIDI port read
// by a client of the test's own on the dummy server.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

// What one stream of messages says the note plays: its pitch from note and bend.
struct Listener {
    int note = -1, channel = -1, bend = 8192, timbre = -1;
    int noteOns = 0, noteOffs = 0;
    void take(const MidiBytes& m)
    {
        const int kind = m[0] & 0xF0, ch = m[0] & 0x0F;
        if (kind == 0x90 && m[2] > 0) note = m[1], channel = ch, ++noteOns;
        if (kind == 0x80 || (kind == 0x90 && m[2] == 0)) {
            EXPECT_EQ(ch, channel);
            EXPECT_EQ(m[1], note);
            note = -1, ++noteOffs;
        }
        if (kind == 0xE0) bend = m[1] | (m[2] << 7);
        if (kind == 0xB0 && m[1] == 74) timbre = m[2];
    }
    double hz() const { return mpe::frequencyOf(note, bend); }
};

TEST(MpeVoice, AnnouncesTheZoneAndTheBendRange)
{
    const std::vector<MidiBytes> expected{
        // The MPE configuration message: RPN 6 on the manager channel, 15 members.
        {0xB0, 101, 0}, {0xB0, 100, 6}, {0xB0, 6, 15}, {0xB0, 101, 127}, {0xB0, 100, 127},
        // Pitch bend sensitivity, 48 semitones, on the first member.
        {0xB1, 101, 0}, {0xB1, 100, 0}, {0xB1, 6, 48}, {0xB1, 38, 0}, {0xB1, 101, 127}, {0xB1, 100, 127}};
    EXPECT_EQ(MpeVoice::configuration(), expected);
}

TEST(MpeVoice, ANoteStartsWhereTheCarrierIs)
{
    MpeVoice v;
    const auto first = v.update(voice(440 * std::exp2(0.3 / 12), 5));
    // Bend and timbre first, then the nearest note, on the first member channel.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0][0], 0xE1);
    EXPECT_EQ(first[1], (MidiBytes{0xB1, 74, 64}));
    EXPECT_EQ(first[2], (MidiBytes{0x91, 69, mpe::kVelocity}));
    Listener l;
    for (const auto& m : first) l.take(m);
    EXPECT_LT(std::fabs(cents(l.hz(), 440 * std::exp2(0.3 / 12))), 1.0);
    // The same voice again: nothing to say.
    EXPECT_TRUE(v.update(voice(440 * std::exp2(0.3 / 12), 5)).empty());
}

// A glide over the whole reach, and beyond: every state's pitch within a cent, one note at a
// time, a new note (on the next member) only where the bend cannot reach.
TEST(MpeVoice, TheBendFollowsTheCarrierWithinACent)
{
    MpeVoice v;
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

// RtMidi hands JACK its messages through libjack's lock-free ring, whose ordering
// ThreadSanitizer cannot see in the uninstrumented library: every message is a reported race.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "libjack's ring is invisible to ThreadSanitizer"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

bool waitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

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

TEST_F(MpeOutputJack, APortOfItsOwnNamedTonkel)
{
    MidiReader reader;
    ASSERT_TRUE(reader.ready());
    MpeOutput out;
    std::string error;
    ASSERT_TRUE(out.open(std::nullopt, error)) << error;
    const std::string port = reader.findOutput("tonkel");
    ASSERT_FALSE(port.empty()) << "no MIDI output named tonkel";
    EXPECT_NE(port.find(":tonkel"), std::string::npos) << port;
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
