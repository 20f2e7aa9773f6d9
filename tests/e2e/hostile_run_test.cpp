// Through the program, run as an adversary would: targets that are not plain files, standard
// output, every signal that ends a run, a closed or broken log, a microphone that blocks or
// crawls under a memory limit, a full file system, and numbers at the edges. Each run must
// end with the status and message it promises, leave the target as it promises, and never
// leave its hidden temporary file behind.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/sysmacros.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TONKEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TONKEL_SANITIZED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Stderr { File, Closed, BrokenPipe };
// Standard output: a file, or a pipe whose reader never reads.
enum class Stdout { File, StalledPipe };
// When the signal goes: once the render has written samples, while the program waits to
// open a FIFO (its temporary file exists, nothing is rendered yet), once standard output's
// pipe is full (the program blocked in a write), or once the WAV is in place (the picture
// is still to come), or once the program catches the signal (its own handlers are in place:
// a run that writes a screenshot into a FIFO, blocked until a reader comes).
enum class When { Never, Rendering, Waiting, Stalled, Written, Caught };

// What becomes of the target ("@out.wav" unless the row says otherwise).
enum class Target {
    Wav,          // a WAV of the script's frames, read back whole
    Absent,       // no file
    Untouched,    // still holds "an earlier render"
    StdoutWav,    // the WAV went to standard output
    FifoWav,      // a reader of the FIFO got the whole WAV
    LinkedWav,    // the link stays a link, the file it names is the WAV
    CharDevice,   // still a character device
    StdoutEmpty,  // no file, and nothing went to standard output
    ScriptKept,   // @s.tks still holds the script
};

constexpr long kShortFrames = 44100;

struct Hostile {
    const char* name;
    const char* script;             // written to @s.tks
    std::vector<std::string> args;  // "@x" is the test folder's x
    int status;
    const char* says;  // a piece of standard error ("" when it is closed)
    Target target;
    const char* targetPath = "@out.wav";
    int signal = 0;
    When when = When::Never;
    Stderr err = Stderr::File;
    rlim_t memoryLimit = 0;    // bytes of address space, 0 for none
    rlim_t fileSizeLimit = 0;  // bytes, 0 for none
    Stdout out = Stdout::File;
    bool fifoStalls = false;  // the FIFO's reader opens it and never reads
    bool asUser = false;      // needs permissions to hold (skipped as root)
    long frames = kShortFrames;  // of Target::Wav
    const char* picture = nullptr;  // a PNG that must be there at the end
    void (*setup)(const e2e::TempDir&) = nullptr;  // before the run
};

constexpr const char* kShort = "0 accel 0.2 -0.1 -0.97\n0.5 slider 3\n1 end\n";
// Long enough that no machine finishes it before the signal.
constexpr const char* kLong = "0 accel 0.2 -0.1 -0.97\n100000 end\n";

void writePcm16At(const std::string& path, int rate, int frames)
{
    // A mono 16-bit WAV at any rate, written by hand so that libsndfile's own checks do not
    // stand between the test and the program.
    const std::uint32_t data = static_cast<std::uint32_t>(frames) * 2;
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f << "RIFF";
    u32(36 + data);
    f << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate) * 2);
    u16(2);
    u16(16);
    f << "data";
    u32(data);
    for (int i = 0; i < frames; i++) u16(static_cast<std::uint16_t>(i % 2 ? 8000 : -8000));
}

std::string expand(const e2e::TempDir& dir, std::string a)
{
    return a.rfind("@", 0) == 0 ? dir.path(a.substr(1)) : a;
}

bool hasHiddenFile(const std::vector<std::string>& names)
{
    for (const auto& n : names)
        if (!n.empty() && n[0] == '.') return true;
    return false;
}

// The size of the biggest hidden file in the folder, or -1 when there is none.
long hiddenFileSize(const e2e::TempDir& dir)
{
    long biggest = -1;
    for (const auto& n : dir.names())
        if (n[0] == '.') {
            std::error_code ec;
            const auto size = fs::file_size(dir.path(n), ec);
            if (!ec) biggest = std::max(biggest, static_cast<long>(size));
        }
    return biggest;
}

struct Ran {
    int status = -1;
    std::string err;
    std::string out;
};

Ran runHostile(const Hostile& h, const e2e::TempDir& dir, const e2e::TempDir& io)
{
    const std::string exe = std::string(TONKEL_BINARY_DIR) + "/tonkel";
    std::vector<std::string> args{exe};
    for (const auto& a : h.args) args.push_back(expand(dir, a));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = io.path("stdout"), errPath = io.path("stderr"), folder = dir.path("");

    int brokenPipe[2] = {-1, -1};
    if (h.err == Stderr::BrokenPipe) {
        if (pipe(brokenPipe) != 0) throw std::runtime_error("pipe failed");
        close(brokenPipe[0]);  // nobody reads the log
    }
    int stalled[2] = {-1, -1};
    if (h.out == Stdout::StalledPipe && pipe(stalled) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (chdir(folder.c_str()) != 0) _exit(127);  // for the rows' relative names
        const int out = h.out == Stdout::StalledPipe ? stalled[1]
                                                     : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        if (stalled[0] >= 0) close(stalled[0]);
        if (h.err == Stderr::File) {
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDERR_FILENO);
        } else if (h.err == Stderr::Closed) {
            close(STDERR_FILENO);
        } else {
            dup2(brokenPipe[1], STDERR_FILENO);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGUSR1}) signal(s, SIG_DFL);
        if (h.memoryLimit) {
            const rlimit limit{h.memoryLimit, h.memoryLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (h.fileSizeLimit) {
            const rlimit limit{h.fileSizeLimit, h.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    if (brokenPipe[1] >= 0) close(brokenPipe[1]);
    if (stalled[1] >= 0) close(stalled[1]);

    if (h.when == When::Caught) {
        // The signal's bit in the mask of signals the process catches (/proc's SigCgt).
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            unsigned long long caught = 0;
            for (std::string line; std::getline(status, line);)
                if (line.rfind("SigCgt:", 0) == 0) caught = std::stoull(line.substr(7), nullptr, 16);
            if (caught & (1ull << (h.signal - 1))) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the program never caught the signal";
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        kill(pid, h.signal);
    } else if (h.when == When::Stalled || h.when == When::Written) {
        // A full pipe: the program is blocked writing into it. The WAV in place: only the
        // picture is left to write.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        const int capacity = stalled[0] >= 0 ? fcntl(stalled[0], F_GETPIPE_SZ) : 0;
        for (;;) {
            int queued = 0;
            // The pipe holds whole pages: full is a little short of its capacity.
            if (h.when == When::Stalled ? ioctl(stalled[0], FIONREAD, &queued) == 0 && queued >= capacity / 2
                                        : e2e::exists(dir.path("out.wav")))
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the run never reached the moment for the signal";
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(200ms);  // well inside the write or the wait
        kill(pid, h.signal);
    } else if (h.when != When::Never) {
        // Rendering: samples have reached the temporary file (past its 88-byte header).
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        const bool toStdout = std::find(h.args.begin(), h.args.end(), "-") != h.args.end();
        for (;;) {
            std::error_code ec;
            const long size = toStdout ? static_cast<long>(fs::file_size(outPath, ec)) : hiddenFileSize(dir);
            if (h.when == When::Waiting ? size >= 0 : size > 88) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the run never reached the moment for the signal";
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        if (h.when == When::Waiting) std::this_thread::sleep_for(200ms);  // well inside the wait
        kill(pid, h.signal);
    }
    // A program that cannot be stopped fails the row rather than hanging the test.
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end";
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (stalled[0] >= 0) close(stalled[0]);
    Ran r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.err = e2e::readBytes(errPath);
    r.out = e2e::readBytes(outPath);
    return r;
}

void expectWav(const std::string& path, long frames)
{
    e2e::Wav wav;
    ASSERT_TRUE(e2e::readWav(path, wav)) << path;
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 44100);
    EXPECT_EQ(wav.frames(), frames);
}

// One finger more than a script may hold down at once; a route name longer than a name may be.
const std::string kCrowd = [] {
    std::string s;
    for (int f = 1; f <= 10001; ++f) s += "0 touch down " + std::to_string(f) + " 10 20\n";
    return s + "1 end\n";
}();
const std::string kLongRoute = "0 route " + std::string(257, 'r') + "\n1 end\n";

const Hostile kHostile[] = {
    // Targets that are not plain files.
    // The devices are made in the test's folder (as /dev/null and /dev/full are), so that a
    // program that still renamed over them would spoil nothing but the test.
    {"out_null_device", kShort, {"--script", "@s.tks", "--out", "@null"}, 0, "", Target::CharDevice, "@null"},
    {"out_full_device", kShort, {"--script", "@s.tks", "--out", "@full"}, 2,
     "tonkel: cannot write '@full': No space left on device", Target::CharDevice, "@full"},
    {"screenshot_full_device", "", {"--screenshot", "@full"}, 2,
     "tonkel: cannot write '@full': No space left on device", Target::CharDevice, "@full"},
    {"out_fifo", kShort, {"--script", "@s.tks", "--out", "@fifo"}, 0, "", Target::FifoWav, "@fifo"},
    {"out_symlink", kShort, {"--script", "@s.tks", "--out", "@link.wav"}, 0, "", Target::LinkedWav, "@link.wav"},
    {"screenshot_symlink", "", {"--screenshot", "@link.png"}, 0, "wrote", Target::LinkedWav, "@link.png"},
    {"out_stdout", kShort, {"--script", "@s.tks", "--out", "-"}, 0, "Initializing Audio", Target::StdoutWav, "-"},
    // A full file system (here a file size limit): the message names the target.
    {"file_too_large", kShort, {"--script", "@s.tks", "--out", "@out.wav"}, 2,
     "cannot write '@out.wav': File too large", Target::Untouched, "@out.wav", 0, When::Never, Stderr::File, 0,
     64 * 1024},
    // Every signal that ends a run, while it renders and while it waits.
    {"sigint_rendering", kLong, {"--script", "@s.tks", "--out", "@out.wav"}, 130,
     "tonkel: interrupted; '@out.wav' was not written", Target::Untouched, "@out.wav", SIGINT, When::Rendering},
    {"sigterm_rendering", kLong, {"--script", "@s.tks", "--out", "@out.wav"}, 128 + SIGTERM,
     "tonkel: stopped by SIGTERM; '@out.wav' was not written", Target::Untouched, "@out.wav", SIGTERM,
     When::Rendering},
    {"sighup_rendering", kLong, {"--script", "@s.tks", "--out", "@out.wav"}, 128 + SIGHUP,
     "tonkel: stopped by SIGHUP; '@out.wav' was not written", Target::Untouched, "@out.wav", SIGHUP,
     When::Rendering},
    {"sigquit_rendering", kLong, {"--script", "@s.tks", "--out", "@out.wav"}, 128 + SIGQUIT,
     "tonkel: stopped by SIGQUIT; '@out.wav' was not written", Target::Untouched, "@out.wav", SIGQUIT,
     When::Rendering},
    {"sigusr1_rendering", kLong, {"--script", "@s.tks", "--out", "@out.wav"}, 128 + SIGUSR1,
     "tonkel: stopped by SIGUSR1; '@out.wav' was not written", Target::Untouched, "@out.wav", SIGUSR1,
     When::Rendering},
    {"sigint_rendering_to_stdout", kLong, {"--script", "@s.tks", "--out", "-"}, 130,
     "tonkel: interrupted; what went to standard output is incomplete", Target::Absent, "@out.wav", SIGINT,
     When::Rendering},
    {"sigint_waiting_for_microphone_fifo", kShort, {"--script", "@s.tks", "--in", "@fifo", "--out", "@out.wav"}, 130,
     "tonkel: interrupted; '@out.wav' was not written", Target::Untouched, "@out.wav", SIGINT, When::Waiting},
    {"sighup_waiting_for_microphone_fifo", kShort, {"--script", "@s.tks", "--in", "@fifo", "--out", "@out.wav"},
     128 + SIGHUP, "tonkel: stopped by SIGHUP; '@out.wav' was not written", Target::Untouched, "@out.wav", SIGHUP,
     When::Waiting},
    // The log is only a log: closed, or a pipe nobody reads, the render goes on to the end.
    {"stderr_closed", kShort, {"--script", "@s.tks", "--out", "@out.wav"}, 0, "", Target::Wav, "@out.wav", 0,
     When::Never, Stderr::Closed},
    {"stderr_broken_pipe", kShort, {"--script", "@s.tks", "--out", "@out.wav"}, 0, "", Target::Wav, "@out.wav", 0,
     When::Never, Stderr::BrokenPipe},
    // A microphone at 1 Hz needs no more memory than one at 44100 Hz.
    {"microphone_at_1_hz_under_a_memory_limit", kShort,
     {"--script", "@s.tks", "--in", "@slow.wav", "--out", "@out.wav"}, 0, "", Target::Wav, "@out.wav", 0,
     When::Never, Stderr::File, 512ull << 20},
    // Two targets that are one file, however they are named: refused before anything is
    // rendered (relative names are in the test's folder).
    {.name = "spectrogram_names_out_by_another_path", .script = kShort,
     .args = {"--script", "@s.tks", "--out", "out.wav", "--spectrogram", "@out.wav"}, .status = 2,
     .says = "tonkel: --spectrogram and --out name the same file", .target = Target::Absent},
    {.name = "spectrogram_is_a_dangling_link_to_out", .script = kShort,
     .args = {"--script", "@s.tks", "--out", "out.wav", "--spectrogram", "f.png"}, .status = 2,
     .says = "tonkel: --spectrogram and --out name the same file", .target = Target::Absent,
     .setup = [](const e2e::TempDir& d) { fs::create_symlink("out.wav", d.path("f.png")); }},
    {.name = "spectrogram_is_a_link_to_out", .script = kShort,
     .args = {"--script", "@s.tks", "--out", "@out.wav", "--spectrogram", "@sub/f.png"}, .status = 2,
     .says = "tonkel: --spectrogram and --out name the same file", .target = Target::Untouched,
     .setup =
         [](const e2e::TempDir& d) {
             fs::create_directory(d.path("sub"));
             fs::create_symlink("../out.wav", d.path("sub/f.png"));
         }},
    {.name = "spectrogram_is_standard_output_beside_out_to_it", .script = kShort,
     .args = {"--script", "@s.tks", "--out", "-", "--spectrogram", "/dev/stdout"}, .status = 2,
     .says = "tonkel: --spectrogram and --out name the same file", .target = Target::StdoutEmpty},
    {.name = "out_names_the_script", .script = kShort, .args = {"--script", "s.tks", "--out", "@s.tks"},
     .status = 2, .says = "tonkel: --out names the file --script reads", .target = Target::ScriptKept},
    {.name = "screenshot_names_the_script", .script = kShort,
     .args = {"--screenshot", "@s.tks", "--script", "s.tks"}, .status = 2,
     .says = "tonkel: --screenshot names the file --script reads", .target = Target::ScriptKept},
    // A stop while blocked in a write to a reader that never reads again: within the moment.
    {.name = "sigint_writing_into_a_stalled_pipe", .script = kLong, .args = {"--script", "@s.tks", "--out", "-"},
     .status = 130, .says = "tonkel: interrupted; what went to standard output is incomplete",
     .target = Target::Absent, .signal = SIGINT, .when = When::Stalled, .out = Stdout::StalledPipe},
    {.name = "sigterm_writing_into_a_stalled_pipe", .script = kLong, .args = {"--script", "@s.tks", "--out", "-"},
     .status = 128 + SIGTERM, .says = "tonkel: stopped by SIGTERM; what went to standard output is incomplete",
     .target = Target::Absent, .signal = SIGTERM, .when = When::Stalled, .out = Stdout::StalledPipe},
    // The picture's target: checked before the render, as --out's is; written after it with
    // no signal held, so that a FIFO nobody reads cannot make the program deaf.
    {.name = "spectrogram_into_a_folder", .script = kShort,
     .args = {"--script", "@s.tks", "--out", "@out.wav", "--spectrogram", "@sub"}, .status = 2,
     .says = "tonkel: cannot write '@sub': it is a folder", .target = Target::Untouched,
     .setup = [](const e2e::TempDir& d) { fs::create_directory(d.path("sub")); }},
    {.name = "spectrogram_in_a_missing_folder", .script = kShort,
     .args = {"--script", "@s.tks", "--out", "@out.wav", "--spectrogram", "@nowhere/p.png"}, .status = 2,
     .says = "tonkel: cannot write '@nowhere/p.png': No such file or directory", .target = Target::Untouched},
    {.name = "spectrogram_in_a_read_only_folder", .script = kShort,
     .args = {"--script", "@s.tks", "--out", "@out.wav", "--spectrogram", "@sub/p.png"}, .status = 2,
     .says = "tonkel: cannot write '@sub/p.png': Permission denied", .target = Target::Untouched, .asUser = true,
     .setup =
         [](const e2e::TempDir& d) {
             fs::create_directory(d.path("sub"));
             chmod(d.path("sub").c_str(), 0555);
         }},
    {.name = "sigint_waiting_for_the_spectrogram_fifo", .script = kShort,
     .args = {"--script", "@s.tks", "--out", "@out.wav", "--spectrogram", "@fifo"}, .status = 130,
     .says = "tonkel: interrupted; '@out.wav' is complete, '@fifo' was not written", .target = Target::Wav,
     .signal = SIGINT, .when = When::Written},
    {.name = "sigterm_writing_into_a_spectrogram_fifo_nobody_reads", .script = kShort,
     .args = {"--script", "@s.tks", "--out", "@out.wav", "--spectrogram", "@fifo"}, .status = 128 + SIGTERM,
     .says = "tonkel: stopped by SIGTERM; '@out.wav' is complete, '@fifo' was not written", .target = Target::Wav,
     .signal = SIGTERM, .when = When::Written, .fifoStalls = true},
    // The sound is complete when the picture fails: it stays, and the message says so.
    {.name = "spectrogram_that_fails_after_the_render_keeps_the_sound", .script = kShort,
     .args = {"--script", "@s.tks", "--out", "@out.wav", "--spectrogram", "@full"}, .status = 2,
     .says = "tonkel: cannot write '@full': No space left on device; '@out.wav' is complete", .target = Target::Wav},
    // A render of no length draws the axes alone.
    {.name = "spectrogram_of_a_render_of_no_length", .script = "0 accel 0.2 0 -1\n0 slider 3\n0 end\n",
     .args = {"--script", "@s.tks", "--out", "@out.wav", "--spectrogram", "@p.png"}, .status = 0, .says = "",
     .target = Target::Wav, .frames = 0, .picture = "@p.png"},
    // An output named as a file of another format than its own: refused as --out refuses a
    // picture's name, before anything is drawn or rendered, whatever the option.
    {.name = "out_named_as_a_picture", .script = kShort, .args = {"--script", "@s.tks", "--out", "@p.png"},
     .status = 2, .says = "the render is a WAV file; name it .wav", .target = Target::Absent},
    {.name = "screenshot_named_as_a_sound", .script = kShort, .args = {"--screenshot", "@out.wav"}, .status = 2,
     .says = "the screenshot is a PNG file; name it .png",
     .target = Target::Untouched},
    {.name = "screenshot_named_as_a_script", .script = kShort, .args = {"--screenshot", "@s.tks"}, .status = 2,
     .says = "the screenshot is a PNG file; name it .png", .target = Target::ScriptKept},
    {.name = "screenshot_through_a_link_to_a_sound", .script = kShort, .args = {"--screenshot", "@link.png"},
     .status = 2, .says = "the screenshot is a PNG file; name it .png", .target = Target::Untouched,
     .setup = [](const e2e::TempDir& d) { fs::create_symlink("out.wav", d.path("link.png")); }},
    {.name = "screenshot_with_a_script_named_as_a_sound", .script = kShort,
     .args = {"--screenshot", "@out.wav", "--script", "@s.tks", "--at", "0.5"}, .status = 2,
     .says = "the screenshot is a PNG file; name it .png", .target = Target::Untouched},
    {.name = "spectrogram_named_as_a_sound", .script = kShort,
     .args = {"--script", "@s.tks", "--out", "@new.wav", "--spectrogram", "@out.wav"}, .status = 2,
     .says = "the spectrogram is a PNG file; name it .png", .target = Target::Untouched},
    {.name = "recording_named_as_a_sound", .script = kShort, .args = {"--record", "@out.wav"}, .status = 2,
     .says = "the recording is a performance script; name it .tks", .target = Target::Untouched},
    // A screenshot, picture or description, stopped while it waits for its FIFO's reader.
    {.name = "sigterm_waiting_for_the_screenshot_fifo", .script = kShort, .args = {"--screenshot", "@shot.png"},
     .status = 128 + SIGTERM, .says = "tonkel: stopped by SIGTERM; '@shot.png' was not written",
     .target = Target::Absent, .signal = SIGTERM, .when = When::Caught,
     .setup = [](const e2e::TempDir& d) { mkfifo(d.path("shot.png").c_str(), 0600); }},
    {.name = "sigterm_waiting_for_the_screen_description_fifo", .script = kShort,
     .args = {"--screenshot", "@shot.json"}, .status = 128 + SIGTERM,
     .says = "tonkel: stopped by SIGTERM; '@shot.json' was not written", .target = Target::Absent,
     .signal = SIGTERM, .when = When::Caught,
     .setup = [](const e2e::TempDir& d) { mkfifo(d.path("shot.json").c_str(), 0600); }},
    {.name = "sigint_waiting_for_the_screen_description_fifo", .script = kShort,
     .args = {"--screenshot", "@shot.json", "--script", "@s.tks"}, .status = 130,
     .says = "tonkel: interrupted; '@shot.json' was not written", .target = Target::Absent, .signal = SIGINT,
     .when = When::Caught, .setup = [](const e2e::TempDir& d) { mkfifo(d.path("shot.json").c_str(), 0600); }},
    // Numbers at the edges.
    {"at_nan", "", {"--screenshot", "@out.wav", "--script", "@s.tks", "--at", "nan"}, 2, "--at: T 'nan' is not a number",
     Target::Untouched},
    {"at_hex", "", {"--screenshot", "@out.wav", "--script", "@s.tks", "--at", "0x10"}, 2,
     "--at: T '0x10' is not a number", Target::Untouched},
    {"at_huge", "", {"--screenshot", "@out.wav", "--script", "@s.tks", "--at", "1e999"}, 2,
     "--at: T '1e999' is out of range (0 to 1000000000 seconds)", Target::Untouched},
    {"time_underflows", "1e-400 end\n", {"--script", "@s.tks", "--out", "@out.wav"}, 2,
     "s.tks:1: time '1e-400' is out of range", Target::Untouched},
    {"reading_underflows", "0 accel 0 1e-400 -1\n1 end\n", {"--script", "@s.tks", "--out", "@out.wav"}, 2,
     "s.tks:1: Y '1e-400' is out of range", Target::Untouched},
    // Limits well past any hands and any device's name, refused before anything is rendered.
    {"more_fingers_down_than_the_limit", kCrowd.c_str(), {"--script", "@s.tks", "--out", "@out.wav"}, 2,
     "s.tks:10001: more than 10000 fingers down at once", Target::Untouched},
    {"route_name_past_the_limit", kLongRoute.c_str(), {"--script", "@s.tks", "--out", "@out.wav"}, 2,
     "s.tks:1: the route name 'rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr...' is longer than 256 bytes",
     Target::Untouched},
};

class HostileRun : public ::testing::TestWithParam<Hostile> {};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

}  // namespace

TEST_P(HostileRun, KeepsItsPromises)
{
    const Hostile& h = GetParam();
    if (h.asUser && geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
#ifdef TONKEL_SANITIZED
    if (h.memoryLimit) {
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address space limit";
    }
#endif
    e2e::TempDir dir, io;
    dir.write("s.tks", *h.script ? h.script : kShort);
    const std::string target = expand(dir, h.targetPath);
    const bool fifoTarget = h.target == Target::FifoWav;
    if (h.target == Target::Untouched) dir.write("out.wav", "an earlier render");
    // The file a link names has the link's extension.
    const std::string linked = "real" + fs::path(h.targetPath).extension().string();
    if (h.target == Target::LinkedWav) {
        dir.write(linked, "an earlier render");
        fs::create_symlink(linked, target);
    }
    if (fifoTarget || std::string(h.name).find("fifo") != std::string::npos) {
        ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    }
    for (const char* device : {"@null", "@full"}) {
        const bool named = std::string(h.targetPath) == device ||
                           std::find(h.args.begin(), h.args.end(), device) != h.args.end();
        const bool full = std::string(device) == "@full";
        if (named && mknod(expand(dir, device).c_str(), S_IFCHR | 0666, makedev(1, full ? 7 : 3)) != 0) {
            GTEST_SKIP() << "cannot make a device here: " << std::strerror(errno);
        }
    }
    writePcm16At(dir.path("slow.wav"), 1, 2);  // 48 bytes: two frames, two seconds
    if (h.setup) h.setup(dir);
    const auto before = dir.names();
    // A reader that opens the FIFO and never reads: a write to it blocks once the pipe is full.
    const int stalledReader = h.fifoStalls ? open(dir.path("fifo").c_str(), O_RDONLY | O_NONBLOCK) : -1;

    // The FIFO's reader never blocks the test: opened at once, read until the writer has
    // been and gone, or until the program has ended without coming.
    std::string fromFifo;
    std::thread reader;
    std::atomic<bool> ended{false};
    if (fifoTarget) {
        const int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        reader = std::thread([&, fd] {
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                const int ready = poll(&p, 1, 100);
                if (ready == 0 && ended) break;
                if (ready <= 0) continue;
                char buffer[65536];
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n > 0) fromFifo.append(buffer, static_cast<std::size_t>(n));
                else if (n == 0 && (p.revents & POLLHUP)) break;
            }
            close(fd);
        });
    }
    const Ran r = runHostile(h, dir, io);
    ended = true;
    if (reader.joinable()) reader.join();
    if (stalledReader >= 0) close(stalledReader);

    EXPECT_EQ(r.status, h.status) << r.err;
    std::string wanted = h.says;
    for (auto at = wanted.find("'@"); at != std::string::npos; at = wanted.find("'@", at + 1))
        wanted.replace(at + 1, 1, dir.path(""));
    EXPECT_NE(r.err.find(wanted), std::string::npos) << "wanted: " << wanted << "\n" << r.err;
    EXPECT_FALSE(hasHiddenFile(dir.names())) << "a temporary file is left";

    switch (h.target) {
    case Target::Wav: expectWav(target, h.frames); break;
    case Target::Absent: EXPECT_FALSE(e2e::exists(dir.path("out.wav"))); break;
    case Target::StdoutEmpty:
        EXPECT_FALSE(e2e::exists(dir.path("out.wav")));
        EXPECT_EQ(r.out, "");
        break;
    case Target::ScriptKept: EXPECT_EQ(e2e::readBytes(dir.path("s.tks")), h.script); break;
    case Target::Untouched: EXPECT_EQ(e2e::readBytes(dir.path("out.wav")), "an earlier render"); break;
    case Target::StdoutWav: {
        const std::string path = dir.path("from-stdout.wav");
        std::ofstream(path, std::ios::binary) << r.out;
        expectWav(path, kShortFrames);
        // The same bytes as a render to a file.
        const auto again = e2e::run("tonkel", {"--script", dir.path("s.tks"), "--out", dir.path("file.wav")});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(r.out, e2e::readBytes(dir.path("file.wav")));
        break;
    }
    case Target::FifoWav: {
        EXPECT_TRUE(fs::is_fifo(target));
        const std::string path = dir.path("from-fifo.wav");
        std::ofstream(path, std::ios::binary) << fromFifo;
        expectWav(path, kShortFrames);
        break;
    }
    case Target::LinkedWav:
        EXPECT_TRUE(fs::is_symlink(target));
        if (h.args[0] == "--screenshot") {
            EXPECT_EQ(e2e::readBytes(dir.path(linked)).substr(1, 3), "PNG");
        } else {
            expectWav(dir.path(linked), kShortFrames);
        }
        break;
    case Target::CharDevice: EXPECT_TRUE(fs::is_character_file(target)); break;
    }
    if (h.picture) {
        EXPECT_EQ(e2e::readBytes(expand(dir, h.picture)).substr(1, 3), "PNG");
    }
    // Nothing else appeared beside the target.
    auto after = dir.names();
    if (h.target == Target::Wav) after.erase(std::remove(after.begin(), after.end(), "out.wav"), after.end());
    if (h.picture) after.erase(std::remove(after.begin(), after.end(), expand(dir, h.picture).substr(dir.path("").size())), after.end());
    for (const char* made : {"from-stdout.wav", "from-fifo.wav", "file.wav"})
        after.erase(std::remove(after.begin(), after.end(), made), after.end());
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Runs, HostileRun, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });
