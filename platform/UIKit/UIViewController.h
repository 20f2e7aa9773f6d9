// The view controller: its root view loads on first request and then gets viewDidLoad.
// Main thread only.
#pragma once

#include "UIKit/UIView.h"

class UIViewController : public UIResponder {
    OBJC_CLASS_DECL(UIViewController)
public:
    UIViewController* init() { return this; }

    UIView* view();  // loads the view on first request (loadView, then viewDidLoad)
    void setView(UIView* view);  // retains; the interface description sets it
    bool isViewLoaded() const { return m_viewLoaded; }  // view() has loaded it and sent viewDidLoad
    UIResponder* nextResponder() const override;       // the superview of its view

    virtual void loadView();  // base: a plain full-window view if none was set
    virtual void viewDidLoad() {}
    virtual void didReceiveMemoryWarning() {}
    virtual void viewDidUnload() {}
    void dealloc() override;  // releases the view

private:
    UIView* m_view = nullptr;
    bool m_viewLoaded = false;
};
