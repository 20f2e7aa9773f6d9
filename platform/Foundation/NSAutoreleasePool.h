// Autorelease pools: objects sent autorelease are released when the innermost pool drains
// (its release). main wraps the whole run in one.
#pragma once

#include "Foundation/NSObject.h"

class NSAutoreleasePool : public NSObject {
    OBJC_CLASS_DECL(NSAutoreleasePool)
public:
    NSAutoreleasePool* init();  // pushes this pool
    void drain() { release(); }
    void dealloc() override;    // releases the pooled objects, pops this pool
    static void addObject(id obj);
};
