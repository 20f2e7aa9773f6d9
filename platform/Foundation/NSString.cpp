// Strings made from C strings, and the table of constant strings.
#include "Foundation/NSString.h"

#include <map>
#include <memory>
#include <mutex>

Class NSString::klass()
{
    static Class cls = objc_allocateClassPair(NSObject::klass(), "NSString");
    return cls;
}

NSString* NSString::initWithCString(const char* cString)
{
    m_text = cString ? cString : "";
    return this;
}

NSString* NSSTR(const char* literal)
{
    // One object per text; the table holds its reference for the rest of the process.
    static std::mutex mutex;
    static auto* table = new std::map<std::string, NSString*>;
    std::lock_guard<std::mutex> lock(mutex);
    NSString*& slot = (*table)[literal ? literal : ""];
    if (!slot) slot = NSString::alloc()->initWithCString(literal);
    return slot;
}
