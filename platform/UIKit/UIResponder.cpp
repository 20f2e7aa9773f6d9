// The responder's touch messages, sent through the receiver's class object. The base
// handlers pass the message on to the next responder.
#include "UIKit/UIResponder.h"

#include "UIKit/UIResponderSend.h"

SEL UISelTouchesBegan()
{
    static SEL sel = sel_registerName("touchesBegan:withEvent:");
    return sel;
}

SEL UISelTouchesMoved()
{
    static SEL sel = sel_registerName("touchesMoved:withEvent:");
    return sel;
}

SEL UISelTouchesEnded()
{
    static SEL sel = sel_registerName("touchesEnded:withEvent:");
    return sel;
}

SEL UISelTouchesCancelled()
{
    static SEL sel = sel_registerName("touchesCancelled:withEvent:");
    return sel;
}

void UIResponderSendTouches(UIResponder* receiver, SEL message, NSSet* touches, UIEvent* event)
{
    if (!receiver) return;
    IMP imp = class_getMethodImplementation(receiver->isa(), message);
    if (imp) reinterpret_cast<UITouchesIMP>(imp)(receiver, message, touches, event);
}

void UIResponderForwardTouches(objc_object* self, objc_selector* _cmd, NSSet* touches, UIEvent* event)
{
    UIResponderSendTouches(static_cast<UIResponder*>(self)->nextResponder(), _cmd, touches, event);
}

void UIResponderAddTouchHandlers(Class cls, UITouchesIMP began, UITouchesIMP moved, UITouchesIMP ended,
                                 UITouchesIMP cancelled)
{
    class_addMethod(cls, UISelTouchesBegan(), reinterpret_cast<IMP>(began));
    class_addMethod(cls, UISelTouchesMoved(), reinterpret_cast<IMP>(moved));
    class_addMethod(cls, UISelTouchesEnded(), reinterpret_cast<IMP>(ended));
    class_addMethod(cls, UISelTouchesCancelled(), reinterpret_cast<IMP>(cancelled));
}

Class UIResponder::klass()
{
    static Class cls = [] {
        Class c = objc_allocateClassPair(NSObject::klass(), "UIResponder");
        UIResponderAddTouchHandlers(c, UIResponderForwardTouches, UIResponderForwardTouches,
                                    UIResponderForwardTouches, UIResponderForwardTouches);
        return c;
    }();
    return cls;
}

void UIResponder::touchesBegan(NSSet* touches, UIEvent* event) { UIResponderSendTouches(this, UISelTouchesBegan(), touches, event); }

void UIResponder::touchesMoved(NSSet* touches, UIEvent* event) { UIResponderSendTouches(this, UISelTouchesMoved(), touches, event); }

void UIResponder::touchesEnded(NSSet* touches, UIEvent* event) { UIResponderSendTouches(this, UISelTouchesEnded(), touches, event); }

void UIResponder::touchesCancelled(NSSet* touches, UIEvent* event)
{
    UIResponderSendTouches(this, UISelTouchesCancelled(), touches, event);
}
