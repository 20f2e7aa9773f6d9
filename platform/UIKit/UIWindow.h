// The window: the root of the view tree and the entry of every touch. Hosts deliver finger
// events here; the window keeps one UITouch per finger for its whole life, hit-tests where it
// begins, and sends the touch message to that view with a UIEvent whose allTouches holds
// every finger that is down (the others stationary).
#pragma once

#include <map>

#include "UIKit/UITouch.h"
#include "UIKit/UIView.h"

class NSMutableSet;
class UIEvent;

class UIWindow : public UIView {
    OBJC_CLASS_DECL(UIWindow)
public:
    UIWindow* initWithFrame(CGRect frame) { UIView::initWithFrame(frame); return this; }

    void makeKeyAndVisible();  // also the application's key window. Main thread.
    bool isKeyWindow() const { return m_key; }
    bool isVisible() const { return m_visible; }

    // Host entry: finger `finger` (any stable number) changes to `phase` at `point` (window
    // points, may lie outside the window) at `timestamp` seconds. Began for a finger already
    // down, or anything else for a finger not down, is ignored; so is a began that hits no
    // view, and stationary (nothing changed). Main thread.
    void handleFinger(long finger, UITouchPhase phase, CGPoint point, double timestamp);
    // Ends every finger that is down as cancelled (focus lost, pointer left). Main thread.
    void cancelAllFingers(double timestamp);
    unsigned long fingersDown() const { return m_fingers.size(); }
    // Every finger down, by its number, with its touch (the view it began on, where it is).
    // Main thread.
    const std::map<long, UITouch*>& fingers() const { return m_fingers; }

    void dealloc() override;

private:
    // The set of every finger down, made the window's own again before it changes.
    NSMutableSet* ownTouches();

    std::map<long, UITouch*> m_fingers;  // retained, with each touch's view
    // The touches of m_fingers, given to every event as its allTouches (retained). It may
    // still hold m_lingering, a touch whose lift is being delivered.
    NSMutableSet* m_touches = nullptr;
    UITouch* m_lingering = nullptr;
    UITouch* m_lastChanged = nullptr;  // the one finger down that may not be stationary
    bool m_key = false;
    bool m_visible = false;
};
