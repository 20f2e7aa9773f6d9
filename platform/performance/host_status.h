// How every host ends its run: a failure is one line "PROGRAM: what is wrong" on standard
// error and the exit status it leaves (2 unless said otherwise), success is 0. Main thread;
// not callback-safe.
#pragma once

#include <string>
#include <string_view>

#include "performance_script.h"

class UIWindow;

class HostStatus {
public:
    explicit HostStatus(std::string program, int initial = 2) : m_program(std::move(program)), m_code(initial) {}

    // Says what is wrong and keeps `status`; false, so that a step can `return fail(...)`.
    bool fail(const std::string& message, int status = 2);
    // Fails with the first control line of `script` that names no view under `window`.
    bool checkLayout(const PerformanceScript& script, UIWindow* window, std::string_view displayName);

    // The whole line of the last failure, for a host that hands it on as well.
    const std::string& failure() const { return m_failure; }
    const std::string& program() const { return m_program; }
    int code() const { return m_code; }
    int set(int code) { return m_code = code; }

private:
    std::string m_program;
    std::string m_failure;
    int m_code;
};
