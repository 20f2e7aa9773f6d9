// Autorelease pools: a stack per thread; draining releases what was added since the push.
#include "Foundation/NSAutoreleasePool.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

std::vector<NSAutoreleasePool*>& poolStack()
{
    thread_local std::vector<NSAutoreleasePool*> stack;
    return stack;
}

}  // namespace

Class NSAutoreleasePool::klass()
{
    static Class cls = objc_allocateClassPair(NSObject::klass(), "NSAutoreleasePool");
    return cls;
}

NSAutoreleasePool* NSAutoreleasePool::init()
{
    poolStack().push_back(this);
    return this;
}

void NSAutoreleasePool::addObject(id obj)
{
    std::vector<NSAutoreleasePool*>& stack = poolStack();
    if (stack.empty()) {
        std::fprintf(stderr, "*** object %p of class %s autoreleased with no pool in place - just leaking\n",
                     static_cast<void*>(obj), class_getName(obj->isa()));
        return;
    }
    stack.back()->m_objects.push_back(obj);
}

void NSAutoreleasePool::dealloc()
{
    // Objects released here may autorelease more: they land in this pool and go too.
    while (!m_objects.empty()) {
        std::vector<id> objects;
        objects.swap(m_objects);
        for (id obj : objects) obj->release();
    }
    std::vector<NSAutoreleasePool*>& stack = poolStack();
    auto self = std::find(stack.begin(), stack.end(), this);
    if (self != stack.end()) stack.erase(self, stack.end());  // pools above it go with it
    NSObject::dealloc();
}
