// The window: turns the host's finger events into touches, events and touch messages.
#include "UIKit/UIWindow.h"

#include <vector>

#include <Foundation/NSSet.h>

#include "UIKit/UIApplication.h"
#include "UIKit/UIEvent.h"

Class UIWindow::klass()
{
    static Class cls = objc_allocateClassPair(UIView::klass(), "UIWindow");
    return cls;
}

void UIWindow::makeKeyAndVisible()
{
    m_key = true;
    m_visible = true;
    setHidden(false);
    UIApplication::sharedApplication()->setKeyWindow(this);
}

NSMutableSet* UIWindow::ownTouches()
{
    // Shared with an event still being handled (or with whoever kept its set): that set stays
    // as it was, and the window goes on with a copy of the fingers down.
    if (!m_touches || m_touches->retainCount() > 1) {
        if (m_touches) m_touches->release();
        m_touches = NSMutableSet::alloc()->init();
        for (auto& entry : m_fingers) m_touches->addObject(entry.second);
        m_lingering = nullptr;
    }
    // A lifted finger stays in the set only while its own message runs.
    if (m_lingering) {
        m_touches->removeObject(m_lingering);
        m_lingering = nullptr;
    }
    return m_touches;
}

void UIWindow::handleFinger(long finger, UITouchPhase phase, CGPoint point, double timestamp)
{
    auto found = m_fingers.find(finger);
    UITouch* touch = nullptr;
    if (phase == UITouchPhaseBegan) {
        if (found != m_fingers.end()) return;
        UIView* view = hitTest(point);
        if (!view) return;  // outside the window, or nothing there takes touches
        touch = UITouch::alloc();
        touch->setWindow(this);
        touch->setLocationInWindow(point);
        touch->setLocationInWindow(point);  // no previous location yet: the same point
        view->retain();  // kept while the finger is down, so the touch's view stays valid
        touch->setView(view);
        m_fingers[finger] = touch;
    } else {
        if (found == m_fingers.end()) return;
        if (phase == UITouchPhaseStationary) return;  // nothing changed: no message
        touch = found->second;
        touch->setLocationInWindow(point);
    }
    // Every other finger down is stationary; only the one changed last can be anything else,
    // so the cost of an event does not grow with the number of fingers.
    if (m_lastChanged && m_lastChanged != touch) m_lastChanged->setPhase(UITouchPhaseStationary);
    touch->setPhase(phase);
    touch->setTimestamp(timestamp);
    m_lastChanged = touch;

    NSMutableSet* allTouches = ownTouches();
    if (phase == UITouchPhaseBegan) allTouches->addObject(touch);
    NSSet* changed = NSSet::alloc()->initWithObjects({touch});
    UIEvent* event = UIEvent::alloc()->initWithTouches(allTouches, timestamp);

    // A lifted finger is no longer down while its handler runs (a handler that cancels every
    // finger must not see it); its touch and view are held until the message returns.
    const bool lifted = phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled;
    if (lifted) {
        m_fingers.erase(finger);
        m_lastChanged = nullptr;
        m_lingering = touch;
    }
    UIView* view = touch->view();
    retain();  // a handler may let the window go
    switch (phase) {
    case UITouchPhaseBegan: view->touchesBegan(changed, event); break;
    case UITouchPhaseMoved: view->touchesMoved(changed, event); break;
    case UITouchPhaseEnded: view->touchesEnded(changed, event); break;
    case UITouchPhaseCancelled: view->touchesCancelled(changed, event); break;
    default: break;
    }
    event->release();
    changed->release();

    if (lifted) {
        if (m_lingering == touch) ownTouches();  // not yet taken out by a delivery inside
        touch->release();
        view->release();
    }
    release();
}

void UIWindow::cancelAllFingers(double timestamp)
{
    std::vector<long> fingers;
    for (auto& entry : m_fingers) fingers.push_back(entry.first);
    for (long finger : fingers) {
        auto found = m_fingers.find(finger);
        if (found == m_fingers.end()) continue;
        handleFinger(finger, UITouchPhaseCancelled, found->second->locationInView(nullptr), timestamp);
    }
}

void UIWindow::dealloc()
{
    for (auto& entry : m_fingers) {
        UIView* view = entry.second->view();
        entry.second->release();
        if (view) view->release();
    }
    m_fingers.clear();
    if (m_touches) m_touches->release();
    m_touches = nullptr;
    if (UIApplication::sharedApplication()->keyWindow() == this)
        UIApplication::sharedApplication()->setKeyWindow(nullptr);
    UIView::dealloc();
}
