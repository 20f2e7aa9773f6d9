// The system log: standard error, one line per call, in the form
// "YYYY-MM-DD HH:MM:SS.mmm tonkel[pid:tid] message". Any thread; not for the render path.
#pragma once

#include <cstdarg>

class NSString;

void NSLog(NSString* format, ...);
void NSLogv(NSString* format, va_list args);

// For the hosts (--quiet): false drops every later line. Any thread.
void NSLogHostSetEnabled(bool enabled);
