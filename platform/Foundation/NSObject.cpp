// The class object of NSObject, the root of the toolkit's classes.
#include "Foundation/NSObject.h"

Class NSObject::klass()
{
    static Class cls = objc_allocateClassPair(objc_rootClass(), "NSObject");
    return cls;
}
