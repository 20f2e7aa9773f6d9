// The foundation layer: objects, strings, sets, the log, autorelease pools, the main run loop.
#pragma once

#include "Foundation/NSObject.h"
#include "Foundation/NSString.h"
#include "Foundation/NSSet.h"
#include "Foundation/NSLog.h"
#include "Foundation/NSAutoreleasePool.h"
#include "Foundation/NSRunLoop.h"
