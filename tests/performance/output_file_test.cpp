// Where a render's bytes go: the sound file's header (WAV, or RF64 past WAV's sizes) and the
// replacing file's choice between a temporary file, a file behind a link, and writing straight.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "performance/replacing_file.h"
#include "devices/sound_file_sink.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Folder {
public:
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "tonkel-output-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~Folder() { fs::remove_all(m_path); }
    std::string path(const std::string& name) const { return m_path + "/" + name; }
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(m_path)) found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    std::string m_path;
};

// Frame i holds i / 2^24 on the left and -i / 2^24 on the right: exact in float.
void ramp(std::vector<SInt32>& left, std::vector<SInt32>& right, UInt32 frames)
{
    left.resize(frames);
    right.resize(frames);
    for (UInt32 i = 0; i < frames; i++) {
        left[i] = static_cast<SInt32>(i);
        right[i] = -static_cast<SInt32>(i);
    }
}

bool writeRamp(SoundFileSink& sink, UInt32 frames)
{
    std::vector<SInt32> l, r;
    ramp(l, r, frames);
    return sink.write(l.data(), r.data(), frames) && sink.finish();
}

struct ReadBack {
    int format = 0;
    sf_count_t frames = 0;
    std::vector<float> samples;
};

ReadBack readBack(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ReadBack r;
    if (!f) return r;
    r.format = info.format;
    r.frames = info.frames;
    r.samples.resize(static_cast<std::size_t>(info.frames) * 2);
    EXPECT_EQ(sf_readf_float(f, r.samples.data(), info.frames), info.frames);
    sf_close(f);
    return r;
}

void expectRamp(const ReadBack& r, UInt32 frames)
{
    ASSERT_EQ(r.frames, frames);
    for (UInt32 i = 0; i < frames; i++) {
        ASSERT_EQ(r.samples[2 * i], static_cast<float>(i) / 16777216.0f) << i;
        ASSERT_EQ(r.samples[2 * i + 1], -static_cast<float>(i) / 16777216.0f) << i;
    }
}

}  // namespace

TEST(SoundFileSink, AWavIsByteForByteWhatLibsndfileWrites)
{
    Folder dir;
    constexpr UInt32 kFrames = 1000;
    std::vector<SInt32> l, r;
    ramp(l, r, kFrames);
    std::vector<float> interleaved;
    for (UInt32 i = 0; i < kFrames; i++) {
        interleaved.push_back(static_cast<float>(l[i]) / 16777216.0f);
        interleaved.push_back(static_cast<float>(r[i]) / 16777216.0f);
    }
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(dir.path("libsndfile.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_writef_float(f, interleaved.data(), kFrames);
    sf_close(f);

    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "length known" : "length completed at finish");
        std::string error;
        const int fd = open(dir.path("ours.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        SoundFileSink::Options options;
        if (known) options.frames = kFrames;
        auto sink = SoundFileSink::create(fd, options, error);
        ASSERT_TRUE(writeRamp(*sink, kFrames)) << sink->error();
        EXPECT_FALSE(sink->isRf64());
        EXPECT_EQ(slurp(dir.path("ours.wav")), slurp(dir.path("libsndfile.wav")));
    }
}

TEST(SoundFileSink, PastTheWavLimitItWritesRf64AndEveryFrameReadsBack)
{
    Folder dir;
    constexpr UInt32 kFrames = 5000;
    // The switch lies where the data stops fitting: exactly at the limit is still WAV.
    struct Case {
        std::uint64_t limit;
        bool rf64;
    };
    for (const Case c : {Case{kFrames * 8ull, false}, Case{kFrames * 8ull - 8, true}, Case{0, true}}) {
        SCOPED_TRACE(c.limit);
        std::string error;
        const std::string path = dir.path("out.wav");
        SoundFileSink::Options options;
        options.frames = kFrames;
        options.wavDataLimit = c.limit;
        auto sink = SoundFileSink::create(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), options, error);
        ASSERT_TRUE(writeRamp(*sink, kFrames)) << sink->error();
        EXPECT_EQ(sink->isRf64(), c.rf64);
        const ReadBack back = readBack(path);
        EXPECT_EQ(back.format, (c.rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT);
        expectRamp(back, kFrames);
        const std::string bytes = slurp(path);
        EXPECT_EQ(bytes.substr(0, 4), c.rf64 ? "RF64" : "RIFF");
        if (c.rf64) {
            // ds64 holds the true sizes: the whole file less 8, the data, the frames.
            std::uint64_t riff = 0, data = 0, frames = 0;
            std::memcpy(&riff, bytes.data() + 20, 8);
            std::memcpy(&data, bytes.data() + 28, 8);
            std::memcpy(&frames, bytes.data() + 36, 8);
            EXPECT_EQ(riff, bytes.size() - 8);
            EXPECT_EQ(data, kFrames * 8ull);
            EXPECT_EQ(frames, kFrames);
        }
    }
}

TEST(SoundFileSink, AKnownLengthGoesDownAPipeWithTheTrueSizes)
{
    Folder dir;
    constexpr UInt32 kFrames = 3000;
    for (const bool rf64 : {false, true}) {
        SCOPED_TRACE(rf64 ? "RF64" : "WAV");
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::string piped;
        std::thread reader([&] {
            char buffer[4096];
            ssize_t n;
            while ((n = read(ends[0], buffer, sizeof buffer)) > 0) piped.append(buffer, static_cast<std::size_t>(n));
            close(ends[0]);
        });
        std::string error;
        SoundFileSink::Options options;
        options.frames = kFrames;
        if (rf64) options.wavDataLimit = 0;
        auto sink = SoundFileSink::create(ends[1], options, error);
        EXPECT_TRUE(writeRamp(*sink, kFrames)) << sink->error();
        reader.join();
        std::ofstream(dir.path("piped.wav"), std::ios::binary) << piped;
        expectRamp(readBack(dir.path("piped.wav")), kFrames);
    }
}

TEST(SoundFileSink, AFullDeviceIsReportedAndAShortOutputOnAPipeToo)
{
    std::string error;
    SoundFileSink::Options options;
    options.frames = 100;
    auto full = SoundFileSink::create(open("/dev/full", O_WRONLY), options, error);
    EXPECT_FALSE(writeRamp(*full, 100));
    EXPECT_EQ(full->error(), std::strerror(ENOSPC));

    // Fewer frames than announced cannot be put right on a pipe.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread reader([&] {
        char buffer[4096];
        while (read(ends[0], buffer, sizeof buffer) > 0) {
        }
        close(ends[0]);
    });
    options.frames = 200;
    auto shortOne = SoundFileSink::create(ends[1], options, error);
    EXPECT_FALSE(writeRamp(*shortOne, 100));
    EXPECT_NE(shortOne->error().find("100 of 200 frames"), std::string::npos) << shortOne->error();
    reader.join();
}

TEST(ReplacingFile, ALinkIsFollowedAndTheFileItNamesReplaced)
{
    Folder dir;
    std::ofstream(dir.path("real.wav")) << "old";
    fs::create_directory(dir.path("sub"));
    fs::create_symlink("../real.wav", dir.path("sub/link.wav"));
    fs::create_symlink("sub/link.wav", dir.path("chain.wav"));
    ReplacingFile file;
    std::string error;
    ASSERT_TRUE(file.create(dir.path("chain.wav"), error)) << error;
    EXPECT_FALSE(file.isDirect());
    EXPECT_TRUE(fs::equivalent(fs::path(file.temporaryPath()).parent_path(), dir.path("")));
    ASSERT_EQ(write(file.fd(), "new", 3), 3);
    ASSERT_TRUE(file.commit(error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir.path("chain.wav")));
    EXPECT_TRUE(fs::is_symlink(dir.path("sub/link.wav")));
    EXPECT_EQ(slurp(dir.path("real.wav")), "new");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"chain.wav", "real.wav", "sub"}));

    // A dangling link gets the file it names; a loop is refused.
    fs::create_symlink("made.wav", dir.path("dangling.wav"));
    ASSERT_TRUE(file.create(dir.path("dangling.wav"), error)) << error;
    ASSERT_TRUE(file.commit(error)) << error;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path("made.wav"))));
    fs::create_symlink("loop.wav", dir.path("loop.wav"));
    EXPECT_FALSE(file.create(dir.path("loop.wav"), error));
    EXPECT_NE(error.find("'" + dir.path("loop.wav") + "'"), std::string::npos) << error;
}

// The temporary file is made known as it comes to exist, every signal held meanwhile, so that
// a handler that removes it can never find it unknown; a target written straight has none.
TEST(ReplacingFile, TheTemporaryFileIsRegisteredWithSignalsHeldAsItIsMade)
{
    Folder dir;
    ReplacingFile file;
    std::string error;
    std::vector<std::string> registered;
    bool held = false, existed = false;
    const auto note = [&](const std::string& path) {
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        held = sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGTERM) == 1 && sigismember(&now, SIGHUP) == 1;
        existed = fs::exists(path);
        registered.push_back(path);
    };
    ASSERT_TRUE(file.create(dir.path("out.wav"), error, note)) << error;
    EXPECT_EQ(registered, std::vector<std::string>{file.temporaryPath()});
    EXPECT_TRUE(held);
    EXPECT_TRUE(existed);
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGINT), 0) << "held no longer than the making";
    file.discard();

    registered.clear();
    ASSERT_TRUE(file.create("/dev/null", error, note)) << error;
    EXPECT_TRUE(registered.empty());
}

// Two targets are one when writing both would spoil one: the same name in the same folder
// however it is spelt (a link, a folder by another path, a file yet to come), or a file
// written straight that is the one the other replaces. Two names of the null device are not.
TEST(ReplacingFile, TwoTargetsAreOneWhenTheyLeadToOneFile)
{
    Folder dir;
    fs::create_directory(dir.path("sub"));
    fs::create_symlink("out.wav", dir.path("dangling.png"));
    fs::create_symlink("sub", dir.path("alias"));
    std::ofstream(dir.path("there.wav")) << "old";
    fs::create_hard_link(dir.path("there.wav"), dir.path("hard.png"));
    const auto same = [](const std::string& a, const std::string& b) {
        ReplacingFile::Destination da, db;
        std::string error;
        EXPECT_TRUE(ReplacingFile::resolve(a, da, error)) << error;
        EXPECT_TRUE(ReplacingFile::resolve(b, db, error)) << error;
        return ReplacingFile::sameTarget(da, db);
    };
    EXPECT_TRUE(same(dir.path("out.wav"), dir.path("dangling.png")));
    EXPECT_TRUE(same(dir.path("sub/x.wav"), dir.path("alias/x.wav")));
    EXPECT_TRUE(same(dir.path("sub/x.wav"), dir.path("sub/../sub/x.wav")));
    EXPECT_TRUE(same(dir.path("there.wav"), dir.path("hard.png")));
    EXPECT_FALSE(same(dir.path("out.wav"), dir.path("out.png")));
    EXPECT_FALSE(same(dir.path("sub/out.wav"), dir.path("out.wav")));
    EXPECT_FALSE(same("/dev/null", "/dev/null"));

    ReplacingFile::Destination d;
    std::string error;
    EXPECT_FALSE(ReplacingFile::resolve(dir.path("sub"), d, error));
    EXPECT_NE(error.find("it is a folder"), std::string::npos) << error;
    EXPECT_FALSE(ReplacingFile::resolve(dir.path("nowhere/x.png"), d, error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_TRUE(ReplacingFile::check(dir.path("sub/new.png"), error)) << error;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"alias", "dangling.png", "hard.png", "sub", "there.wav"}));
}

TEST(ReplacingFile, SpecialFilesAreWrittenStraightAndStayWhatTheyAre)
{
    Folder dir;
    ReplacingFile file;
    std::string error;
    ASSERT_TRUE(file.create("/dev/null", error)) << error;
    EXPECT_TRUE(file.isDirect());
    EXPECT_TRUE(file.temporaryPath().empty());
    ASSERT_TRUE(file.commit(error)) << error;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = slurp(fifo); });
    ASSERT_TRUE(file.create(fifo, error)) << error;
    EXPECT_TRUE(file.isDirect());
    ASSERT_EQ(write(file.fd(), "sound", 5), 5);
    ASSERT_TRUE(file.commit(error)) << error;
    reader.join();
    EXPECT_EQ(got, "sound");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"fifo"});

    ASSERT_TRUE(file.create("-", error)) << error;
    EXPECT_TRUE(file.isDirect());
    EXPECT_EQ(file.describe(), "standard output");
    EXPECT_NE(file.fd(), STDOUT_FILENO);
    file.discard();
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);  // its own copy went, standard output stays
}
