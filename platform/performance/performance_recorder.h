// Writes what the person plays as a performance script, line by line into a temporary file
// beside the target, renamed over it when the recording ends with its `end` line: an
// interrupted program leaves no half-written script.
//
// Lines may be held back for a while (hold, then release): the finger router records a finger
// on a control both as raw touch lines and as control lines and decides, once the finger has
// lifted, which of the two replays the same (see finger_router.h). Held lines keep their order
// with everything recorded meanwhile. Main thread only; not callback-safe.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "performance_script.h"
#include "replacing_file.h"

class PerformanceRecorder {
public:
    // Which held lines survive a release.
    enum class Alternative { Always, Raw, Control };

    PerformanceRecorder() = default;
    PerformanceRecorder(const PerformanceRecorder&) = delete;
    PerformanceRecorder& operator=(const PerformanceRecorder&) = delete;
    ~PerformanceRecorder();

    // Creates the temporary file; false with `error` set when the target cannot be written.
    // `registerTemporary` is told its name as it comes to exist (see ReplacingFile::create).
    bool open(const std::string& path, std::string& error,
              const std::function<void(const std::string&)>& registerTemporary = {});
    bool isOpen() const { return m_file != nullptr; }

    // One event. Times never go backwards in the file: an earlier time is written as the last.
    void record(const PerformanceEvent& event, Alternative alternative = Alternative::Always);
    // From now on lines are kept back until release(). Nested holds are one hold.
    void hold() { m_holding = true; }
    // Writes the held lines that are Always or of the chosen alternative, in their order.
    void release(bool keepRaw);

    // Releases what is held (raw), writes `end` at `endTime` (or the last time, if later),
    // closes and renames the file. False with `error` set if it cannot be finished.
    bool finish(double endTime, std::string& error);
    const std::string& path() const { return m_target.target(); }

private:
    void write(const PerformanceEvent& event);

    ReplacingFile m_target;
    std::FILE* m_file = nullptr;
    bool m_writeFailed = false;
    double m_lastTime = 0;
    bool m_holding = false;
    struct Held {
        PerformanceEvent event;
        Alternative alternative;
    };
    std::vector<Held> m_held;
};
