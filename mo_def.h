// Shared definitions of the device-service modules.
#pragma once

#include <cstdarg>

#include <Foundation/Foundation.h>

// One line in the system log, printf conversions. Private to each module that includes it.
[[maybe_unused]] static void mo_log(const char* s, ...)
{
    NSString* format = NSString::alloc()->initWithCString(s);
    va_list args;
    va_start(args, s);
    NSLogv(format, args);
    va_end(args);
    format->release();
}
