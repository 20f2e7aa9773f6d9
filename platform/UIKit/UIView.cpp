// Views: the tree, hit-testing and coordinate conversion.
#include "UIKit/UIView.h"

#include <algorithm>

#include "UIKit/UIResponderSend.h"
#include "UIKit/UIViewController.h"
#include "UIKit/UIWindow.h"

Class UIView::klass()
{
    // Its own handlers, not the responder's: replacing them leaves controllers alone.
    static Class cls = [] {
        Class c = objc_allocateClassPair(UIResponder::klass(), "UIView");
        UIResponderAddTouchHandlers(c, UIResponderForwardTouches, UIResponderForwardTouches,
                                    UIResponderForwardTouches, UIResponderForwardTouches);
        return c;
    }();
    return cls;
}

UIView* UIView::initWithFrame(CGRect frame)
{
    m_frame = frame;
    return this;
}

void UIView::addSubview(UIView* view)
{
    if (!view || view == this) return;
    view->retain();
    view->removeFromSuperview();
    m_subviews.push_back(view);
    view->m_superview = this;
}

void UIView::removeFromSuperview()
{
    UIView* parent = m_superview;
    if (!parent) return;
    auto self = std::find(parent->m_subviews.begin(), parent->m_subviews.end(), this);
    if (self != parent->m_subviews.end()) parent->m_subviews.erase(self);
    m_superview = nullptr;
    release();  // last: may free this view
}

UIWindow* UIView::window() const
{
    const UIView* root = this;
    while (root->m_superview) root = root->m_superview;
    return dynamic_cast<UIWindow*>(const_cast<UIView*>(root));
}

UIView* UIView::viewWithIdentifier(const std::string& identifier)
{
    if (m_identifier == identifier) return this;
    for (UIView* sub : m_subviews)
        if (UIView* found = sub->viewWithIdentifier(identifier)) return found;
    return nullptr;
}

UIView* UIView::hitTest(CGPoint point)
{
    if (m_hidden || !m_userInteractionEnabled || !pointInside(point)) return nullptr;
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it) {  // front to back
        UIView* sub = *it;
        CGPoint local{point.x - sub->m_frame.origin.x, point.y - sub->m_frame.origin.y};
        if (UIView* hit = sub->hitTest(local)) return hit;
    }
    return this;
}

CGPoint UIView::originInWindow() const
{
    // The root's own frame places it on the screen; its coordinates are the window's.
    CGPoint origin{0, 0};
    for (const UIView* v = this; v->m_superview; v = v->m_superview) {
        origin.x += v->m_frame.origin.x;
        origin.y += v->m_frame.origin.y;
    }
    return origin;
}

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const
{
    CGPoint mine = originInWindow();
    CGPoint inWindow{point.x + mine.x, point.y + mine.y};
    if (!view) return inWindow;
    CGPoint theirs = view->originInWindow();
    return CGPoint{inWindow.x - theirs.x, inWindow.y - theirs.y};
}

CGPoint UIView::convertPointFromView(CGPoint point, const UIView* view) const
{
    CGPoint inWindow = view ? view->convertPointToView(point, nullptr) : point;
    CGPoint mine = originInWindow();
    return CGPoint{inWindow.x - mine.x, inWindow.y - mine.y};
}

UIResponder* UIView::nextResponder() const
{
    if (m_controller) return m_controller;
    return m_superview;
}

void UIView::dealloc()
{
    std::vector<UIView*> subviews;
    subviews.swap(m_subviews);
    for (UIView* sub : subviews) {
        sub->m_superview = nullptr;
        sub->release();
    }
    UIResponder::dealloc();
}
