// Autorelease pools: the runtime keeps the stack; a pool object pushes one and pops it.
#include "Foundation/NSAutoreleasePool.h"

Class NSAutoreleasePool::klass()
{
    static Class cls = objc_allocateClassPair(NSObject::klass(), "NSAutoreleasePool");
    return cls;
}

NSAutoreleasePool* NSAutoreleasePool::init()
{
    m_token = objc_autoreleasePoolPush();
    return this;
}

void NSAutoreleasePool::dealloc()
{
    objc_autoreleasePoolPop(m_token);
    NSObject::dealloc();
}
