// The system log and the main run loop.
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(FoundationLog, OneLineInTheFamiliarForm)
{
    testing::internal::CaptureStderr();
    NSLog(NSSTR("%f %f"), 1.5, -2.25);
    NSLog(NSSTR("Touch!!!"));
    NSLog(NSSTR("already ends in a newline %d\n"), 7);
    std::vector<std::string> got = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(got.size(), 3u);
    const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} tonkel\[(\d+):(\d+)\] (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[0], m, form)) << got[0];
    EXPECT_EQ(m[1].str(), std::to_string(getpid()));
    EXPECT_EQ(m[3].str(), "1.500000 -2.250000");
    ASSERT_TRUE(std::regex_match(got[1], m, form)) << got[1];
    EXPECT_EQ(m[3].str(), "Touch!!!");
    ASSERT_TRUE(std::regex_match(got[2], m, form)) << got[2];
    EXPECT_EQ(m[3].str(), "already ends in a newline 7");
}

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
    EXPECT_NE(text.find("] frames=120\n"), std::string::npos) << text;
}

TEST(FoundationLog, LinesFromThreadsNeverInterleave)
{
    const int threads = 4, perThread = 200;
    const std::string payload(300, 'x');
    testing::internal::CaptureStderr();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) NSLog(NSSTR("worker %d %s end"), t, payload.c_str());
        });
    for (auto& w : workers) w.join();
    std::vector<std::string> got = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(got.size(), static_cast<size_t>(threads * perThread));
    const std::regex form(R"(\S+ \S+ tonkel\[\d+:\d+\] worker \d x{300} end)");
    for (const std::string& line : got) ASSERT_TRUE(std::regex_match(line, form)) << line;
}

TEST(FoundationRunLoop, TasksFromOtherThreadsRunOnTheCaller)
{
    NSRunLoop* loop = NSRunLoop::mainRunLoop();
    loop->runPendingTasks();  // whatever an earlier test left
    EXPECT_EQ(loop, NSRunLoop::mainRunLoop());

    std::thread::id ranOn;
    std::vector<int> order;
    std::thread poster([&] {
        loop->performBlock([&] {
            ranOn = std::this_thread::get_id();
            order.push_back(1);
            loop->performBlock([&] { order.push_back(3); });  // queued while running: runs too
        });
        loop->performBlock([&] { order.push_back(2); });
    });
    poster.join();
    EXPECT_TRUE(loop->hasPendingTasks());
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
    std::thread poster([&] { loop->performBlock([&] { ran = true; }); });
    loop->waitForTasks(30.0);  // returns as soon as the task is queued, long before the limit
    poster.join();
    EXPECT_TRUE(loop->hasPendingTasks());
    loop->runPendingTasks();
    EXPECT_TRUE(ran);
    loop->waitForTasks(0.001);  // nothing queued: returns after the short wait
    EXPECT_FALSE(loop->hasPendingTasks());
}

}  // namespace
