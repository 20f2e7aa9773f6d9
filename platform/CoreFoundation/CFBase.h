// The base types of Core Foundation that the audio services use: indices, ranges, a type
// reference that CFRelease takes, and the run loop (only ever passed as null here).
#pragma once

#include <cstdint>

using CFIndex = long;
using CFOptionFlags = unsigned long;
using CFTypeRef = const void*;
using CFAllocatorRef = const struct __CFAllocator*;

constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
constexpr CFIndex kCFNotFound = -1;

struct CFRange {
    CFIndex location;
    CFIndex length;
};

inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

// Gives up one reference to a Core Foundation object; the last one frees it. Null is ignored.
// Any thread; not callback-safe (frees).
void CFRelease(CFTypeRef cf);
// Takes one more reference and returns cf. Any thread; not callback-safe.
CFTypeRef CFRetain(CFTypeRef cf);
