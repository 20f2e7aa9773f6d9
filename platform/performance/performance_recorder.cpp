#include "performance_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough lines to make room for `end` on a file that takes no byte more.
constexpr std::size_t kLineStartsKept = 64;
// How much of a cut-short file is read to find its last line.
constexpr std::size_t kTailRead = 64 * 1024;

class FileWriter final : public PerformanceRecorder::Writer {
public:
    explicit FileWriter(int fd) : m_fd(fd)
    {
        struct stat info {};
        m_seekable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    }

    bool writeAt(std::uint64_t offset, std::string_view data) override
    {
        const char* p = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            const ssize_t n = m_seekable ? pwrite(m_fd, p, left, static_cast<off_t>(offset)) : ::write(m_fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = EIO;
                return false;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    bool cut(std::uint64_t size) override
    {
        if (!m_seekable) return false;
        while (ftruncate(m_fd, static_cast<off_t>(size)) != 0)
            if (errno != EINTR) return false;
        return true;
    }

private:
    int m_fd;
    bool m_seekable = false;
};

std::string seconds(double time)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.2f", time);
    return text;
}

// A path as the shell reads it back, whatever it holds.
std::string shellQuoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool isTemporarySuffix(std::string_view s)
{
    // mkstemp's six characters.
    return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

// What the log says of one cut-short recording; empty when it is not one (a running program
// holds it, or it cannot be read).
std::string describeCutShort(const std::string& file, const std::string& kept)
{
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat info {};
    std::string note;
    // A recording in progress holds its file locked.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_SH | LOCK_NB) == 0) {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        const std::uint64_t from = size > kTailRead ? size - kTailRead : 0;
        std::string tail(static_cast<std::size_t>(size - from), '\0');
        const ssize_t n = pread(fd, tail.data(), tail.size(), static_cast<off_t>(from));
        tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        // Whole lines only: a line cut by the kill is left out.
        const auto lastBreak = tail.rfind('\n');
        const std::uint64_t whole = lastBreak == std::string::npos ? from : from + lastBreak + 1;
        tail.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
        // The last event's time, and whether it is the end already (a recording that stopped
        // on a full disk, then was killed).
        std::string lastTime = "0";
        bool ended = false;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < tail.size();) {
            const std::size_t eol = tail.find('\n', at);
            lines.push_back(tail.substr(at, eol - at));
            at = eol + 1;
        }
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            std::string line = *it;
            if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
            const auto first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos) continue;
            const auto firstEnd = std::min(line.find_first_of(" \t\r", first), line.size());
            const std::string time = line.substr(first, firstEnd - first);
            std::string timeError;
            if (!parsePerformanceTime(time, timeError)) continue;
            lastTime = time;
            const auto word = line.find_first_not_of(" \t\r", firstEnd);
            ended = word != std::string::npos && line.compare(word, std::string::npos, "end") == 0;
            break;
        }
        note = "recording: " + shellQuoted(file) + " is a recording that was cut short (tonkel was killed before it "
               "finished), " + lastTime + " s long; to keep it: ";
        if (ended)
            note += "mv " + shellQuoted(file) + " " + shellQuoted(kept);
        else
            note += "(head -c " + std::to_string(whole) + " " + shellQuoted(file) + "; echo '" + lastTime +
                    " end') > " + shellQuoted(kept) + " && rm " + shellQuoted(file);
    }
    close(fd);
    return note;
}

}  // namespace

std::unique_ptr<PerformanceRecorder::Writer> PerformanceRecorder::fileWriter(int fd)
{
    return std::make_unique<FileWriter>(fd);
}

PerformanceRecorder::~PerformanceRecorder() = default;  // unfinished: the temporary file goes with m_target

bool PerformanceRecorder::open(const std::string& path, std::string& error,
                               const std::function<void(const std::string&)>& registerTemporary,
                               const WriterMaker& makeWriter)
{
    m_writer.reset();
    m_error.clear();
    m_sealed = false;
    m_size = 0;
    m_lineStarts.clear();
    m_holding = m_rawUntilRelease = false;
    m_held.clear();
    if (!m_target.create(path, error, registerTemporary)) return false;
    // Held as long as this program writes it: a later run tells a leftover from a live one.
    if (!m_target.temporaryPath().empty()) (void)flock(m_target.fd(), LOCK_EX | LOCK_NB);
    m_writer = makeWriter ? makeWriter(m_target.fd()) : fileWriter(m_target.fd());
    if (!writeLine("# recorded by tonkel; replay: tonkel --script THIS --out OUT.wav\n")) {
        error = "cannot write " + m_target.describe() + ": " + std::strerror(errno);
        m_writer.reset();
        m_target.discard();
        return false;
    }
    return true;
}

bool PerformanceRecorder::writeLine(const std::string& text)
{
    if (!m_writer->writeAt(m_size, text)) return false;
    m_lineStarts.push_back(m_size);
    if (m_lineStarts.size() > kLineStartsKept) m_lineStarts.pop_front();
    m_size += text.size();
    return true;
}

void PerformanceRecorder::write(const PerformanceEvent& event)
{
    if (!m_writer || failed()) return;
    PerformanceEvent line = event;
    line.time = std::max(line.time, m_lastTime);
    if (!writeLine(formatPerformanceEvent(line) + "\n")) {
        stop(errno, line.time);
        return;
    }
    m_lastTime = line.time;
    if (std::holds_alternative<perf::End>(line.action)) m_sealed = true;
}

void PerformanceRecorder::stop(int error, double time)
{
    m_error = "cannot write " + m_target.describe() + ": " + std::strerror(error);
    m_held.clear();
    m_holding = m_rawUntilRelease = false;
    // What is on file replays: whole lines, then the end. Where the end takes room the file
    // does not have, the last lines make way for it.
    bool cut = m_writer->cut(m_size);
    const std::string end = formatPerformanceEvent(PerformanceEvent{time, perf::End{}}) + "\n";
    while (cut) {
        if (m_writer->writeAt(m_size, end)) {
            m_size += end.size();
            m_sealed = true;
            break;
        }
        if (m_lineStarts.empty() || !m_writer->cut(m_size)) break;
        m_size = m_lineStarts.back();
        m_lineStarts.pop_back();
        cut = m_writer->cut(m_size);
    }
    m_lastTime = time;
    // At the end, finish says it itself.
    if (m_onFailure && !m_finishing)
        m_onFailure(m_error + "; the recording stops at " + seconds(time) + " s" +
                    (m_sealed ? " and keeps what was played until then" : "") + "; playing goes on");
}

void PerformanceRecorder::record(const PerformanceEvent& event, Alternative alternative)
{
    if (!m_writer || failed()) return;
    if (m_rawUntilRelease) {
        if (alternative != Alternative::Control) write(event);
        return;
    }
    if (m_holding) {
        if (m_held.empty()) m_holdStart = event.time;
        m_held.push_back(Held{event, alternative});
        if (m_held.size() >= kMaxHeldLines || event.time - m_holdStart >= kMaxHoldSeconds) giveUpHold();
        return;
    }
    if (alternative == Alternative::Always) write(event);
}

void PerformanceRecorder::giveUpHold()
{
    m_holding = false;
    m_rawUntilRelease = true;
    std::vector<Held> held;
    held.swap(m_held);
    for (const Held& h : held)
        if (h.alternative != Alternative::Control) write(h.event);
}

void PerformanceRecorder::tick(double now)
{
    if (m_holding && !m_held.empty() && now - m_holdStart >= kMaxHoldSeconds) giveUpHold();
}

void PerformanceRecorder::release(bool keepRaw)
{
    m_holding = false;
    if (m_rawUntilRelease) {
        m_rawUntilRelease = false;
        return;
    }
    const Alternative kept = keepRaw ? Alternative::Raw : Alternative::Control;
    std::vector<Held> held;
    held.swap(m_held);
    for (const Held& h : held) {
        if (h.alternative == Alternative::Always || h.alternative == kept) write(h.event);
    }
}

bool PerformanceRecorder::finish(double endTime, std::string& error)
{
    if (!m_writer) {
        error = "the recording was not open";
        return false;
    }
    if (!failed()) {
        release(true);
        m_finishing = true;
        write(PerformanceEvent{endTime, perf::End{}});
        m_finishing = false;
    }
    m_writer.reset();
    std::string commitError;
    // A recording that stopped early is kept as far as it got, if that replays.
    if (failed() && !m_sealed) m_target.discard();
    const bool committed = (!failed() || m_sealed) && m_target.commit(commitError);
    if (failed()) {
        error = m_error;
        if (committed) error += "; " + m_target.describe() + " holds what was played until " + seconds(m_lastTime) + " s";
        return false;
    }
    if (!committed) {
        error = commitError;
        return false;
    }
    return true;
}

std::vector<std::string> PerformanceRecorder::cutShortRecordings(const std::string& path)
{
    std::vector<std::string> notes;
    ReplacingFile::Destination d;
    std::string error;
    if (path == "-" || !ReplacingFile::resolve(path, d, error) || d.straight) return notes;
    const auto slash = d.path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : d.path.substr(0, slash + 1);
    const std::string prefix = "." + d.name + ".";
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return notes;
    std::vector<std::string> found;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            isTemporarySuffix(std::string_view(name).substr(prefix.size())))
            found.push_back(name);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    // Kept beside the target, under a name of its own: "mine-Ab12Cd.tks".
    const auto dot = d.name.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? d.name : d.name.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : d.name.substr(dot);
    for (const std::string& name : found) {
        const std::string kept = folder + stem + "-" + name.substr(prefix.size()) + extension;
        std::string note = describeCutShort(folder + name, kept);
        if (!note.empty()) notes.push_back(std::move(note));
    }
    return notes;
}
