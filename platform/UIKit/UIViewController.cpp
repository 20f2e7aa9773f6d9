// View controllers: the root view loads on first request.
#include "UIKit/UIViewController.h"

#include "UIKit/UIApplication.h"
#include "UIKit/UIWindow.h"

Class UIViewController::klass()
{
    static Class cls = objc_allocateClassPair(UIResponder::klass(), "UIViewController");
    return cls;
}

UIView* UIViewController::view()
{
    if (!m_viewLoaded) {
        loadView();
        m_viewLoaded = true;  // before viewDidLoad, which may ask for the view again
        viewDidLoad();
    }
    return m_view;
}

void UIViewController::setView(UIView* view)
{
    if (view == m_view) return;
    if (view) {
        view->retain();
        view->m_controller = this;
    }
    UIView* old = m_view;
    m_view = view;
    if (old) {
        old->m_controller = nullptr;
        old->release();
    }
}

void UIViewController::loadView()
{
    if (m_view) return;  // the interface description gave it
    CGRect frame = CGRectMake(0, 0, 320, 480);
    if (UIWindow* key = UIApplication::sharedApplication()->keyWindow()) frame = key->bounds();
    UIView* view = UIView::alloc()->initWithFrame(frame);
    setView(view);
    view->release();
}

UIResponder* UIViewController::nextResponder() const { return m_view ? m_view->superview() : nullptr; }

void UIViewController::dealloc()
{
    setView(nullptr);
    UIResponder::dealloc();
}
