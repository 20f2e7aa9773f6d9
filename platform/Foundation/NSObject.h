// NSObject: the base of the toolkit's objects. Main thread, unless a class says otherwise;
// nothing here is callback-safe (objects allocate and free).
#pragma once

#include <objc/runtime.h>

class NSObject : public objc_object {
    OBJC_CLASS_DECL(NSObject)
public:
    NSObject* init() { return this; }
    bool respondsToSelector(SEL sel) const { return class_respondsToSelector(isa(), sel); }
};
