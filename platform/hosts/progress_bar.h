// A one-line progress bar on standard error, drawn only when standard error is a terminal and
// the job is long enough to be worth watching. Main thread; not callback-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ProgressBar {
public:
    // `total` units of work, shown when it is at least `worthShowing` and stderr is a terminal.
    ProgressBar(std::string label, std::uint64_t total, std::uint64_t worthShowing);
    ~ProgressBar();  // clears the line
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Cheap to call often: redraws at most ten times a second.
    void update(std::uint64_t done);
    bool shown() const { return m_shown; }

private:
    void draw(std::uint64_t done);
    std::string m_label;
    std::uint64_t m_total;
    bool m_shown;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_lastDraw;
};
