// The application object.
#include "UIKit/UIApplication.h"

Class UIApplication::klass()
{
    static Class cls = objc_allocateClassPair(NSObject::klass(), "UIApplication");
    return cls;
}

UIApplication* UIApplication::sharedApplication()
{
    static UIApplication* shared = UIApplication::alloc();  // lives until the process ends
    return shared;
}
