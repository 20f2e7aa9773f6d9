// The system log and the main run loop.
#include <Foundation/Foundation.h>
#include <Foundation/NSLogText.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Checks the log by capturing standard error and taking it apart, and the main run loop by posting
// tasks from other threads. For the log, lines() cuts the captured text and parse() checks the
// prefix of a line, leaving the process id and message to compare. Run loop tests drain the loop
// first, because it is one object shared by the whole program. They join the posting thread before
// looking at the queue, so the results do not hang on timing.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Splits "YYYY-MM-DD HH:MM:SS.mmm tonkel[pid:tid] message"; false when the line has another form.
struct LogLine {
    long pid = -1;
    std::string message;
};

bool parse(const std::string& line, LogLine& out)
{
    // A pattern in which 'd' stands for a digit and everything else for itself. This works because
    // the fixed text has no 'd' of its own.
    const std::string stamp = "dddd-dd-dd dd:dd:dd.ddd tonkel[";
    if (line.size() < stamp.size()) return false;
    for (size_t i = 0; i < stamp.size(); ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (stamp[i] == 'd' ? !digit : line[i] != stamp[i]) return false;
    }
    // Both searches start after the stamp, since the time has colons too. Taking the first "] "
    // lets a message hold brackets of its own, and a colon found only in the message lies beyond
    // close and is refused.
    size_t colon = line.find(':', stamp.size());
    size_t close = line.find("] ", stamp.size());
    if (colon == std::string::npos || close == std::string::npos || colon > close) return false;
    std::string pid = line.substr(stamp.size(), colon - stamp.size());
    std::string tid = line.substr(colon + 1, close - colon - 1);
    // The empty checks are needed: find_first_not_of finds nothing wrong in an empty string, and
    // std::stol would then throw. Since out is written only after this, a failed parse leaves it
    // unchanged.
    if (pid.empty() || tid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
        tid.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out.pid = std::stol(pid);
    out.message = line.substr(close + 2);
    return true;
}

TEST(FoundationLog, OneLineInTheFamiliarForm)
{
    testing::internal::CaptureStderr();
    NSLog(NSSTR("%f %f"), 1.5, -2.25);
    NSLog(NSSTR("Touch!!!"));
    // The log must not add a second newline here: lines() would then return a fourth, empty line.
    NSLog(NSSTR("already ends in a newline %d\n"), 7);
    std::vector<std::string> got = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(got.size(), 3u);
    LogLine m;
    ASSERT_TRUE(parse(got[0], m)) << got[0];
    EXPECT_EQ(m.pid, getpid());
    EXPECT_EQ(m.message, "1.500000 -2.250000");
    ASSERT_TRUE(parse(got[1], m)) << got[1];
    EXPECT_EQ(m.message, "Touch!!!");
    ASSERT_TRUE(parse(got[2], m)) << got[2];
    EXPECT_EQ(m.message, "already ends in a newline 7");
}

// Variadic so that NSLogv gets a real va_list. The list is used once and ended here, after the
// call that reads it.
void logThroughArgumentList(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    NSString* f = NSString::alloc()->initWithCString(format);
    NSLogv(f, args);
    f->release();
    va_end(args);
}

TEST(FoundationLog, ArgumentListFormsTheSameLine)
{
    testing::internal::CaptureStderr();
    logThroughArgumentList("%s=%d", "frames", 120);
    std::string text = testing::internal::GetCapturedStderr();
    // The bracket before and the newline after pin down both ends of the message.
    EXPECT_NE(text.find("] frames=120\n"), std::string::npos) << text;
}

TEST(FoundationLog, LinesFromThreadsNeverInterleave)
{
    const int threads = 4, perThread = 200;
    // Long enough that lines written in pieces by several threads would be likely to mix.
    const std::string payload(300, 'x');
    testing::internal::CaptureStderr();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // The thread number t is captured by value because the loop goes on changing it; the
            // payload passes as a C string, which %s needs.
            for (int i = 0; i < perThread; ++i) NSLog(NSSTR("worker %d %s end"), t, payload.c_str());
        });
    for (auto& w : workers) w.join();
    std::vector<std::string> got = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(got.size(), static_cast<size_t>(threads * perThread));
    const std::string tail = " " + payload + " end";
    for (const std::string& line : got) {
        LogLine m;
        ASSERT_TRUE(parse(line, m)) << line;
        ASSERT_EQ(m.message.rfind("worker ", 0), 0u) << line;
        // "worker 0" has 8 characters and the tail 1 + 300 + 4, so each message has 313. This
        // holds only while thread numbers have one digit.
        ASSERT_EQ(m.message.size(), std::string("worker 0").size() + tail.size()) << line;
        ASSERT_EQ(m.message.substr(8), tail) << line;
    }
}

// Outside text as the log shows it: every control byte (C0, DEL, C1) and every byte that is
// no UTF-8 as \xHH, the backslash doubled, the quote escaped when quoted; printable text of
// any script as it is; cut to the limit at a character boundary.
TEST(FoundationLog, OutsideTextIsEscapedAndCut)
{
    struct Case {
        std::string text;
        std::size_t limit;
        std::string escaped, quoted;
    };
    const Case cases[] = {
        {"plain name.wav", 80, "plain name.wav", "'plain name.wav'"},
        {"\x1b[31mred\x07\r\n", 80, "\\x1b[31mred\\x07\\x0d\\x0a", "'\\x1b[31mred\\x07\\x0d\\x0a'"},
        {std::string("a\0b\tc\x7f", 6), 80, "a\\x00b\\x09c\\x7f", "'a\\x00b\\x09c\\x7f'"},
        {"back\\slash 'quote'", 80, "back\\\\slash 'quote'", "'back\\\\slash \\'quote\\''"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb9", 80, "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb9",
         "'caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb9'"},
        // C1's CSI, a lone continuation byte, an overlong '/', a surrogate, a cut character.
        {"\xc2\x9b" "2J \x80 \xc0\xaf \xed\xa0\x80 \xe6\x97", 80,
         "\\xc2\\x9b2J \\x80 \\xc0\\xaf \\xed\\xa0\\x80 \\xe6\\x97", "'\\xc2\\x9b2J \\x80 \\xc0\\xaf \\xed\\xa0\\x80 \\xe6\\x97'"},
        {std::string(100, 'a'), 80, std::string(80, 'a') + "...", "'" + std::string(80, 'a') + "...'"},
        // Cut before a character that would cross the limit, never inside it.
        {std::string(79, 'a') + "\xc3\xa9z", 80, std::string(79, 'a') + "...", "'" + std::string(79, 'a') + "...'"},
        {std::string(80, 'a'), 80, std::string(80, 'a'), "'" + std::string(80, 'a') + "'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NSLogEscaped(c.text, c.limit), c.escaped) << c.text;
        EXPECT_EQ(NSLogQuoted(c.text, c.limit), c.quoted) << c.text;
    }
    EXPECT_EQ(NSLogEscaped(std::string(100, 'b')), std::string(kLogNameBytes, 'b') + "...");
    // A whole line: its control bytes escaped, what was escaped before left as it is.
    EXPECT_EQ(NSLogLineText("cannot read '\\x1b' \x1b\n"), "cannot read '\\x1b' \\x1b\\x0a");
}

// A message that carries a line break or a terminal's control sequence is still one line.
TEST(FoundationLog, AMessageIsOneLineWhateverItCarries)
{
    testing::internal::CaptureStderr();
    NSLog(NSSTR("%s"), "first\n2027-01-01 00:00:00.000 tonkel[1:1] forged\r\x1b[2J");
    NSLog(NSSTR("own newline\n"));
    const std::vector<std::string> got = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(got.size(), 2u);
    LogLine line;
    ASSERT_TRUE(parse(got[0], line)) << got[0];
    EXPECT_EQ(line.message, "first\\x0a2027-01-01 00:00:00.000 tonkel[1:1] forged\\x0d\\x1b[2J");
    ASSERT_TRUE(parse(got[1], line)) << got[1];
    EXPECT_EQ(line.message, "own newline");
}

TEST(FoundationRunLoop, TasksFromOtherThreadsRunOnTheCaller)
{
    NSRunLoop* loop = NSRunLoop::mainRunLoop();
    loop->runPendingTasks();  // whatever an earlier test left
    EXPECT_EQ(loop, NSRunLoop::mainRunLoop());

    std::thread::id ranOn;
    std::vector<int> order;
    std::thread poster([&] {
        // The tasks hold this test's locals by reference, so they must be run before it returns.
        loop->performBlock([&] {
            ranOn = std::this_thread::get_id();
            order.push_back(1);
            loop->performBlock([&] { order.push_back(3); });  // queued while running: runs too
        });
        loop->performBlock([&] { order.push_back(2); });
    });
    poster.join();
    EXPECT_TRUE(loop->hasPendingTasks());
    // The first task queues the third while it runs, but the second is already waiting, so the
    // order is 1, 2, 3. One drain runs and counts all three.
    EXPECT_EQ(loop->runPendingTasks(), 3u);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(loop->hasPendingTasks());
    EXPECT_EQ(loop->runPendingTasks(), 0u);
}

TEST(FoundationRunLoop, WaitWakesWhenATaskArrives)
{
    NSRunLoop* loop = NSRunLoop::mainRunLoop();
    loop->runPendingTasks();
    std::atomic<bool> ran{false};
    // The task may arrive before or after the wait begins, and the wait must end in both cases.
    std::thread poster([&] { loop->performBlock([&] { ran = true; }); });
    loop->waitForTasks(30.0);  // returns as soon as the task is queued, long before the limit
    poster.join();
    // Waiting runs nothing: the task stays queued until the drain below sets ran.
    EXPECT_TRUE(loop->hasPendingTasks());
    loop->runPendingTasks();
    EXPECT_TRUE(ran);
    loop->waitForTasks(0.001);  // nothing queued: returns after the short wait
    EXPECT_FALSE(loop->hasPendingTasks());
}

}  // namespace
