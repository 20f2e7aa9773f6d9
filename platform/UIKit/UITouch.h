// A touch: one object per finger for its whole life; its view is fixed where it began.
// Main thread only; not callback-safe.
#pragma once

#include "UIKit/UIGeometry.h"
#include <Foundation/Foundation.h>

class UIView;
class UIWindow;

enum UITouchPhase : long {
    UITouchPhaseBegan = 0,
    UITouchPhaseMoved = 1,
    UITouchPhaseStationary = 2,
    UITouchPhaseEnded = 3,
    UITouchPhaseCancelled = 4,
};

class UITouch : public NSObject {
    OBJC_CLASS_DECL(UITouch)
public:
    UITouchPhase phase() const { return m_phase; }
    double timestamp() const { return m_timestamp; }
    UIView* view() const { return m_view; }
    UIWindow* window() const { return m_window; }
    unsigned long tapCount() const { return 1; }
    // The location in `view`'s coordinates (null: the window's).
    CGPoint locationInView(const UIView* view) const;
    CGPoint previousLocationInView(const UIView* view) const;

    // Set by the window that owns the touch (and by tests that build touches by hand).
    void setPhase(UITouchPhase phase) { m_phase = phase; }
    void setTimestamp(double t) { m_timestamp = t; }
    void setView(UIView* view) { m_view = view; }
    void setWindow(UIWindow* window) { m_window = window; }
    void setLocationInWindow(CGPoint point) { m_previous = m_location; m_location = point; }

private:
    UITouchPhase m_phase = UITouchPhaseBegan;
    double m_timestamp = 0.0;
    UIView* m_view = nullptr;      // not retained; views outlive their touches here
    UIWindow* m_window = nullptr;  // not retained
    CGPoint m_location{};
    CGPoint m_previous{};
};
