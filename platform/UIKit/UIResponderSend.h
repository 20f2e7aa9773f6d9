// Inside the toolkit: sending touch messages and giving a class its own touch handlers.
// Main thread only.
#pragma once

#include "UIKit/UIResponder.h"

// Looks `message` up in the receiver's class and calls it; nothing when null or unanswered.
void UIResponderSendTouches(UIResponder* receiver, SEL message, NSSet* touches, UIEvent* event);
// The base handler: sends the same message to the receiver's next responder.
void UIResponderForwardTouches(objc_object* self, objc_selector* _cmd, NSSet* touches, UIEvent* event);
// Adds the four touch methods to `cls` as its own.
void UIResponderAddTouchHandlers(Class cls, UITouchesIMP began, UITouchesIMP moved, UITouchesIMP ended,
                                 UITouchesIMP cancelled);
