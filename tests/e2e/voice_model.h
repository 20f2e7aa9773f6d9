// A reference for what the programs must write: the FM voice, its gate and the control
// mapping, computed directly from their rules, with the script's events applied between
// 120-frame slices. Written from the voice's algorithm, not from the application's code.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace e2e {

enum class Layout { Trigger, TwoButton };

class VoiceModel {
public:
    explicit VoiceModel(Layout layout);

    // The gestures, as the application maps them.
    void accel(double x, double y);
    void touch(const std::string& phase, long finger, float x, float y);
    void slider(double value);  // kept within 0..10
    void switchTo(bool on);
    void trigger(bool down);
    void interruption(bool begin);

    // One slice: `in` is the microphone (interleaved stereo), `out` receives the file's samples.
    void render(std::size_t frames, const float* in, float* out);

private:
    void voice(std::size_t frames, float* out);

    Layout m_layout;
    double m_fc = 440.0, m_fm = 880.0, m_fcOffset = 0.0, m_fmOffset = 0.0, m_beta;
    bool m_toggle = false, m_switchOn = false, m_interrupted = false;
    bool m_phasesSet = false;
    float m_phaseC = 0, m_phaseM = 0;
    std::set<long> m_fingers;
};

// One line of a test script and what it does to the model.
struct Step {
    const char* time;  // as written in the script
    std::string line;  // the event after the time ("accel 0.5 0 -1")
};

// The script text of `steps`, ending at `end` seconds.
std::string scriptText(const std::vector<Step>& steps, const char* end);

// The file the program must write for `steps` (interleaved stereo), with `mic` as the
// microphone (interleaved stereo, silence past its end).
std::vector<float> expectedOutput(Layout layout, const std::vector<Step>& steps, const char* end,
                                  const std::vector<float>& mic = {});

}  // namespace e2e
