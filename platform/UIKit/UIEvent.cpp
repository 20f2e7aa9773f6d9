// Touch events.
#include "UIKit/UIEvent.h"

Class UIEvent::klass()
{
    static Class cls = objc_allocateClassPair(NSObject::klass(), "UIEvent");
    return cls;
}

UIEvent* UIEvent::initWithTouches(NSSet* allTouches, double timestamp)
{
    objc_setProperty(this, nullptr, m_allTouches, allTouches, false, false);
    m_timestamp = timestamp;
    return this;
}

void UIEvent::dealloc()
{
    if (m_allTouches) m_allTouches->release();
    m_allTouches = nullptr;
    NSObject::dealloc();
}
