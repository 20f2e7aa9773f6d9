// The responder: the four touch messages. Each is sent through the receiver's class object,
// so a replaced implementation (method_setImplementation) takes effect for every object whose
// class has no handler of its own. Main thread only; not callback-safe.
#pragma once

#include <Foundation/Foundation.h>

class UIEvent;

// The shape of a touch-message implementation: receiver, selector, changed touches, event.
using UITouchesIMP = void (*)(objc_object* self, objc_selector* _cmd, NSSet* touches, UIEvent* event);

SEL UISelTouchesBegan();      // touchesBegan:withEvent:
SEL UISelTouchesMoved();      // touchesMoved:withEvent:
SEL UISelTouchesEnded();      // touchesEnded:withEvent:
SEL UISelTouchesCancelled();  // touchesCancelled:withEvent:

class UIResponder : public NSObject {
    OBJC_CLASS_DECL(UIResponder)
public:
    virtual UIResponder* nextResponder() const { return nullptr; }

    // Message sends: look up the selector in isa() and call what is found there.
    void touchesBegan(NSSet* touches, UIEvent* event);
    void touchesMoved(NSSet* touches, UIEvent* event);
    void touchesEnded(NSSet* touches, UIEvent* event);
    void touchesCancelled(NSSet* touches, UIEvent* event);
};
