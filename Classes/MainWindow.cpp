// The interface description: the window, the application delegate, the view controller with
// its controls, outlets and control-event wiring. 320 x 480 points: myView covers the window,
// the status label sits at the top and lets touches through, every control lies in the bottom
// band (y >= 360) so that a touch anywhere above it reaches myView. Each view carries an
// identifier by which hosts (scripts, the window) find it.
#include <UIKit/UIKit.h>

#include "tonkelAppDelegate.h"
#include "tonkelViewController.h"

namespace {

const CGRect kWindowFrame = {{0, 0}, {320, 480}};

template <class Control>
Control* addControl(UIView* parent, Control* control, CGRect frame, const char* identifier)
{
    control->initWithFrame(frame);
    control->setAccessibilityIdentifier(identifier);
    parent->addSubview(control);
    return control;
}

void wire(UIControl* control, tonkelViewController* target, const char* action, UIControlEvents events)
{
    control->addTarget(target, sel_registerName(action), events);
}

void loadControls(tonkelViewController* controller, UIView* myView)
{
#if TONKEL_TWO_BUTTON_LAYOUT
    UIButton* feedback = addControl(myView, UIButton::alloc(), CGRectMake(20, 400, 130, 56), "feedback");
    feedback->setTitle(NSSTR("Feedback"));
    wire(feedback, controller, "hitFeedbackButton", UIControlEventTouchUpInside);
    feedback->release();

    UIButton* sine = addControl(myView, UIButton::alloc(), CGRectMake(170, 400, 130, 56), "sine");
    sine->setTitle(NSSTR("Sine"));
    wire(sine, controller, "hitSineButton", UIControlEventTouchUpInside);
    sine->release();
#else
    UISwitch* triggerSwitch = addControl(myView, UISwitch::alloc(), CGRectMake(20, 372, 80, 40), "switch");
    triggerSwitch->setOn(false);
    wire(triggerSwitch, controller, "switchToggle", UIControlEventValueChanged);
    controller->setMySwitch(triggerSwitch);
    triggerSwitch->release();

    UISlider* slider = addControl(myView, UISlider::alloc(), CGRectMake(116, 372, 184, 40), "slider");
    slider->setMinimumValue(0.0f);
    slider->setMaximumValue(10.0f);
    slider->setValue(1.0f);  // the initial modulation index
    wire(slider, controller, "controlModIndSlide", UIControlEventValueChanged);
    controller->setMySlider(slider);
    slider->release();

    UIButton* trigger = addControl(myView, UIButton::alloc(), CGRectMake(20, 420, 280, 52), "trigger");
    trigger->setTitle(NSSTR("Trigger"));
    wire(trigger, controller, "hitTriggerButton", UIControlEventTouchDown);
    // Every way a press can end releases the trigger, so it never sticks when the finger
    // slides off or the touch is cancelled.
    wire(trigger, controller, "releaseTriggerButton",
         UIControlEventTouchUpInside | UIControlEventTouchUpOutside | UIControlEventTouchCancel);
    trigger->release();
#endif
}

// What the hosts show of the voice: read straight from the synthesis parameters.
void readVoice(UIApplicationVoiceState* state)
{
    state->carrierBase = g_fc.load(std::memory_order_relaxed);
    state->carrierOffset = g_fcOffset.load(std::memory_order_relaxed);
    state->modulatorBase = g_fm.load(std::memory_order_relaxed);
    state->modulatorOffset = g_fmOffset.load(std::memory_order_relaxed);
    state->carrier = state->carrierBase + state->carrierOffset;
    state->modulator = state->modulatorBase + state->modulatorOffset;
    state->index = g_beta.load(std::memory_order_relaxed);
#if TONKEL_TWO_BUTTON_LAYOUT
    state->hasGate = false;
    state->sounding = true;
    state->tiltSetsIndex = true;
#else
    state->hasGate = true;
    state->sounding = !toggle.load(std::memory_order_relaxed);
    state->tiltSetsIndex = false;
#endif
}

// What a MIDI note asks of the tilt: the x at which accelCallback sets the carrier's base to
// `hz` (its mapping turned round).
double tiltForCarrier(double hz)
{
#if TONKEL_TWO_BUTTON_LAYOUT
    return (hz - 440.0) / 500.0;
#else
    return (hz - 440.0) / 700.0;
#endif
}

// What a controller's pressure sets: the modulator's offset, as a finger's height does.
void setModulatorOffset(double hz)
{
    g_fmOffset = hz;
}

}  // namespace

void UIApplicationLoadInterfaceDescription(UIApplication* application)
{
    UIWindow* window = UIWindow::alloc()->initWithFrame(kWindowFrame);
    tonkelViewController* controller = tonkelViewController::alloc()->init();

    UIView* myView = UIView::alloc()->initWithFrame(kWindowFrame);
    myView->setAccessibilityIdentifier("myView");
    controller->setView(myView);
    controller->myView = myView;  // the outlet without accessors; the controller's view owns it
    myView->release();

    UILabel* label = UILabel::alloc()->initWithFrame(CGRectMake(20, 24, 280, 44));
    label->setAccessibilityIdentifier("label");
    myView->addSubview(label);
    controller->setMySynthLabel(label);
    label->release();

    loadControls(controller, myView);
    UIApplicationSetVoiceReader(&readVoice);
    UIApplicationSetVoiceControls({&tiltForCarrier, &setModulatorOffset});

    tonkelAppDelegate* delegate = tonkelAppDelegate::alloc()->init();
    delegate->setWindow(window);
    delegate->setViewController(controller);
    window->release();
    controller->release();
    // The delegate lives for the whole run, as the top-level object of the description.
    application->setDelegate(delegate);
}
