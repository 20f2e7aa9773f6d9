// What the page's two script hosts (render, screen) share: the script the page hands over
// before main, parsed and checked against the layout as the native program does, the browser's
// device behind the audio session, readings from the script alone, and a failure said as the
// native program says it and kept for the page. The application's thread only; not
// callback-safe.
#pragma once

#include <memory>
#include <string>

#include <UIKit/UIKit.h>

#include "browser_device.h"
#include "performance/host_status.h"
#include "performance/performance_script.h"

struct BrowserScriptInputs {
    std::string name = "performance.tks";
    std::string text;
    std::string error;  // "PROGRAM: NAME:LINE: what is wrong", or empty
};

// The one set of inputs of each kind of host, living as long as the module.
template <class Inputs>
Inputs& scriptInputs()
{
    static Inputs* s = new Inputs;
    return *s;
}

class BrowserScriptHost : public UIApplicationHost {
public:
    int exitStatus() const override { return m_status.code(); }

protected:
    BrowserScriptHost(std::string program, BrowserScriptInputs& inputs)
        : m_inputs(inputs), m_status(std::move(program))
    {
    }
    // Parses the script and puts the browser's device behind the session.
    bool prepareScript();
    // The application's window once every control line of the script names one of its views;
    // null when one does not.
    UIWindow* checkedWindow(UIApplication* application);
    bool fail(const std::string& message);

    BrowserScriptInputs& m_inputs;
    HostStatus m_status;
    PerformanceScript m_script;
    std::shared_ptr<BrowserDevice> m_device;
};
