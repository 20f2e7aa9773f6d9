// A recording cut short by SIGKILL: the window, played over OSC, is killed outright; its hidden
// temporary file holds, in whole lines, what was played until a moment before; the next
// recording to the same file says where it is and how to keep it, and the advice, followed,
// gives a script that renders.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <lo/lo.h>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window, drawn off screen, with no sound (a JACK server of no such name, and, on this
// kind of machine, no other device), its log in a file.
class Window {
public:
    Window(const std::vector<std::string>& args, const std::string& log) : m_log(log)
    {
        const std::string exe = std::string(TONKEL_BINARY_DIR) + "/tonkel";
        m_pid = fork();
        if (m_pid == 0) {
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("SDL_RENDER_DRIVER", "software", 1);
            setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
            setenv("JACK_DEFAULT_SERVER", "tonkel-no-such-server", 1);
            setenv("JACK_NO_START_SERVER", "1", 1);
            if (!std::freopen("/dev/null", "w", stdout) || !std::freopen(log.c_str(), "w", stderr)) _exit(127);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Window()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string log() const { return e2e::readBytes(m_log); }
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    bool waitForLog(const std::string& text) const
    {
        return waitFor([&] { return log().find(text) != std::string::npos; });
    }
    int stop(int signal)
    {
        kill(m_pid, signal);
        int wstatus = 0;
        waitpid(m_pid, &wstatus, 0);
        m_pid = -1;
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }

private:
    std::string m_log;
    pid_t m_pid = -1;
};

std::string hiddenIn(const e2e::TempDir& dir)
{
    for (const auto& n : dir.names())
        if (n.rfind(".rec.tks.", 0) == 0) return dir.path(n);
    return {};
}

TEST(RecordKill, WhatWasPlayedIsOnFileInWholeLinesAndTheNextRecordingSaysHowToKeepIt)
{
    e2e::TempDir dir;
    const std::string recording = dir.path("rec.tks");
    std::string hidden;
    {
        Window w({"--record", recording, "--osc-in", "0"}, dir.path("log1"));
        ASSERT_TRUE(w.waitForLog("recording to " + recording)) << w.log();
        const std::string log = w.log();
        const auto at = log.find("osc: listening on 127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << log;
        const std::string port = std::to_string(std::atoi(log.c_str() + at + 28));
        lo_address to = lo_address_new("127.0.0.1", port.c_str());
        lo_send(to, "/tonkel/touch", "siff", "down", 1, 100.0f, 150.0f);
        for (int i = 1; i <= 20; ++i) lo_send(to, "/tonkel/touch", "siff", "move", 1, 100.0f + i, 150.0f + i);
        lo_send(to, "/tonkel/touch", "siff", "up", 1, 120.0f, 170.0f);
        lo_send(to, "/tonkel/route", "s", "Wired Headphones");
        lo_address_free(to);
        // Played: on file while the program runs.
        ASSERT_TRUE(w.waitFor([&] {
            hidden = hiddenIn(dir);
            return !hidden.empty() && e2e::readBytes(hidden).find(" route Wired Headphones\n") != std::string::npos;
        }, 30s)) << "the lines played are not in the temporary file\n" << (hidden.empty() ? "" : e2e::readBytes(hidden));
        EXPECT_EQ(w.stop(SIGKILL), 128 + SIGKILL);
    }
    const std::string left = e2e::readBytes(hidden);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.back(), '\n') << "whole lines";
    EXPECT_EQ(left.find(" end\n"), std::string::npos);
    // With its end it is a script of what was played.
    const std::string last = left.substr(left.rfind('\n', left.size() - 2) + 1);
    const std::string ended = dir.write("ended.tks", left + last.substr(0, last.find(' ')) + " end\n");
    const auto render = e2e::run("tonkel", {"--script", ended, "--out", dir.path("ended.wav")});
    EXPECT_EQ(render.status, 0) << render.err;
    for (const char* line : {" touch down 1000000001 100 150\n", " touch move 1000000001 120 170\n",
                             " touch up 1000000001 120 170\n"})
        EXPECT_NE(left.find(line), std::string::npos) << line << left;

    // The next recording to the same file points it out, and goes on.
    Window again({"--record", recording}, dir.path("log2"));
    const std::string name = hidden.substr(dir.path("").size());
    ASSERT_TRUE(again.waitForLog("recording: '" + hidden + "' is a recording that was cut short")) << again.log();
    ASSERT_TRUE(again.waitForLog("recording to " + recording)) << again.log();
    EXPECT_EQ(again.stop(SIGTERM), 128 + SIGTERM) << again.log();
    const std::string log = again.log();
    const auto advice = log.find("to keep it: ");
    ASSERT_NE(advice, std::string::npos) << log;
    const std::string command = log.substr(advice + 12, log.find('\n', advice) - advice - 12);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string kept = dir.path("rec-" + name.substr(name.size() - 6) + ".tks");
    ASSERT_TRUE(e2e::exists(kept)) << command;
    EXPECT_FALSE(e2e::exists(hidden));
    const auto replay = e2e::run("tonkel", {"--script", kept, "--out", dir.path("kept.wav")});
    EXPECT_EQ(replay.status, 0) << replay.err << e2e::readBytes(kept);
    EXPECT_EQ(e2e::readBytes(dir.path("kept.wav")), e2e::readBytes(dir.path("ended.wav")));
    // The second recording, ended in order, is complete; it leaves no file of its own behind.
    EXPECT_NE(e2e::readBytes(recording).find(" end\n"), std::string::npos);
    EXPECT_TRUE(hiddenIn(dir).empty());
}

}  // namespace
