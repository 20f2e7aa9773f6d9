// Controls: their own touch handlers track one finger and turn it into control events.
#include "UIKit/UIControl.h"

#include "UIKit/UIResponderSend.h"
#include "UIKit/UITouch.h"

struct UIControlTouchHandlers {
    // The touch of `touches` this control follows: on began the first one on it, later the
    // one it is already tracking.
    static UITouch* trackedTouch(UIControl* control, NSSet* touches)
    {
        for (id obj : *touches) {
            UITouch* touch = static_cast<UITouch*>(obj);
            if (control->m_tracking ? touch == control->m_trackedTouch : touch->view() == control) return touch;
        }
        return nullptr;
    }

    static void began(objc_object* self, objc_selector*, NSSet* touches, UIEvent*)
    {
        auto* control = static_cast<UIControl*>(self);
        if (control->m_tracking) return;  // a second finger on a tracking control
        UITouch* touch = trackedTouch(control, touches);
        if (!touch) return;
        control->m_tracking = true;
        control->m_trackedTouch = touch;
        control->beginTracking(touch->locationInView(control));
    }

    static void moved(objc_object* self, objc_selector*, NSSet* touches, UIEvent*)
    {
        auto* control = static_cast<UIControl*>(self);
        if (!control->m_tracking) return;
        UITouch* touch = trackedTouch(control, touches);
        if (!touch) return;
        CGPoint point = touch->locationInView(control);
        control->continueTracking(point, control->pointInside(point));
    }

    static void ended(objc_object* self, objc_selector*, NSSet* touches, UIEvent*)
    {
        auto* control = static_cast<UIControl*>(self);
        if (!control->m_tracking) return;
        UITouch* touch = trackedTouch(control, touches);
        if (!touch) return;
        control->m_tracking = false;
        control->m_trackedTouch = nullptr;
        CGPoint point = touch->locationInView(control);
        control->endTracking(point, control->pointInside(point));
    }

    static void cancelled(objc_object* self, objc_selector*, NSSet* touches, UIEvent*)
    {
        auto* control = static_cast<UIControl*>(self);
        if (!control->m_tracking || !trackedTouch(control, touches)) return;
        control->m_tracking = false;
        control->m_trackedTouch = nullptr;
        control->cancelTracking();
    }
};

Class UIControl::klass()
{
    static Class cls = [] {
        Class c = objc_allocateClassPair(UIView::klass(), "UIControl");
        UIResponderAddTouchHandlers(c, UIControlTouchHandlers::began, UIControlTouchHandlers::moved,
                                    UIControlTouchHandlers::ended, UIControlTouchHandlers::cancelled);
        return c;
    }();
    return cls;
}

void UIControl::addTarget(id target, SEL action, UIControlEvents events)
{
    m_targets.push_back(Target{target, action, events});
}

void UIControl::sendActionsForControlEvents(UIControlEvents events)
{
    // By index: an action may add targets.
    for (size_t i = 0; i < m_targets.size(); ++i) {
        Target t = m_targets[i];
        if ((t.events & events) == 0) continue;
        if (!objc_msgSend_noargs(t.target, t.action))
            NSLog(NSSTR("-[%s %s]: unrecognized selector sent to instance %p"),
                  t.target ? class_getName(t.target->isa()) : "nil", sel_getName(t.action),
                  static_cast<void*>(t.target));
    }
}

void UIControl::beginTracking(CGPoint)
{
    m_highlighted = true;
    sendActionsForControlEvents(UIControlEventTouchDown);
}

void UIControl::continueTracking(CGPoint, bool inside)
{
    m_highlighted = inside;
    sendActionsForControlEvents(inside ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside);
}

void UIControl::endTracking(CGPoint, bool inside)
{
    m_highlighted = false;
    sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
}

void UIControl::cancelTracking()
{
    m_highlighted = false;
    sendActionsForControlEvents(UIControlEventTouchCancel);
}

Class UIButton::klass()
{
    static Class cls = objc_allocateClassPair(UIControl::klass(), "UIButton");
    return cls;
}

void UIButton::setTitle(NSString* title) { objc_setProperty(this, nullptr, m_title, title, false, false); }

void UIButton::dealloc()
{
    if (m_title) m_title->release();
    m_title = nullptr;
    UIControl::dealloc();
}

Class UISwitch::klass()
{
    static Class cls = objc_allocateClassPair(UIControl::klass(), "UISwitch");
    return cls;
}

void UISwitch::endTracking(CGPoint point, bool inside)
{
    if (inside) {
        m_on = !m_on;
        sendActionsForControlEvents(UIControlEventValueChanged);
    }
    UIControl::endTracking(point, inside);
}

Class UISlider::klass()
{
    static Class cls = objc_allocateClassPair(UIControl::klass(), "UISlider");
    return cls;
}

void UISlider::setValue(float value)
{
    if (value > m_max) value = m_max;
    if (value < m_min) value = m_min;
    m_value = value;
}

void UISlider::trackTo(CGPoint point)
{
    float width = frame().size.width;
    float fraction = width > 0 ? point.x / width : 0.0f;
    float before = m_value;
    setValue(m_min + fraction * (m_max - m_min));
    if (m_value != before) sendActionsForControlEvents(UIControlEventValueChanged);
}

void UISlider::beginTracking(CGPoint point)
{
    UIControl::beginTracking(point);
    trackTo(point);
}

void UISlider::continueTracking(CGPoint point, bool inside)
{
    UIControl::continueTracking(point, inside);
    trackTo(point);
}

void UISlider::endTracking(CGPoint point, bool inside)
{
    trackTo(point);
    UIControl::endTracking(point, inside);
}
