// Writes what the person plays as a performance script into a temporary file beside the
// target, renamed over it when the recording ends with its `end` line.
//
// Each line reaches the file as it is played, whole, in one write: a program killed outright
// (SIGKILL, a crash, the power) leaves the hidden temporary file holding every line played
// until a moment before, and a later recording to the same target points it out
// (cutShortRecordings). A line the system refuses (a full disk, a file size limit) stops the
// recording there: the file is cut back to its last whole line and given its `end`, so that
// it replays what was played until then, and the failure handler is told at once; playing
// goes on.
//
// Lines may be held back for a while (hold, then release): the finger router records a finger
// on a control both as raw touch lines and as control lines and decides, once the finger has
// lifted, which of the two replays the same (see finger_router.h). Held lines keep their order
// with everything recorded meanwhile. A hold lasts at most kMaxHoldSeconds and kMaxHeldLines:
// past either, the raw lines, which always replay the same, are written and the hold ends, so
// that memory stays bounded and the file keeps up with the playing whatever a sender does.
// Main thread only; not callback-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "performance_script.h"
#include "replacing_file.h"

class PerformanceRecorder {
public:
    // Which held lines survive a release.
    enum class Alternative { Always, Raw, Control };

    static constexpr double kMaxHoldSeconds = 1.0;
    static constexpr std::size_t kMaxHeldLines = 1000;

    // Where the lines go: the recording's file, unless a test stands in for it.
    class Writer {
    public:
        virtual ~Writer() = default;
        // Writes all of `data` at byte `offset`; false with errno set when the system refuses
        // (part of it may have been written).
        virtual bool writeAt(std::uint64_t offset, std::string_view data) = 0;
        // Cuts the file to `size` bytes; false when it cannot be cut (a pipe, a device).
        virtual bool cut(std::uint64_t size) = 0;
    };
    // Makes the writer for the file open on `fd` (the recording keeps the descriptor).
    using WriterMaker = std::function<std::unique_ptr<Writer>(int fd)>;
    // The writer of a plain descriptor: positioned writes where the file can seek, else in order.
    static std::unique_ptr<Writer> fileWriter(int fd);

    PerformanceRecorder() = default;
    PerformanceRecorder(const PerformanceRecorder&) = delete;
    PerformanceRecorder& operator=(const PerformanceRecorder&) = delete;
    ~PerformanceRecorder();

    // Creates the temporary file and writes the script's opening comment; false with `error`
    // set when the target cannot be written. `registerTemporary` is told its name as it comes
    // to exist (see ReplacingFile::create). `makeWriter`: where the lines go (tests).
    bool open(const std::string& path, std::string& error,
              const std::function<void(const std::string&)>& registerTemporary = {},
              const WriterMaker& makeWriter = {});
    bool isOpen() const { return m_writer != nullptr; }

    // Told once, as soon as a line cannot be written, what happened ("cannot write 'P': No
    // space left on device; the recording stops at 12.3 s ...").
    void setFailureHandler(std::function<void(const std::string&)> handler) { m_onFailure = std::move(handler); }
    // A line could not be written: nothing more is recorded.
    bool failed() const { return !m_error.empty(); }
    // What went wrong ("cannot write 'P': why"), empty while all is well.
    const std::string& failure() const { return m_error; }

    // One event. Times never go backwards in the file: an earlier time is written as the last.
    void record(const PerformanceEvent& event, Alternative alternative = Alternative::Always);
    // From now on lines are kept back until release(). Nested holds are one hold.
    void hold()
    {
        if (!m_rawUntilRelease) m_holding = true;
    }
    // Writes the held lines that are Always or of the chosen alternative, in their order.
    void release(bool keepRaw);
    // Time passes (the audio clock): a hold that has lasted kMaxHoldSeconds is written out as
    // raw lines even when nothing else is recorded meanwhile.
    void tick(double now);

    // Releases what is held (raw), writes `end` at `endTime` (or the last time, if later),
    // closes and renames the file. False with `error` set if it cannot be finished; a
    // recording that failed is kept all the same, as far as it got, and `error` says so.
    bool finish(double endTime, std::string& error);
    const std::string& path() const { return m_target.target(); }

    // The hidden temporary files of recordings to `path` left by a program that was killed
    // before it finished (none that a running program still writes), each with a line for
    // the log that names it and says how to keep it.
    static std::vector<std::string> cutShortRecordings(const std::string& path);

private:
    void write(const PerformanceEvent& event);
    void giveUpHold();
    void stop(int error, double time);
    bool writeLine(const std::string& text);

    ReplacingFile m_target;
    std::unique_ptr<Writer> m_writer;
    std::uint64_t m_size = 0;                 // bytes on file, every one in a whole line
    std::deque<std::uint64_t> m_lineStarts;   // where the last lines begin (to make room for `end`)
    std::string m_error;
    bool m_sealed = false;  // the file ends with its `end` already
    bool m_finishing = false;
    double m_lastTime = 0;
    std::function<void(const std::string&)> m_onFailure;

    bool m_holding = false;
    bool m_rawUntilRelease = false;  // a hold given up: raw lines straight to the file
    double m_holdStart = 0;
    struct Held {
        PerformanceEvent event;
        Alternative alternative;
    };
    std::vector<Held> m_held;
};
