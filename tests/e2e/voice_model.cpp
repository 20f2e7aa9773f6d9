#include "voice_model.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kRate = 44100.0;
constexpr std::size_t kSlice = 120;
constexpr long kTriggerFinger = -1;  // any number no script finger uses

std::uint64_t frameOf(const char* time)
{
    return static_cast<std::uint64_t>(std::floor(std::strtod(time, nullptr) * kRate + 0.5));
}

// The device's 8.24 round trip on the way out: single-precision product, truncation.
float throughDevice(float sample)
{
    const auto fixed = static_cast<std::int32_t>(sample * 16777216.0f);
    return static_cast<float>(fixed) / 16777216.0f;
}

float wrap(float phase)
{
    if (phase > 1.0f) phase -= 1.0f;
    if (phase < 0.0f || phase > 1.0f) phase -= std::floor(phase);
    if (!std::isfinite(phase)) phase = 0.0f;  // a step past the float range starts it again
    return phase;
}

}  // namespace

VoiceModel::VoiceModel(Layout layout) : m_layout(layout), m_beta(layout == Layout::Trigger ? 1.0 : 0.0) {}

void VoiceModel::accel(double x, double y)
{
    if (m_layout == Layout::Trigger) {
        m_fc = 440.0 + 700.0 * x;
        m_fm = 880.0 + 800.0 * y;
    } else {
        m_fc = 440.0 + 500.0 * x;
        m_beta = 10.0 * x;
    }
}

void VoiceModel::touch(const std::string& phase, long finger, float x, float y)
{
    if (phase == "down") {
        // A finger outside the window lands on nothing (the tests keep off the controls).
        if (m_fingers.count(finger) || x < 0.0f || y < 0.0f || x >= 320.0f || y >= 480.0f) return;
        m_fingers.insert(finger);
    } else if (!m_fingers.count(finger)) {
        return;
    }
    const bool single = m_fingers.size() == 1 && m_fingers.count(finger) == 1;
    if (phase == "up" || phase == "cancel") m_fingers.erase(finger);
    if (!single) return;
    if (m_layout == Layout::Trigger && !(x > 0.0f && y > 0.0f)) return;
    m_fcOffset = x;
    m_fmOffset = y;
}

void VoiceModel::slider(double value)
{
    float v = static_cast<float>(value);
    v = std::fmin(std::fmax(v, 0.0f), 10.0f);
    m_beta = v;
}

void VoiceModel::switchTo(bool on)
{
    m_switchOn = on;
    m_toggle = on;
}

void VoiceModel::trigger(bool down)
{
    // A finger presses the trigger and stays on it until it lifts: meanwhile it is one of the
    // event's touches. A lift with no finger there does nothing.
    if (down == (m_fingers.count(kTriggerFinger) == 1)) return;
    if (down) {
        m_fingers.insert(kTriggerFinger);
        m_toggle = false;
    } else {
        m_fingers.erase(kTriggerFinger);
        if (m_switchOn) m_toggle = true;
    }
}

void VoiceModel::interruption(bool begin) { m_interrupted = begin; }

void VoiceModel::render(std::size_t frames, const float* in, float* out)
{
    if (m_interrupted) {
        for (std::size_t i = 0; i < 2 * frames; ++i) out[i] = 0.0f;
        return;
    }
    for (std::size_t i = 0; i < 2 * frames; ++i) out[i] = in[i];
    if (m_layout == Layout::Trigger && m_toggle) return;
    voice(frames, out);
}

void VoiceModel::voice(std::size_t frames, float* out)
{
    if (!m_phasesSet) {
        m_phaseC = static_cast<float>(m_fc / kRate);
        m_phaseM = static_cast<float>(m_fm / kRate);
        m_phasesSet = true;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const double modulator = std::sin(kTwoPi * static_cast<double>(m_phaseM));
        const auto sample = static_cast<float>(std::sin(kTwoPi * static_cast<double>(m_phaseC) + m_beta * modulator));
        out[2 * i] = out[2 * i + 1] = throughDevice(sample);
        m_phaseC = static_cast<float>(static_cast<double>(m_phaseC) + (m_fc + m_fcOffset) / kRate);
        m_phaseM = static_cast<float>(static_cast<double>(m_phaseM) + (m_fm + m_fmOffset) / kRate);
        m_phaseC = wrap(m_phaseC);
        m_phaseM = wrap(m_phaseM);
    }
}

std::string scriptText(const std::vector<Step>& steps, const char* end)
{
    std::string text = "# written by the end-to-end tests\n";
    for (const auto& s : steps) text += std::string(s.time) + " " + s.line + "\n";
    return text + end + " end\n";
}

namespace {

void apply(VoiceModel& model, const std::string& line)
{
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "accel") {
        double x, y, z;
        in >> x >> y >> z;
        model.accel(x, y);
    } else if (kind == "touch") {
        std::string phase;
        long finger;
        double x, y;
        in >> phase >> finger >> x >> y;
        model.touch(phase, finger, static_cast<float>(x), static_cast<float>(y));
    } else if (kind == "slider") {
        double v;
        in >> v;
        model.slider(v);
    } else if (kind == "switch") {
        std::string state;
        in >> state;
        model.switchTo(state == "on");
    } else if (kind == "trigger") {
        std::string state;
        in >> state;
        model.trigger(state == "down");
    } else if (kind == "interruption") {
        std::string state;
        in >> state;
        model.interruption(state == "begin");
    } else if (kind != "button" && kind != "route") {
        throw std::invalid_argument("the model does not know " + line);
    }
}

}  // namespace

std::vector<float> expectedOutput(Layout layout, const std::vector<Step>& steps, const char* end,
                                  const std::vector<float>& mic)
{
    VoiceModel model(layout);
    const std::uint64_t total = frameOf(end);
    std::vector<float> out(2 * total, 0.0f);
    std::vector<float> in(2 * kSlice);
    std::size_t next = 0;
    for (std::uint64_t start = 0; start < total; start += kSlice) {
        while (next < steps.size() && frameOf(steps[next].time) <= start) apply(model, steps[next++].line);
        const std::size_t frames = std::min<std::uint64_t>(kSlice, total - start);
        for (std::size_t i = 0; i < 2 * frames; ++i) {
            const std::size_t at = 2 * start + i;
            in[i] = at < mic.size() ? mic[at] : 0.0f;
        }
        model.render(frames, in.data(), out.data() + 2 * start);
    }
    return out;
}

}  // namespace e2e
