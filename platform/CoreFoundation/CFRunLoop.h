// Run loops are only named here: the audio session is always given none (null), and then
// delivers its notifications on the main thread's run loop (Foundation's NSRunLoop).
#pragma once

#include "CoreFoundation/CFString.h"

using CFRunLoopRef = struct __CFRunLoop*;
