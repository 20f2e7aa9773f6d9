// Immutable strings made from C strings. Any thread (an object is not shared while being
// made); not callback-safe: making one allocates.
#pragma once

#include <string>

#include "Foundation/NSObject.h"

class NSString : public NSObject {
    OBJC_CLASS_DECL(NSString)
public:
    // An owned string with a copy of the NUL-terminated C string (null gives "").
    NSString* initWithCString(const char* cString);
    const char* UTF8String() const { return m_text.c_str(); }
    unsigned long length() const { return m_text.size(); }
    bool isEqualToString(const NSString* other) const { return other && m_text == other->m_text; }

private:
    std::string m_text;
};

// A constant string: the stand-in for a literal @"...". It is never freed; retain and release
// on it balance as on any object. Thread-safe.
NSString* NSSTR(const char* literal);
