#include "browser_script_host.h"

#include <AudioToolbox/AudioSessionHost.h>

#include "performance/performance_player.h"

bool BrowserScriptHost::prepareScript()
{
    m_inputs.error.clear();
    auto parsed = parsePerformanceScript(m_inputs.text, m_inputs.name);
    if (!parsed.ok()) return fail(parsed.error);
    m_script = std::move(parsed.script);
    m_device = std::make_shared<BrowserDevice>();
    AudioSessionHostSetDevice(m_device);
    // Readings come from the script alone.
    UIAccelerometer::sharedAccelerometer()->setSource(nullptr);
    return true;
}

UIWindow* BrowserScriptHost::checkedWindow(UIApplication* application)
{
    UIWindow* window = application->keyWindow();
    const std::string error = checkPerformanceLayout(m_script, window, m_inputs.name);
    return error.empty() || fail(error) ? window : nullptr;
}

bool BrowserScriptHost::fail(const std::string& message)
{
    m_status.fail(message);
    m_inputs.error = m_status.failure();
    return false;
}
