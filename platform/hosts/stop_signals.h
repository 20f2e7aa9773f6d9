// What the signals that end a run by default (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1...)
// do, to an offline render, a screenshot, a live performance and the window alike. Outside the
// orderly part (the render itself, the performance), such a signal ends the process at once:
// the output's temporary file is removed, a line goes to standard error, and the exit status
// is 128 + the signal (130 for Ctrl-C). While the render runs, the first one only asks it to
// stop (requested()), so that it ends in order; a second one ends it at once. The host that
// stops in order says so itself, with describe(), and exits with 128 + the signal. SIGPIPE and
// SIGXFSZ are ignored: a log nobody reads or a file past its size limit makes the write fail,
// and only a failed write of the output matters. A signal ignored when the program started
// (nohup) stays ignored. Main thread, except the handler itself.
#pragma once

#include <csignal>
#include <functional>
#include <string>

namespace stop_signals {

// Opens /dev/null on any of standard input, output and error that is closed, so that no file
// the program opens takes their place and receives its log. Before anything is opened.
void keepStandardStreamsOpen();
// Takes over the signals; `program` starts the message. The thread that calls it first is
// the one a stop wakes (see setOrderly).
void install(const std::string& program);
// An output an ending signal must not leave half made, for as long as it lives: the file a
// signal removes (its temporary one, once it exists) and what the message says of it, as in
// "'out.wav' was not written". Gone, it is forgotten. One at a time. Main thread.
class Output {
public:
    explicit Output(const std::string& outcome);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // What a signal says from now on, and the file it removes (empty: none, the file is in
    // place or there is none yet).
    void update(const std::string& outcome, const std::string& temporaryPath = "");
    // The temporary file exists now: a signal removes it. As a file's registerTemporary.
    void temporary(const std::string& path) { update(m_outcome, path); }
    std::function<void(const std::string&)> temporaryHandler()
    {
        return [this](const std::string& path) { temporary(path); };
    }

private:
    std::string m_outcome;
};
// While true, the first signal asks the run to stop instead of ending the process. With
// `wakeBlockedWrites`, from then on the thread that installed the handlers is interrupted
// every few milliseconds, so that a write it is blocked in (a reader that stopped reading)
// returns and the stop can happen. False ends the interruptions. Main thread.
void setOrderly(bool orderly, bool wakeBlockedWrites = false);
// The signal that asked to stop; 0 when none has. Any thread; async-signal-safe.
int requested();
// Holds the ending signals back while it lives (they are delivered when it goes), so that a
// step such as renaming the finished file is never cut in two.
class Held {
public:
    Held();
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    sigset_t m_old;  // the mask before
};

// How a message says what the signal did: "interrupted" for SIGINT, else "stopped by SIGTERM".
std::string describe(int signal);
// Says on standard error how `signal` ended an orderly run ("PROGRAM: interrupted" and
// `tail`); the status a shell reports for it, 128 + the signal (130 for Ctrl-C).
int sayEnded(const std::string& program, int signal, const std::string& tail);

}  // namespace stop_signals
