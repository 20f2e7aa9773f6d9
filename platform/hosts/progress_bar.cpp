#include "progress_bar.h"

#include <cstdio>

#include <unistd.h>

ProgressBar::ProgressBar(std::string label, std::uint64_t total, std::uint64_t worthShowing)
    : m_label(std::move(label)), m_total(total),
      m_shown(total > 0 && total >= worthShowing && isatty(STDERR_FILENO) == 1)
{
}

ProgressBar::~ProgressBar()
{
    if (m_drawn) std::fprintf(stderr, "\r\033[K");
}

void ProgressBar::update(std::uint64_t done)
{
    if (!m_shown) return;
    const auto now = std::chrono::steady_clock::now();
    if (m_drawn && now - m_lastDraw < std::chrono::milliseconds(100) && done < m_total) return;
    m_lastDraw = now;
    draw(done);
}

void ProgressBar::draw(std::uint64_t done)
{
    constexpr int kWidth = 40;
    if (done > m_total) done = m_total;
    const int filled = static_cast<int>(done * kWidth / m_total);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%", m_label.c_str(), bar,
                 static_cast<int>(done * 100 / m_total));
    std::fflush(stderr);
    m_drawn = true;
}
