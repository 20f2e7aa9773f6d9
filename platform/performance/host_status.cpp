#include "host_status.h"

#include <cstdio>

#include <Foundation/NSLogText.h>

#include "performance_player.h"

bool HostStatus::fail(const std::string& message, int status)
{
    // One line whatever the message carries.
    m_failure = m_program + ": " + NSLogLineText(message);
    std::fprintf(stderr, "%s\n", m_failure.c_str());
    m_code = status;
    return false;
}

bool HostStatus::checkLayout(const PerformanceScript& script, UIWindow* window, std::string_view displayName)
{
    const std::string error = checkPerformanceLayout(script, window, displayName);
    return error.empty() || fail(error);
}
