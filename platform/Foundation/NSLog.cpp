// The system log: one line per call on standard error, written with a single write(2) so that
// lines from different threads never interleave.
#include "Foundation/NSLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "Foundation/NSLogText.h"
#include "Foundation/NSString.h"

namespace {

std::atomic<bool> g_enabled{true};

std::string linePrefix()
{
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[96];
#if defined(SYS_gettid)
    const long thread = static_cast<long>(syscall(SYS_gettid));
#else
    const long thread = static_cast<long>(getpid());  // one thread, no thread ids (the web page)
#endif
    std::snprintf(prefix, sizeof prefix, "%s.%03d tonkel[%ld:%ld] ", stamp, static_cast<int>(millis),
                  static_cast<long>(getpid()), thread);
    return prefix;
}

std::string format(const char* fmt, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int size = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (size <= 0) return std::string();
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<size_t>(size));
    return text;
}

void writeAll(const std::string& line)
{
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to log to; nothing else to do
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void NSLogHostSetEnabled(bool enabled) { g_enabled.store(enabled); }

void NSLogv(NSString* format_, va_list args)
{
    if (!g_enabled.load(std::memory_order_relaxed)) return;
    std::string line = linePrefix();
    std::string message = format_ ? format(format_->UTF8String(), args) : std::string("(null)");
    // A message that brings its own newline gets no second one; any other control byte in it
    // is shown escaped, so that no text it carries can add a line of its own.
    if (!message.empty() && message.back() == '\n') message.pop_back();
    line += NSLogLineText(message);
    line += '\n';
    writeAll(line);
}

void NSLog(NSString* format_, ...)
{
    va_list args;
    va_start(args, format_);
    NSLogv(format_, args);
    va_end(args);
}
