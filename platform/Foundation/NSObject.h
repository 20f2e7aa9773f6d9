// NSObject: the base of the toolkit's objects.
#pragma once

#include <objc/runtime.h>

class NSObject : public objc_object {
    OBJC_CLASS_DECL(NSObject)
public:
    NSObject* init() { return this; }
    bool respondsToSelector(SEL sel) const { return class_respondsToSelector(isa(), sel); }
};
