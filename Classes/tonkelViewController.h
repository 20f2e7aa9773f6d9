// The synthesis engine and the view controller: the synthesis parameters, the FM voice with its
// gate, the control mapping and the controller that wires audio, sensors and controls together.
#pragma once

#include <atomic>

#include <cstdint>
#include <map>

#include <AudioToolbox/AudioToolbox.h>
#include <UIKit/UIKit.h>

#include "mo_touch.h"

// ---- FM voice
// The synthesis parameters: written on the main thread, read by the voice once per sample.
// Each is atomic on its own and lock-free; there is no ordering between them.
extern std::atomic<double> g_fc;        // carrier base frequency, Hz
extern std::atomic<double> g_fm;        // modulator base frequency, Hz
extern std::atomic<double> g_fcOffset;  // added to the carrier base frequency, Hz
extern std::atomic<double> g_fmOffset;  // added to the modulator base frequency, Hz
extern std::atomic<double> g_beta;      // modulation index, radians
#if !TONKEL_TWO_BUTTON_LAYOUT
extern std::atomic<bool> toggle;  // the gate: true lets the buffer through, the voice stands still
#endif

// The voice's two phase accumulators, in cycles (1.0 is one period).
struct TonkelPhases {
    float phaseC;  // carrier
    float phaseM;  // modulator
};

// Writes frameSize frames of the voice into buffer (interleaved stereo, the same sample on both
// channels) starting from `phases`, reading every parameter afresh per sample, and advances
// `phases` by frameSize samples. Any thread, one caller per `phases` at a time; callback-safe.
void tonkelVoiceRender(TonkelPhases& phases, Float32* buffer, UInt32 frameSize);

// The voice: sets its phases from g_fc and g_fm on the very first call, then renders as
// tonkelVoiceRender does. Ignores userData. Audio thread, one call at a time; callback-safe.
void tonkelCallback(Float32* buffer, UInt32 frameSize, void* userData);

// The render callback handed to MoAudio::start: the voice, behind the gate in the trigger
// layout (toggle read once per call). Audio thread; callback-safe.
void audioCallback(Float32* buffer, UInt32 frameSize, void* userData);

// tonkelCallback's phases as they stand; false while they are still unset. The audio thread, or
// any thread while nothing renders; callback-safe.
bool tonkelVoicePhases(TonkelPhases* out);
// ---- end of FM voice

// ---- Control mapping: clients of the accelerometer hub and the touch tracker (main thread).

// Tilt sets the base frequencies (two-button layout: the carrier and the modulation index).
void accelCallback(double x, double y, double z, void* data);
// A single finger sets the frequency offsets, measured in the reference view passed as data.
void touchCallback(NSSet* touches, UIView* view, const std::map<intptr_t, MoTouchTrack>& touchPts, void* data);

// ---- The view controller: brings up audio and the sensors, turns control events into the
// gate, the modulation index and the status label. Main thread only.
class tonkelViewController : public UIViewController {
    OBJC_CLASS_DECL(tonkelViewController)
public:
    tonkelViewController* init() { return this; }

    void viewDidLoad() override;
    void didReceiveMemoryWarning() override;
    void viewDidUnload() override;
    void dealloc() override;

    UILabel* mySynthLabel() const { return m_mySynthLabel; }
    void setMySynthLabel(UILabel* label);
#if !TONKEL_TWO_BUTTON_LAYOUT
    UISwitch* mySwitch() const { return m_mySwitch; }
    void setMySwitch(UISwitch* control);
    UISlider* mySlider() const { return m_mySlider; }
    void setMySlider(UISlider* control);
#endif

    // Actions: no argument, sent as the interface description wires them.
#if TONKEL_TWO_BUTTON_LAYOUT
    void hitFeedbackButton();
    void hitSineButton();
#else
    void hitTriggerButton();
    void releaseTriggerButton();
    void switchToggle();
    void controlModIndSlide();
#endif

private:
    UILabel* m_mySynthLabel = nullptr;

public:
    // The reference view of touchCallback; set directly by the interface description.
    UIView* myView = nullptr;

private:
#if !TONKEL_TWO_BUTTON_LAYOUT
    UISwitch* m_mySwitch = nullptr;
    UISlider* m_mySlider = nullptr;
#endif
};
