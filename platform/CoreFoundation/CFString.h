// Immutable, reference-counted strings, and the one search the audio module needs.
#pragma once

#include "CoreFoundation/CFBase.h"

using CFStringRef = const struct __CFString*;
using CFStringEncoding = uint32_t;
using CFStringCompareFlags = CFOptionFlags;

constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
constexpr CFStringEncoding kCFStringEncodingASCII = 0x0600;

// A string that lives until the process ends (CFRelease on it does nothing). The same text
// gives the same object. Any thread; not callback-safe (the first use allocates).
CFStringRef __CFStringMakeConstantString(const char* cStr);
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")

// A new string with one reference owned by the caller; null when cStr is null.
// Any thread; not callback-safe.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding);

// The first occurrence of stringToFind in theString, compared byte for byte (options 0:
// exact and case-sensitive). {kCFNotFound, 0} when it does not occur, or when either string
// is null or stringToFind is empty. Any thread; callback-safe (no allocation).
CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind,
                     CFStringCompareFlags compareOptions);

// Length in bytes of the string's UTF-8 text; 0 for null. Any thread; callback-safe.
CFIndex CFStringGetLength(CFStringRef theString);
// The text, valid while the string lives; "" for null. Any thread; callback-safe.
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
