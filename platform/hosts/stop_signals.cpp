#include "stop_signals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>

#include <unistd.h>

namespace stop_signals {

namespace {

constexpr int kEnding[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                           SIGVTALRM, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT};
constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};

// What the handler reads. Written only with the ending signals blocked, so it never sees
// half of a change.
constexpr std::size_t kTextRoom = 4096;
char g_program[256] = "tonkel";
char g_temporary[kTextRoom] = "";
char g_outcome[kTextRoom] = "";
volatile std::sig_atomic_t g_requested = 0;
volatile std::sig_atomic_t g_orderly = 0;

void copyInto(char* to, std::size_t room, const std::string& from)
{
    const std::size_t n = std::min(room - 1, from.size());
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

void say(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

void onSignal(int signal)
{
    const bool first = g_requested == 0;
    if (first) g_requested = signal;
    if (first && g_orderly) return;
    if (g_temporary[0] != '\0') unlink(g_temporary);
    say(g_program);
    say(": ");
    if (signal == SIGINT) {
        say("interrupted");
    } else {
        say("stopped by SIG");
        const char* name = sigabbrev_np(signal);
        say(name ? name : "?");
    }
    if (g_outcome[0] != '\0') {
        say("; ");
        say(g_outcome);
    }
    say("\n");
    _exit(128 + signal);
}

}  // namespace

void keepStandardStreamsOpen()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free descriptor, which is this one.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

void install(const std::string& program)
{
    {
        Held held;
        copyInto(g_program, sizeof g_program, program);
    }
    for (int s : kIgnored) std::signal(s, SIG_IGN);
    for (int s : kEnding) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigfillset(&action.sa_mask);
        // No SA_RESTART: a write blocked on a stalled reader returns, so the render can stop.
        action.sa_flags = 0;
        sigaction(s, &action, nullptr);
    }
}

void setOutput(const std::string& temporaryPath, const std::string& outcome)
{
    Held held;
    copyInto(g_temporary, sizeof g_temporary, temporaryPath);
    copyInto(g_outcome, sizeof g_outcome, outcome);
}

void setOrderly(bool orderly) { g_orderly = orderly ? 1 : 0; }

int requested() { return g_requested; }

Held::Held()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kEnding) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &m_old);
}

Held::~Held() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }

std::string describe(int signal)
{
    if (signal == SIGINT) return "interrupted";
    const char* name = sigabbrev_np(signal);
    return std::string("stopped by SIG") + (name ? name : "?");
}

}  // namespace stop_signals
