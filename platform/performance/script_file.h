// Reads a performance script from a file and parses it. Main thread; not callback-safe.
#pragma once

#include <string>

#include "performance_script.h"

// False with `error` set (a plain message for a missing or unreadable file, "PATH:LINE: ..."
// for a bad line) when the script cannot be played.
bool loadPerformanceScript(const std::string& path, PerformanceScript& script, std::string& error);
