// A touch event: every touch of the event, changed or not. Main thread only; not callback-safe.
#pragma once

#include <Foundation/Foundation.h>

class UIEvent : public NSObject {
    OBJC_CLASS_DECL(UIEvent)
public:
    UIEvent* initWithTouches(NSSet* allTouches, double timestamp);  // retains the set
    NSSet* allTouches() const { return m_allTouches; }
    double timestamp() const { return m_timestamp; }
    void dealloc() override;

private:
    NSSet* m_allTouches = nullptr;
    double m_timestamp = 0.0;
};
