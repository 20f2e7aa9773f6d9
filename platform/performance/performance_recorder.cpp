#include "performance_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <Foundation/NSLogText.h>

PerformanceRecorder::~PerformanceRecorder()
{
    if (m_file) std::fclose(m_file);  // unfinished: the temporary file goes with m_target
}

bool PerformanceRecorder::open(const std::string& path, std::string& error,
                               const std::function<void(const std::string&)>& registerTemporary)
{
    if (!m_target.create(path, error, registerTemporary)) return false;
    const int fd = fcntl(m_target.fd(), F_DUPFD_CLOEXEC, 3);
    m_file = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!m_file) {
        if (fd >= 0) close(fd);
        error = "cannot write " + NSLogQuoted(path, kLogPathBytes) + ": " + std::strerror(errno);
        m_target.discard();
        return false;
    }
    std::fputs("# recorded by tonkel; replay: tonkel --script THIS --out OUT.wav\n", m_file);
    return true;
}

void PerformanceRecorder::write(const PerformanceEvent& event)
{
    if (!m_file) return;
    PerformanceEvent line = event;
    line.time = std::max(line.time, m_lastTime);
    m_lastTime = line.time;
    const std::string text = formatPerformanceEvent(line) + "\n";
    if (std::fputs(text.c_str(), m_file) < 0) m_writeFailed = true;
}

void PerformanceRecorder::record(const PerformanceEvent& event, Alternative alternative)
{
    if (m_holding) {
        m_held.push_back(Held{event, alternative});
        return;
    }
    if (alternative == Alternative::Always) write(event);
}

void PerformanceRecorder::release(bool keepRaw)
{
    m_holding = false;
    const Alternative kept = keepRaw ? Alternative::Raw : Alternative::Control;
    for (const Held& held : m_held) {
        if (held.alternative == Alternative::Always || held.alternative == kept) write(held.event);
    }
    m_held.clear();
}

bool PerformanceRecorder::finish(double endTime, std::string& error)
{
    if (!m_file) {
        error = "the recording was not open";
        return false;
    }
    release(true);
    write(PerformanceEvent{endTime, perf::End{}});
    const bool flushed = std::fflush(m_file) == 0 && !m_writeFailed;
    const int flushErrno = errno;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!flushed || !closed) {
        error = "cannot write " + ReplacingFile::describe(m_target.target()) + ": " + std::strerror(flushed ? errno : flushErrno);
        m_target.discard();
        return false;
    }
    return m_target.commit(error);
}
