// What the tests that play through JACK share: whether a server answers, the guard that skips
// a test without one (and fails it in CI, where one always runs), and a server of a test's own
// on the dummy driver, to stop, kill and start again at will.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace jack_test {

// A test that starts a server of its own runs in a /dev/shm of its own, where ctest asks for it
// (TONKEL_TEST_OWN_SHM, tests/needs.cmake): JACK keeps every server's registry and segments
// there, and clients opening on one server now and then fail while another starts or dies in
// the same registry. Apart, the servers of tests that run at once never meet. Done before main,
// while the process has one thread (a mount namespace is a process's, and unshare refuses it to
// one with threads); the programs and servers the test starts inherit it.
inline bool enterOwnShm()
{
    if (!std::getenv("TONKEL_TEST_OWN_SHM")) return false;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        std::perror("a /dev/shm of the test's own (TONKEL_TEST_OWN_SHM: needs root)");
        std::abort();
    }
    return true;
}
inline const bool g_ownShm = enterOwnShm();

// Whether a server of a test's own can be started here: jackd is there.
inline bool jackdInstalled() { return std::system("command -v jackd >/dev/null 2>&1") == 0; }

// What `command` (run by the shell) writes to its standard output.
inline std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// Whether the server JACK_DEFAULT_SERVER names (or the default one) answers. JACK's tools may
// hang as they close (see ports()); `timeout` cuts that short.
inline bool serverAnswers() { return commandOutput("timeout -k 1 10 jack_wait -c 2>/dev/null") == "running\n"; }

// The name of a test's own server. ctest hands each test that starts one a slot of its own
// (RESOURCE_GROUPS jackservers, tests/resources.json), so that a few can run at once (each in a
// /dev/shm of its own where it can: enterOwnShm): the name is the slot's, the same at every run
// for the same slot, since where they share one, JACK's registry holds only a few servers and
// a server that died without unregistering leaves its entry to the next one of that name. Outside ctest, one name for the user's. Kept short: JACK's clients corrupt their
// heap on server names of 24 characters or more.
inline std::string privateServerName()
{
    const char* base = std::getenv("JACK_DEFAULT_SERVER");
    std::string name = std::string(base && *base ? base : "default").substr(0, 12) + "-own";
    // CTEST_RESOURCE_GROUP_0_JACKSERVERS=id:N,slots:1
    const char* group = std::getenv("CTEST_RESOURCE_GROUP_0");
    const char* slot = std::getenv("CTEST_RESOURCE_GROUP_0_JACKSERVERS");
    if (group && std::string(group) == "jackservers" && slot) {
        const std::string s = slot;
        const std::size_t end = s.find(',');
        const std::string id = s.rfind("id:", 0) == 0 ? s.substr(3, end == std::string::npos ? end : end - 3) : "";
        bool plain = !id.empty() && id.size() <= 4;
        for (char c : id) plain = plain && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_');
        if (plain) return name + id;
    }
    // A test that ctest was to give a slot, run without one (no --resource-spec-file): it would
    // share the one name with the others that run beside it, and they would stop each other's
    // servers.
    if (std::getenv("TONKEL_TEST_JACK_SLOT")) {
        std::fprintf(stderr, "no JACK server slot from ctest: run ctest with --resource-spec-file "
                             "tests/resources.json (the test presets do)\n");
        std::abort();
    }
    return name;
}

// JACK_DEFAULT_SERVER names `name` while it lives: the clients this process opens meanwhile go
// to that server.
class UseServer {
public:
    explicit UseServer(const std::string& name)
    {
        if (const char* before = std::getenv("JACK_DEFAULT_SERVER")) m_before = before;
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    }
    ~UseServer()
    {
        if (m_before) setenv("JACK_DEFAULT_SERVER", m_before->c_str(), 1);
        else unsetenv("JACK_DEFAULT_SERVER");
    }
    UseServer(const UseServer&) = delete;
    UseServer& operator=(const UseServer&) = delete;

private:
    std::optional<std::string> m_before;
};

// jackd on the dummy driver at 44100 Hz, 120-frame periods (or as given), under `name`;
// `realtime`: its and its clients' process threads at SCHED_FIFO, as a musician's server runs
// (root, or an rtprio limit), so that a loaded machine's lateness does not show as xruns.
class DummyServer {
public:
    explicit DummyServer(std::string name, unsigned rate = 44100, unsigned period = 120, bool realtime = false)
        : m_name(std::move(name)), m_rate(std::to_string(rate)), m_period(std::to_string(period)), m_realtime(realtime)
    {
    }
    ~DummyServer() { stop(); }
    DummyServer(const DummyServer&) = delete;
    DummyServer& operator=(const DummyServer&) = delete;

    // Starts it and waits until it answers (30 s at most: a loaded machine); false when it does
    // not. One server starts at a time among the tests: a client that opens on a server while
    // others start now and then fails there, and jack_wait -w gives up at that.
    bool start()
    {
        const int lock = ::open("/dev/shm/tonkel-test-jackd-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock >= 0) flock(lock, LOCK_EX);
        m_pid = fork();
        if (m_pid == 0) {
            // Ahead of the machine's other work where it may be (as root, in CI): a server kept
            // from running for a couple of seconds fails the clients that open meanwhile, and a
            // real one runs at real-time priority.
            setpriority(PRIO_PROCESS, 0, -10);
            const int devnull = m_log.empty() ? ::open("/dev/null", O_WRONLY)
                                              : ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(devnull, 1);
            dup2(devnull, 2);
            if (m_realtime)
                execlp("jackd", "jackd", "-n", m_name.c_str(), "--realtime", "--realtime-priority", "70", "-d", "dummy",
                       "-r", m_rate.c_str(), "-p", m_period.c_str(), (char*)nullptr);
            else
                execlp("jackd", "jackd", "-n", m_name.c_str(), "--no-realtime", "-d", "dummy", "-r", m_rate.c_str(),
                       "-p", m_period.c_str(), (char*)nullptr);
            _exit(127);
        }
        bool answers = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_pid > 0 && !answers && std::chrono::steady_clock::now() < deadline) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;  // it did not start (its name taken, say)
                break;
            }
            answers = commandOutput("timeout -k 1 10 jack_wait -s '" + m_name + "' -c 2>/dev/null") == "running\n";
            if (!answers) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (lock >= 0) ::close(lock);
        return answers;
    }
    // As tools/jack-dummy.sh stops it: SIGTERM, and the server shuts its clients down and
    // unregisters.
    void stop() { end(SIGTERM); }
    // Outright, as a crash would: its clients learn of it only when it stops answering.
    void kill() { end(SIGKILL); }

    // jack_lsp now and then hangs in jack_client_close after it has listed the ports (more often
    // on a loaded machine): what it printed counts, and the hang is cut short.
    std::string ports() const { return commandOutput("timeout -k 1 10 jack_lsp -s '" + m_name + "' 2>/dev/null"); }
    const std::string& name() const { return m_name; }
    // What the server says (its xruns name the client that was late) goes to `path`, from the
    // next start on.
    void logTo(std::string path) { m_log = std::move(path); }

private:
    void end(int signal)
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, signal);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    std::string m_name, m_rate, m_period;
    bool m_realtime = false;
    std::string m_log;
    pid_t m_pid = -1;
};

}  // namespace jack_test

// Skips a test that starts its own server when jackd is not installed; fails it in CI.
#define REQUIRE_JACKD()                                                                       \
    do {                                                                                      \
        if (!jack_test::jackdInstalled()) {                                                   \
            if (std::getenv("CI")) FAIL() << "jackd is not installed (tools/deps.sh)";        \
            GTEST_SKIP() << "jackd is not installed";                                         \
        }                                                                                     \
    } while (0)

// Skips the test when no JACK server answers; fails it in CI.
#define REQUIRE_JACK()                                                                         \
    do {                                                                                       \
        if (!jack_test::serverAnswers()) {                                                     \
            if (std::getenv("CI")) FAIL() << "no JACK server answers (tools/jack-dummy.sh)";   \
            GTEST_SKIP() << "no JACK server answers; start one with tools/jack-dummy.sh start"; \
        }                                                                                      \
    } while (0)
