// The window: turns the host's finger events into touches, events and touch messages.
#include "UIKit/UIWindow.h"

#include <vector>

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
    touch->setPhase(phase);
    touch->setTimestamp(timestamp);

    std::vector<id> all;
    for (auto& [other, otherTouch] : m_fingers) {
        if (otherTouch != touch) otherTouch->setPhase(UITouchPhaseStationary);
        all.push_back(otherTouch);
    }
    NSSet* allTouches = NSSet::alloc()->initWithObjects(all);
    NSSet* changed = NSSet::alloc()->initWithObjects({touch});
    UIEvent* event = UIEvent::alloc()->initWithTouches(allTouches, timestamp);
    allTouches->release();

    // A lifted finger is no longer down while its handler runs (a handler that cancels every
    // finger must not see it); its touch and view are held until the message returns.
    const bool lifted = phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled;
    if (lifted) m_fingers.erase(finger);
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
    if (UIApplication::sharedApplication()->keyWindow() == this)
        UIApplication::sharedApplication()->setKeyWindow(nullptr);
    UIView::dealloc();
}
