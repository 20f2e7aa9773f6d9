#include "stop_signals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <time.h>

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
volatile std::sig_atomic_t g_wake = 0;

// Once a stop is asked for, a timer interrupts the main thread every few milliseconds: a
// write blocked on a reader that never reads returns (no SA_RESTART), also one that began
// just after the request, when the request's own signal had already been and gone.
constexpr long kWakeNanoseconds = 20'000'000;
int g_wakeSignal = 0;
timer_t g_wakeTimer{};
volatile std::sig_atomic_t g_haveWakeTimer = 0;

void armWakeTimer(bool on)
{
    if (!g_haveWakeTimer) return;
    itimerspec when{};
    if (on) {
        when.it_value.tv_nsec = 1'000'000;
        when.it_interval.tv_nsec = kWakeNanoseconds;
    }
    timer_settime(g_wakeTimer, 0, &when, nullptr);  // async-signal-safe
}

void onWake(int) {}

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
    if (first && g_orderly) {
        if (g_wake) armWakeTimer(true);
        return;
    }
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
    if (!g_haveWakeTimer) {
        g_wakeSignal = SIGRTMIN + 4;
        struct sigaction wake {};
        wake.sa_handler = onWake;
        sigemptyset(&wake.sa_mask);
        wake.sa_flags = 0;  // no SA_RESTART: interrupting is its purpose
        sigaction(g_wakeSignal, &wake, nullptr);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = g_wakeSignal;
        event._sigev_un._tid = gettid();  // the thread that writes
        if (timer_create(CLOCK_MONOTONIC, &event, &g_wakeTimer) == 0) g_haveWakeTimer = 1;
    }
}

Output::Output(const std::string& outcome) { update(outcome); }

Output::~Output()
{
    Held held;
    g_temporary[0] = '\0';
    g_outcome[0] = '\0';
}

void Output::update(const std::string& outcome, const std::string& temporaryPath)
{
    m_outcome = outcome;
    Held held;
    copyInto(g_temporary, sizeof g_temporary, temporaryPath);
    copyInto(g_outcome, sizeof g_outcome, outcome);
}

void setOrderly(bool orderly, bool wakeBlockedWrites)
{
    g_wake = orderly && wakeBlockedWrites ? 1 : 0;
    g_orderly = orderly ? 1 : 0;
    // The stop is done: nothing needs waking any more.
    if (!orderly) armWakeTimer(false);
}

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

int sayEnded(const std::string& program, int signal, const std::string& tail)
{
    std::fprintf(stderr, "%s: %s%s\n", program.c_str(), describe(signal).c_str(), tail.c_str());
    return 128 + signal;
}

}  // namespace stop_signals
