/*
 * Holds the window and view controller its setters retain, joins them at launch and releases both
 * in dealloc; both must be set before launching finishes.
 */
#include "tonkelAppDelegate.h"

#include "tonkelViewController.h"

Class tonkelAppDelegate::klass()
{
    static Class cls = objc_allocateClassPair(NSObject::klass(), "tonkelAppDelegate");
    return cls;
}

void tonkelAppDelegate::applicationDidFinishLaunching(UIApplication* application)
{
    (void)application;  // the delegate works from its own properties
    m_window->addSubview(m_viewController->view());
    m_window->makeKeyAndVisible();
}

void tonkelAppDelegate::setWindow(UIWindow* window)
{
    // The two false flags select nonatomic and retain instead of copy, so the caller can release
    // its own reference afterwards.
    objc_setProperty(this, sel_registerName("setWindow:"), m_window, window, false, false);
}

void tonkelAppDelegate::setViewController(tonkelViewController* viewController)
{
    objc_setProperty(this, sel_registerName("setViewController:"), m_viewController, viewController,
                     false, false);
}

void tonkelAppDelegate::dealloc()
{
    if (m_viewController) m_viewController->release();
    if (m_window) m_window->release();
    // Comes last because it ends the object, whose members are read above.
    NSObject::dealloc();
}
