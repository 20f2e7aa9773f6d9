// What the benchmarks that run tonkel from outside share: starting and ending a program, a
// dummy JACK server and an Xvfb of their own. Header only; the benchmarks' main threads.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace bench_rig {

// Runs `argv` with its standard streams on /dev/null (standard error kept with
// TONKEL_BENCH_VERBOSE).
inline pid_t spawn(const std::vector<std::string>& argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        if (!std::getenv("TONKEL_BENCH_VERBOSE")) dup2(devnull, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// SIGTERM, then SIGKILL after 5 s; `pid` is -1 after.
inline void end(pid_t& pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// jackd on the dummy driver under `name`, which JACK_DEFAULT_SERVER names from now on; false
// when it does not answer within 20 s.
inline bool startDummyJack(pid_t& jackd, const std::string& name, unsigned rate, unsigned period)
{
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    jackd = spawn({"jackd", "-n", name, "--no-realtime", "-d", "dummy", "-r", std::to_string(rate), "-p",
                   std::to_string(period)});
    return std::system(("jack_wait -s '" + name + "' -w -t 20 >/dev/null 2>&1").c_str()) == 0;
}

// An Xvfb of its own (the first free display, black root), which DISPLAY names from now on;
// the display's name, or empty when it did not start.
inline std::string startXvfb(pid_t& xvfb)
{
    int fds[2];
    if (pipe(fds) != 0) return "";
    xvfb = fork();
    if (xvfb == 0) {
        close(fds[0]);
        const int devnull = ::open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x800x24", "-nolisten", "tcp", "-br",
               (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = 0, got;
    while (n < (ssize_t)sizeof buf - 1 && (got = read(fds[0], buf + n, sizeof buf - 1 - n)) > 0) {
        n += got;
        if (std::memchr(buf, '\n', (size_t)n)) break;
    }
    close(fds[0]);
    if (n <= 0) return "";
    const std::string display = ":" + std::to_string(std::atoi(buf));
    setenv("DISPLAY", display.c_str(), 1);
    return display;
}

}  // namespace bench_rig
