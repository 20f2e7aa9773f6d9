// Controls: target-action on control events, driven by the control's own touch handlers
// (a control never passes its touches on, so they do not reach replaced base handlers).
// Main thread only.
#pragma once

#include <vector>

#include "UIKit/UIView.h"

class UITouch;

using UIControlEvents = unsigned long;
enum : UIControlEvents {
    UIControlEventTouchDown = 1ul << 0,
    UIControlEventTouchDragInside = 1ul << 2,
    UIControlEventTouchDragOutside = 1ul << 3,
    UIControlEventTouchUpInside = 1ul << 6,
    UIControlEventTouchUpOutside = 1ul << 7,
    UIControlEventTouchCancel = 1ul << 8,
    UIControlEventValueChanged = 1ul << 12,
};

class UIControl : public UIView {
    OBJC_CLASS_DECL(UIControl)
public:
    UIControl* initWithFrame(CGRect frame) { UIView::initWithFrame(frame); return this; }

    // The target is not retained, as on the phone. The action takes no argument.
    void addTarget(id target, SEL action, UIControlEvents events);
    // Sends every action registered for any of `events`, in registration order.
    void sendActionsForControlEvents(UIControlEvents events);

    bool isHighlighted() const { return m_highlighted; }
    bool isTracking() const { return m_tracking; }

protected:
    // Tracking hooks, called by the control's own touch handlers with the point in its
    // own coordinates. Subclasses refine them (the slider follows the finger).
    virtual void beginTracking(CGPoint point);
    virtual void continueTracking(CGPoint point, bool inside);
    virtual void endTracking(CGPoint point, bool inside);
    virtual void cancelTracking();
    bool m_highlighted = false;
    bool m_tracking = false;

private:
    struct Target { id target; SEL action; UIControlEvents events; };
    std::vector<Target> m_targets;
    UITouch* m_trackedTouch = nullptr;  // the finger being tracked; not retained
    friend struct UIControlTouchHandlers;
};

class UIButton : public UIControl {
    OBJC_CLASS_DECL(UIButton)
public:
    UIButton* initWithFrame(CGRect frame) { UIControl::initWithFrame(frame); return this; }
    NSString* title() const { return m_title; }
    void setTitle(NSString* title);  // retains
    void dealloc() override;

private:
    NSString* m_title = nullptr;
};

class UISwitch : public UIControl {
    OBJC_CLASS_DECL(UISwitch)
public:
    UISwitch* initWithFrame(CGRect frame) { UIControl::initWithFrame(frame); return this; }
    bool isOn() const { return m_on; }
    void setOn(bool on) { m_on = on; }  // no event, as on the phone

protected:
    void endTracking(CGPoint point, bool inside) override;  // a tap flips it: value changed

private:
    bool m_on = false;
};

class UISlider : public UIControl {
    OBJC_CLASS_DECL(UISlider)
public:
    UISlider* initWithFrame(CGRect frame) { UIControl::initWithFrame(frame); return this; }
    float value() const { return m_value; }
    void setValue(float value);  // kept within [minimumValue, maximumValue]; no event
    float minimumValue() const { return m_min; }
    float maximumValue() const { return m_max; }
    void setMinimumValue(float v) { m_min = v; setValue(m_value); }
    void setMaximumValue(float v) { m_max = v; setValue(m_value); }

protected:
    // The thumb follows the finger along the track; every change sends value changed.
    void beginTracking(CGPoint point) override;
    void continueTracking(CGPoint point, bool inside) override;
    void endTracking(CGPoint point, bool inside) override;

private:
    void trackTo(CGPoint point);
    float m_value = 0.0f;
    float m_min = 0.0f;
    float m_max = 1.0f;
};
