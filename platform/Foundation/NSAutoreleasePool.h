// Autorelease pools: objects sent autorelease are released when the innermost pool drains
// (its release). main wraps the whole run in one. Each thread has its own stack of pools,
// kept by the runtime.
#pragma once

#include "Foundation/NSObject.h"

class NSAutoreleasePool : public NSObject {
    OBJC_CLASS_DECL(NSAutoreleasePool)
public:
    NSAutoreleasePool* init();  // pushes this pool
    void drain() { release(); }
    void dealloc() override;    // releases the pooled objects, pops this pool
    // Adds to the innermost pool of the calling thread (with none: logged, leaked).
    static void addObject(id obj) { obj->autorelease(); }

private:
    void* m_token = nullptr;
};
