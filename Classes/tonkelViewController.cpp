#include "tonkelViewController.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tonkelVoiceKernel.h"
#include "mo_accel.h"
#include "mo_audio.h"
#include "mo_touch.h"

// ---- FM voice
// Two-operator FM: one sine carrier phase-modulated by one sine modulator, at full scale, the
// same sample on both channels. Phases are single precision, everything else double.

static_assert(std::atomic<double>::is_always_lock_free, "the audio thread must never wait");
static_assert(std::atomic<bool>::is_always_lock_free, "the audio thread must never wait");

std::atomic<double> g_fc{440.0};
std::atomic<double> g_fm{880.0};
std::atomic<double> g_fcOffset{0.0};
std::atomic<double> g_fmOffset{0.0};
#if TONKEL_TWO_BUTTON_LAYOUT
std::atomic<double> g_beta{0.0};
#else
std::atomic<double> g_beta{1.0};
std::atomic<bool> toggle{false};
#endif

namespace {

// The voice's own rate: the rate asked of the audio module, not the one the stream runs at.
constexpr double kVoiceRate = 44100.0;

// Relaxed is enough: each parameter stands alone and no other memory hangs on it.
inline double load(const std::atomic<double>& parameter)
{
    return parameter.load(std::memory_order_relaxed);
}

// frequency / 44100 for one phase, from a base and an offset, worked out again only when one of
// them changes: the same two inputs give the same sum and quotient bit for bit, and a division
// (or an addition and a test of its bits) per sample would otherwise cost more than all the
// rest of the reading. The inputs are compared by bits, so that -0.0 and NaNs are told apart
// too.
class PhaseStep {
public:
    double operator()(const std::atomic<double>& base, const std::atomic<double>& offset)
    {
        const std::uint64_t baseBits = std::bit_cast<std::uint64_t>(load(base));
        const std::uint64_t offsetBits = std::bit_cast<std::uint64_t>(load(offset));
        if (((baseBits ^ m_baseBits) | (offsetBits ^ m_offsetBits)) != 0) [[unlikely]] {
            m_baseBits = baseBits;
            m_offsetBits = offsetBits;
            m_step = (std::bit_cast<double>(baseBits) + std::bit_cast<double>(offsetBits)) / kVoiceRate;
        }
        return m_step;
    }

private:
    // Before the first reading: a NaN of our own, with the step those two inputs would give, so
    // that even a first reading of exactly these bits gets its own quotient.
    static constexpr std::uint64_t kNone = 0x7ff8dead0000beefu;
    std::uint64_t m_baseBits = kNone;
    std::uint64_t m_offsetBits = kNone;
    double m_step = (std::bit_cast<double>(kNone) + std::bit_cast<double>(kNone)) / kVoiceRate;
};

// tonkelCallback's phases: unset until its first call, then touched by the audio thread only.
enum PhaseState : int { kPhasesUnset, kPhasesSettingUp, kPhasesSet };
std::atomic<int> s_phaseState{kPhasesUnset};
TonkelPhases s_phases{0.0f, 0.0f};

// First call only: one sample step into each cycle, from the base frequencies as they stand.
// The winner of the exchange sets the phases; a concurrent first caller waits the few loads
// and stores that takes, and every later call costs one acquire load.
void setUpPhasesOnce()
{
    if (s_phaseState.load(std::memory_order_acquire) == kPhasesSet) return;
    int expected = kPhasesUnset;
    if (s_phaseState.compare_exchange_strong(expected, kPhasesSettingUp, std::memory_order_acquire)) {
        s_phases.phaseC = static_cast<float>(load(g_fc) / kVoiceRate);
        s_phases.phaseM = static_cast<float>(load(g_fm) / kVoiceRate);
        s_phaseState.store(kPhasesSet, std::memory_order_release);
        return;
    }
    while (s_phaseState.load(std::memory_order_acquire) != kPhasesSet) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
}

}  // namespace

void tonkelVoiceRender(TonkelPhases& phases, Float32* buffer, UInt32 frameSize)
{
    if (frameSize == 0) return;  // writes nothing, advances nothing, touches nothing
    PhaseStep carrierStep, modulatorStep;
    TonkelVoiceChunk chunk;
    while (frameSize > 0) {
        const UInt32 frames = std::min(frameSize, kTonkelVoiceChunk);
        // Every parameter read afresh for every sample, in order: a write lands from the next
        // sample on. The phases and sines that follow use each sample's own reading.
        chunk.beta[0] = load(g_beta);
        chunk.stepC[0] = carrierStep(g_fc, g_fcOffset);
        chunk.stepM[0] = modulatorStep(g_fm, g_fmOffset);
        if (tonkelPhaseRunsPay(chunk.stepC[0]) || tonkelPhaseRunsPay(chunk.stepM[0])) {
            for (UInt32 i = 1; i < frames; i++) {
                chunk.beta[i] = load(g_beta);
                chunk.stepC[i] = carrierStep(g_fc, g_fcOffset);
                chunk.stepM[i] = modulatorStep(g_fm, g_fmOffset);
            }
            tonkelVoicePass(chunk, frames, &phases.phaseC, &phases.phaseM, buffer);
        } else {
            // The usual case: both phases sample by sample, as every variant would advance them,
            // in the reading's own loop, whose loads and tests the processor then does in the
            // shadow of the two recurrences' latency.
            float c = phases.phaseC, m = phases.phaseM;
            double stepC = chunk.stepC[0], stepM = chunk.stepM[0];
            for (UInt32 i = 0;;) {
                chunk.phaseC[i] = c;
                chunk.phaseM[i] = m;
                c = tonkelAdvancePhase(c, stepC);
                m = tonkelAdvancePhase(m, stepM);
                if (++i == frames) break;
                chunk.beta[i] = load(g_beta);
                stepC = carrierStep(g_fc, g_fcOffset);
                stepM = modulatorStep(g_fm, g_fmOffset);
            }
            chunk.phaseC[frames] = phases.phaseC = c;
            chunk.phaseM[frames] = phases.phaseM = m;
            tonkelVoiceSines(chunk, frames, buffer);
        }
        buffer += 2 * frames;
        frameSize -= frames;
    }
}

void tonkelCallback(Float32* buffer, UInt32 frameSize, void* userData)
{
    (void)userData;
    setUpPhasesOnce();
    tonkelVoiceRender(s_phases, buffer, frameSize);
}

void audioCallback(Float32* buffer, UInt32 frameSize, void* userData)
{
#if !TONKEL_TWO_BUTTON_LAYOUT
    // Read once per call: the gate opens and closes on buffer boundaries. While it is closed
    // the buffer keeps what the render cycle put there (the input) and the phases stand still.
    if (toggle.load(std::memory_order_relaxed)) return;
#endif
    tonkelCallback(buffer, frameSize, userData);
}

bool tonkelVoicePhases(TonkelPhases* out)
{
    if (s_phaseState.load(std::memory_order_acquire) != kPhasesSet) return false;
    *out = s_phases;
    return true;
}
// ---- end of FM voice

// ---- Control mapping

void accelCallback(double x, double y, double z, void* data)
{
    (void)z;
    (void)data;
#if TONKEL_TWO_BUTTON_LAYOUT
    (void)y;  // this layout leaves the modulator's base alone
    g_fc = 440.0 + 500.0 * x;
    g_beta = 10.0 * x;
#else
    g_fc = 440.0 + 700.0 * x;
    g_fm = 880.0 + 800.0 * y;
#endif
}

void touchCallback(NSSet* touches, UIView* view, const std::map<intptr_t, MoTouchTrack>& touchPts, void* data)
{
    (void)view;
    (void)touchPts;
    NSLog(NSSTR("Touch!!!"));

    UIView* referenceView = (UIView*)data;
    if (touches->count() != 1) return;

    for (id member : *touches) {
        UITouch* touch = static_cast<UITouch*>(member);
        CGPoint pt = touch->locationInView(referenceView);
#if TONKEL_TWO_BUTTON_LAYOUT
        g_fcOffset = (double)pt.x;
        g_fmOffset = (double)pt.y;
#else
        // Points on or beyond the top or left edge leave the offsets alone.
        if (pt.x > 0.0f && pt.y > 0.0f) {
            g_fcOffset = (double)pt.x;
            g_fmOffset = (double)pt.y;
        }
#endif
        NSLog(NSSTR("%f %f"), (double)pt.x, (double)pt.y);
    }
}

// ---- View controller

namespace {

template <void (tonkelViewController::*Action)()>
void sendAction(id self, SEL)
{
    (static_cast<tonkelViewController*>(self)->*Action)();
}

void addAction(Class cls, const char* name, void (*imp)(id, SEL))
{
    class_addMethod(cls, sel_registerName(name), reinterpret_cast<IMP>(imp));
}

}  // namespace

Class tonkelViewController::klass()
{
    static Class cls = [] {
        Class c = objc_allocateClassPair(UIViewController::klass(), "tonkelViewController");
#if TONKEL_TWO_BUTTON_LAYOUT
        addAction(c, "hitFeedbackButton", &sendAction<&tonkelViewController::hitFeedbackButton>);
        addAction(c, "hitSineButton", &sendAction<&tonkelViewController::hitSineButton>);
#else
        addAction(c, "hitTriggerButton", &sendAction<&tonkelViewController::hitTriggerButton>);
        addAction(c, "releaseTriggerButton", &sendAction<&tonkelViewController::releaseTriggerButton>);
        addAction(c, "switchToggle", &sendAction<&tonkelViewController::switchToggle>);
        addAction(c, "controlModIndSlide", &sendAction<&tonkelViewController::controlModIndSlide>);
#endif
        return c;
    }();
    return cls;
}

void tonkelViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();

    NSLog(NSSTR("Initializing Audio"));
    if (!MoAudio::init(44100.0, 120, 2)) {
        NSLog(NSSTR("cannot initialize real-time audio!"));
        return;
    }
    if (!MoAudio::start(audioCallback, NULL)) {
        NSLog(NSSTR("cannot initialize real-time audio!"));
        return;
    }

    MoAccel::instance()->addCallback(accelCallback, NULL);
    MoTouch::instance()->addCallback(touchCallback, myView);
}

void tonkelViewController::didReceiveMemoryWarning()
{
    UIViewController::didReceiveMemoryWarning();
}

void tonkelViewController::viewDidUnload()
{
    // Nothing to give up: the controller lives as long as the program.
}

void tonkelViewController::dealloc()
{
    UIViewController::dealloc();
}

void tonkelViewController::setMySynthLabel(UILabel* label)
{
    objc_setProperty(this, sel_registerName("setMySynthLabel:"), m_mySynthLabel, label, false, false);
}

#if TONKEL_TWO_BUTTON_LAYOUT

void tonkelViewController::hitFeedbackButton()
{
    NSLog(NSSTR("Hit FeedBack Button"));
    m_mySynthLabel->setText(NSSTR("Feedback"));
}

void tonkelViewController::hitSineButton()
{
    NSLog(NSSTR("Hit Sine Button"));
    m_mySynthLabel->setText(NSSTR("Sine"));
}

#else

void tonkelViewController::setMySwitch(UISwitch* control)
{
    objc_setProperty(this, sel_registerName("setMySwitch:"), m_mySwitch, control, false, false);
}

void tonkelViewController::setMySlider(UISlider* control)
{
    objc_setProperty(this, sel_registerName("setMySlider:"), m_mySlider, control, false, false);
}

void tonkelViewController::hitTriggerButton()
{
    NSLog(NSSTR("Hit Trigger Button"));
    m_mySynthLabel->setText(NSSTR("Trigger"));
    toggle = false;
}

void tonkelViewController::releaseTriggerButton()
{
    NSLog(NSSTR("Release Trigger Button"));
    m_mySynthLabel->setText(NSSTR("release Trigger"));
    if (m_mySwitch->isOn()) toggle = true;
}

void tonkelViewController::switchToggle()
{
    bool on = m_mySwitch->isOn();
    toggle = on;
    NSLog(on ? NSSTR("Trigger Enabled") : NSSTR("Disabled"));
}

void tonkelViewController::controlModIndSlide()
{
    NSLog(NSSTR("Control Modulation Index Slide"));
    m_mySynthLabel->setText(NSSTR("Modulation Index"));
    g_beta = (double)m_mySlider->value();
}

#endif
