// The application delegate: puts the controller's view into the window and shows it.
// Main thread only.
#pragma once

#include <UIKit/UIKit.h>

class tonkelViewController;

class tonkelAppDelegate : public NSObject, public UIApplicationDelegate {
    OBJC_CLASS_DECL(tonkelAppDelegate)
public:
    tonkelAppDelegate* init() { return this; }

    void applicationDidFinishLaunching(UIApplication* application) override;

    // Nonatomic, retaining properties.
    UIWindow* window() const { return m_window; }
    void setWindow(UIWindow* window);
    tonkelViewController* viewController() const { return m_viewController; }
    void setViewController(tonkelViewController* viewController);

    void dealloc() override;

private:
    UIWindow* m_window = nullptr;
    tonkelViewController* m_viewController = nullptr;
};
