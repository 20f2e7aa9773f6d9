// The recorder: what is played is on file as it is played, in whole lines; a hold on a control
// never keeps more than a moment of it back; a full disk stops the recording with a script
// that replays what was played until then; and a recording cut short by a kill is found by
// the next one, with how to keep it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "performance/performance_recorder.h"
#include "performance/performance_script.h"

namespace {

namespace fs = std::filesystem;
using Alternative = PerformanceRecorder::Alternative;

class Folder {
public:
    Folder()
    {
        char pattern[] = "/tmp/tonkel-recorder-XXXXXX";
        if (mkdtemp(pattern)) m_path = pattern;
    }
    ~Folder()
    {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    std::string path(const std::string& name) const { return m_path + "/" + name; }
    // The hidden temporary files in it.
    std::vector<std::string> hidden() const
    {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(m_path))
            if (e.path().filename().string()[0] == '.') found.push_back(e.path().string());
        return found;
    }

private:
    std::string m_path;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lineOf(const PerformanceEvent& e) { return formatPerformanceEvent(e) + "\n"; }

PerformanceEvent accel(double t, double x = 0.1) { return {t, perf::Accel{x, 0.2, -0.97}}; }
PerformanceEvent touch(double t, perf::TouchAction a, double x = 100) { return {t, perf::Touch{a, 5, x, 392}}; }

// Parses `text` as a script, adding an end when it has none.
PerformanceParseResult replayable(std::string text, double end = 1e6)
{
    if (text.find(" end\n") == std::string::npos) text += std::to_string(end) + " end\n";
    return parsePerformanceScript(text, "R.tks");
}

TEST(PerformanceRecorder, EveryLineIsOnFileWholeAsSoonAsItIsPlayed)
{
    Folder dir;
    PerformanceRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.open(dir.path("mine.tks"), error)) << error;
    ASSERT_EQ(dir.hidden().size(), 1u);
    const std::string temporary = dir.hidden()[0];
    std::string expected = readFile(temporary);
    EXPECT_EQ(expected.rfind("# recorded by tonkel", 0), 0u) << "the opening comment is there at once";
    const PerformanceEvent events[] = {
        accel(0.02),
        touch(0.03, perf::TouchAction::Down),
        touch(0.04, perf::TouchAction::Move, 120),
        {0.05, perf::Route{"Wired Headphones"}},
        {0.06, perf::Slider{6.5}},
        touch(0.07, perf::TouchAction::Up, 120),
    };
    for (const PerformanceEvent& e : events) {
        recorder.record(e);
        expected += lineOf(e);
        const std::string onFile = readFile(temporary);
        EXPECT_EQ(onFile, expected) << "after " << formatPerformanceEvent(e);
    }
    // What a kill would leave replays once it has its end.
    auto r = replayable(readFile(temporary));
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.script.events.size(), std::size(events) + 1);
    ASSERT_TRUE(recorder.finish(0.1, error)) << error;
    EXPECT_EQ(readFile(dir.path("mine.tks")), expected + "0.1 end\n");
    EXPECT_TRUE(dir.hidden().empty());
}

// A finger held on a control keeps its lines back to choose raw or control lines, but never
// more than a second's worth nor more than kMaxHeldLines: past that the raw lines, which replay
// the same, go to the file, and the control lines are dropped until the finger lifts.
TEST(PerformanceRecorder, AHeldControlFingerKeepsNoMoreThanAMomentBack)
{
    struct Case {
        const char* name;
        int events;      // accel readings while the finger is held
        double step;     // seconds between them
        bool spilled;    // on file before the finger lifts
    };
    const Case cases[] = {
        {"a tap: held to choose", 10, 0.02, false},
        {"held for two seconds", 100, 0.02, true},
        {"a flood in one instant", 5000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir;
        PerformanceRecorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.open(dir.path("mine.tks"), error)) << error;
        const std::string temporary = dir.hidden().at(0);
        const std::size_t opening = readFile(temporary).size();
        recorder.hold();
        recorder.record(touch(1, perf::TouchAction::Down, 200), Alternative::Raw);
        for (int i = 1; i <= c.events; ++i) {
            const double t = 1 + c.step * i;
            recorder.record(accel(t, i * 1e-4));
            recorder.record(touch(t, perf::TouchAction::Move, 200 + i * 0.01), Alternative::Raw);
            recorder.record({t, perf::Slider{i * 1e-3}}, Alternative::Control);
        }
        const std::string before = readFile(temporary);
        if (c.spilled) {
            // At most a second's worth, or kMaxHeldLines lines, is not on file yet.
            const std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
            const std::size_t played = 1 + 2 * static_cast<std::size_t>(c.events);  // without the control lines
            EXPECT_GE(lines + PerformanceRecorder::kMaxHeldLines, played + 1);
            EXPECT_NE(before.find(" touch down 5 200 392\n"), std::string::npos) << "the raw lines, from the down";
            EXPECT_EQ(before.find(" slider "), std::string::npos) << "control lines are not raw ones";
        } else {
            EXPECT_EQ(before.size(), opening) << "a short hold waits for the lift";
        }
        const double lift = 1 + c.step * c.events + 0.01;
        recorder.record(touch(lift, perf::TouchAction::Up, 210), Alternative::Raw);
        recorder.release(false);
        recorder.record(accel(lift + 0.5));
        ASSERT_TRUE(recorder.finish(lift + 1, error)) << error;
        const std::string script = readFile(dir.path("mine.tks"));
        auto r = parsePerformanceScript(script, "mine.tks");
        ASSERT_TRUE(r.ok()) << r.error;
        // Every reading, in order, once; and either alternative whole, never both.
        std::size_t readings = 0, touches = 0, sliders = 0;
        double last = 0;
        for (const auto& line : r.script.events) {
            EXPECT_GE(line.event.time, last);
            last = line.event.time;
            readings += std::holds_alternative<perf::Accel>(line.event.action);
            touches += std::holds_alternative<perf::Touch>(line.event.action);
            sliders += std::holds_alternative<perf::Slider>(line.event.action);
        }
        EXPECT_EQ(readings, static_cast<std::size_t>(c.events) + 1);
        if (c.spilled) {
            EXPECT_EQ(touches, static_cast<std::size_t>(c.events) + 2);
            EXPECT_EQ(sliders, 0u);
        } else {
            EXPECT_EQ(touches, 0u);
            EXPECT_EQ(sliders, static_cast<std::size_t>(c.events));
        }
    }
}

TEST(PerformanceRecorder, AHoldIsWrittenOutOnceASecondHasPassedEvenWithNothingElsePlayed)
{
    Folder dir;
    PerformanceRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.open(dir.path("mine.tks"), error)) << error;
    const std::string temporary = dir.hidden().at(0);
    recorder.hold();
    recorder.record(touch(2, perf::TouchAction::Down, 200), Alternative::Raw);
    recorder.record({2, perf::Slider{4}}, Alternative::Control);
    recorder.tick(2.5);
    EXPECT_EQ(readFile(temporary).find(" touch "), std::string::npos) << "half a second: still held";
    recorder.tick(3.0);
    EXPECT_NE(readFile(temporary).find("2 touch down 5 200 392\n"), std::string::npos);
    recorder.record(touch(3.2, perf::TouchAction::Up, 200), Alternative::Raw);
    EXPECT_NE(readFile(temporary).find("3.2 touch up 5 200 392\n"), std::string::npos) << "and what follows at once";
    recorder.release(false);
    ASSERT_TRUE(recorder.finish(4, error)) << error;
    EXPECT_EQ(readFile(dir.path("mine.tks")).find(" slider "), std::string::npos);
}

// A file system that takes `room` bytes of the file and no more, as a full disk does: a write
// past it puts what fits and fails with ENOSPC.
class FullDisk final : public PerformanceRecorder::Writer {
public:
    FullDisk(int fd, std::uint64_t room, int* failures) : m_file(PerformanceRecorder::fileWriter(fd)), m_room(room), m_failures(failures) {}
    bool writeAt(std::uint64_t offset, std::string_view data) override
    {
        if (offset + data.size() <= m_room) return m_file->writeAt(offset, data);
        if (offset < m_room) m_file->writeAt(offset, data.substr(0, static_cast<std::size_t>(m_room - offset)));
        ++*m_failures;
        errno = ENOSPC;
        return false;
    }
    bool cut(std::uint64_t size) override { return m_file->cut(size); }

private:
    std::unique_ptr<PerformanceRecorder::Writer> m_file;
    std::uint64_t m_room;
    int* m_failures;
};

TEST(PerformanceRecorder, AFullDiskStopsTheRecordingSaysSoAtOnceAndKeepsAScriptOfWhatWasPlayed)
{
    // The lines the session plays, one reading every 20 ms, then the end at 2 s.
    std::vector<PerformanceEvent> session;
    for (int i = 0; i < 100; ++i) session.push_back(accel(0.02 * i, i * 1e-3));
    std::string full = "# recorded by tonkel; replay: tonkel --script THIS --out OUT.wav\n";
    std::vector<std::size_t> lineEnds;
    for (const auto& e : session) {
        full += lineOf(e);
        lineEnds.push_back(full.size());
    }
    struct Case {
        const char* name;
        std::uint64_t room;
        bool duringPlay;  // else at the end line
    };
    const Case cases[] = {
        {"inside a line", lineEnds[40] + 7, true},
        {"at a line's end, no room for the end: lines make way", lineEnds[40], true},
        {"only the end does not fit", full.size() + 3, false},
        {"not even the opening comment's room for the end", 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir;
        const std::string target = dir.path("mine.tks");
        int failures = 0;
        std::vector<std::string> told;
        PerformanceRecorder recorder;
        recorder.setFailureHandler([&](const std::string& m) { told.push_back(m); });
        std::string error;
        const bool opened = recorder.open(target, error, {}, [&](int fd) {
            return std::make_unique<FullDisk>(fd, c.room, &failures);
        });
        if (c.room < 64) {
            // Not even the opening comment: refused before anything is played.
            EXPECT_FALSE(opened);
            EXPECT_EQ(error, "cannot write '" + target + "': No space left on device");
            EXPECT_FALSE(fs::exists(target));
            EXPECT_TRUE(dir.hidden().empty());
            continue;
        }
        ASSERT_TRUE(opened) << error;
        std::size_t toldAt = session.size();
        for (std::size_t i = 0; i < session.size(); ++i) {
            recorder.record(session[i]);
            if (!told.empty() && toldAt == session.size()) toldAt = i;
        }
        EXPECT_EQ(told.size(), c.duringPlay ? 1u : 0u) << "said when it happens, once";
        const int failedWrites = failures;
        EXPECT_LE(failedWrites, 3) << "nothing more is tried once it stopped";
        EXPECT_FALSE(recorder.finish(2, error));
        EXPECT_EQ(told.size(), c.duringPlay ? 1u : 0u) << "at the end, finish says it";
        const std::string head = "cannot write '" + target + "': No space left on device";
        if (!told.empty()) {
            EXPECT_EQ(told[0].rfind(head + "; the recording stops at ", 0), 0u) << told[0];
            EXPECT_NE(told[0].find("playing goes on"), std::string::npos) << told[0];
        }
        EXPECT_EQ(error.rfind(head + "; '" + target + "' holds what was played until ", 0), 0u) << error;
        if (c.duringPlay) {
            EXPECT_LT(toldAt, 50u) << "told as the line failed";
        }
        // The target is a script, whole lines of the session and its end.
        ASSERT_TRUE(fs::exists(target));
        EXPECT_TRUE(dir.hidden().empty());
        const std::string kept = readFile(target);
        EXPECT_LE(kept.size(), c.room);
        auto r = parsePerformanceScript(kept, "mine.tks");
        ASSERT_TRUE(r.ok()) << r.error << "\n" << kept;
        const std::size_t lines = r.script.events.size() - 1;
        EXPECT_GE(lines, 30u);
        EXPECT_EQ(kept.substr(0, kept.rfind('\n', kept.size() - 2) + 1), full.substr(0, lineEnds[lines - 1]));
    }
}

// The same through a real file under a file size limit (SIGXFSZ ignored, as the program does).
TEST(PerformanceRecorder, AFileSizeLimitKeepsTheRecordingAsFarAsItGot)
{
    Folder dir;
    const std::string target = dir.path("mine.tks");
    constexpr rlim_t kLimit = 2000;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        PerformanceRecorder recorder;
        std::string error;
        if (!recorder.open(target, error)) _exit(10);
        for (int i = 0; i < 1000; ++i) recorder.record(accel(0.02 * i, i * 1e-3));
        _exit(recorder.finish(20, error) ? 11 : error.find("File too large") != std::string::npos ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: not opened, 11: it all fitted, 12: another failure";
    ASSERT_TRUE(fs::exists(target)) << "what was written is kept";
    const std::string kept = readFile(target);
    EXPECT_LE(kept.size(), kLimit);
    EXPECT_GT(kept.size(), kLimit - 100);
    auto r = parsePerformanceScript(kept, "mine.tks");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_GT(r.script.events.size(), 40u);
    EXPECT_TRUE(dir.hidden().empty());
}

// A hidden file a killed run left is found by the next recording to the same target, with a
// command that keeps it; one that a running recording holds is not.
TEST(PerformanceRecorder, ARecordingCutShortIsFoundWithHowToKeepIt)
{
    Folder dir;
    const std::string target = dir.path("mine.tks");
    const std::string header = "# recorded by tonkel; replay: tonkel --script THIS --out OUT.wav\n";
    struct Left {
        const char* name;
        std::string text;
        const char* lastTime;
    };
    const Left left[] = {
        {".mine.tks.AAAAAA", header + "0.5 accel 0 0 -1\n1.25 touch down 1 20 30\n", "1.25"},
        {".mine.tks.BBBBBB", header + "0.5 accel 0 0 -1\n2.5 touch move 1 20 30\n3 touch mo", "2.5"},  // cut mid-line
        {".mine.tks.CCCCCC", header, "0"},
        {".mine.tks.DDDDDD", header + "0.5 accel 0 0 -1\n4.5 end\n", "4.5"},  // stopped on a full disk, then killed
    };
    for (const Left& l : left) std::ofstream(dir.path(l.name), std::ios::binary) << l.text;
    // Not ours: another name, another target's, not six characters.
    for (const char* other : {".other.tks.EEEEEE", ".mine.tks.FFFFF", ".mine.tks.GGGGGG.x", "mine.tks.HHHHHH"})
        std::ofstream(dir.path(other)) << "0 end\n";
    // A recording that is running.
    PerformanceRecorder running;
    std::string error;
    ASSERT_TRUE(running.open(target, error)) << error;

    const auto notes = PerformanceRecorder::cutShortRecordings(target);
    ASSERT_EQ(notes.size(), std::size(left)) << (notes.empty() ? "" : notes[0]);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        SCOPED_TRACE(notes[i]);
        const std::string file = dir.path(left[i].name);
        EXPECT_EQ(notes[i].rfind("recording: '" + file + "' is a recording that was cut short", 0), 0u);
        EXPECT_NE(notes[i].find(std::string(left[i].lastTime) + " s long"), std::string::npos);
        // Its advice, run, gives a script that replays the whole lines.
        const std::string command = notes[i].substr(notes[i].find("to keep it: ") + 12);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string kept = dir.path(std::string("mine-") + std::string(6, left[i].name[10]) + ".tks");
        auto r = parsePerformanceScript(readFile(kept), "kept.tks");
        EXPECT_TRUE(r.ok()) << r.error << "\n" << readFile(kept);
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_TRUE(PerformanceRecorder::cutShortRecordings(target).empty()) << "all kept";
    EXPECT_TRUE(running.finish(1, error)) << error;
}

}  // namespace
