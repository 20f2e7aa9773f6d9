// The scope's and the spectrum's pictures of what plays: the newest output from the audio
// unit's output tap, the scope's 20 ms from a rising zero crossing and the spectrum of the
// last 93 ms over the screen's 40 Hz to 16 kHz axis. A host that draws slowly just sees later
// samples; the render never waits for it. Main thread only; not callback-safe.
#pragma once

#include <vector>

#include "screen_description.h"
#include "signal_view.h"

class OutputPictures {
public:
    static constexpr std::size_t kScopeFrames = 882;      // 20 ms
    static constexpr std::size_t kSpectrumFrames = 4096;  // 93 ms, 10.8 Hz a bin
    static constexpr std::size_t kSpectrumBands = 304;    // one a point across the band

    explicit OutputPictures(double sampleRate = 44100.0);
    // Fills the overlay's scope, spectrum and spectrum axis from the tap.
    void show(HostOverlay& overlay);
    // The same from `samples` that readTap read (kSpectrumFrames of them), elsewhere perhaps.
    void show(HostOverlay& overlay, const std::vector<float>& samples);
    // The tap's newest kSpectrumFrames samples, oldest first; silence before the first ones.
    static void readTap(std::vector<float>& samples);

private:
    SpectrumAnalyser m_spectrum{kSpectrumFrames};
    LogFrequencyAxis m_axis;
    std::vector<float> m_samples, m_levels;
};
