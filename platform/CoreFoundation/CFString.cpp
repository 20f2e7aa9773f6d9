/*
 * Implements strings whose text does not change after construction, so readers need no lock.
 * Created strings carry an atomic reference count and are deleted by the last CFRelease; constant
 * strings live in a shared table and bypass counting.
 */
#include "CoreFoundation/CFString.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct __CFString {
    explicit __CFString(std::string s, bool constant) : text(std::move(s)), isConstant(constant) {}
    std::string text;
    // The first reference belongs to whoever created the string.
    std::atomic<long> refs{1};
    const bool isConstant;  // CFSTR strings are never freed
};

CFStringRef __CFStringMakeConstantString(const char* cStr)
{
    static std::mutex mutex;
    // Never destroyed, so constant strings stay valid in static destructors too.
    static auto* table = new std::map<std::string, std::unique_ptr<__CFString>, std::less<>>;
    const std::string_view key = cStr ? cStr : "";
    std::lock_guard<std::mutex> lock(mutex);
    // std::less<> lets the map search by string_view, so a repeated lookup builds no std::string.
    auto it = table->find(key);
    if (it == table->end())
        it = table->emplace(std::string(key), std::make_unique<__CFString>(std::string(key), true)).first;
    // The map owns the object through a pointer, so its address stays the same as the table grows.
    return it->second.get();
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding)
{
    if (!cStr) return nullptr;
    return new __CFString(cStr, false);
}

void CFRelease(CFTypeRef cf)
{
    // Every Core Foundation object of this layer is a string.
    auto* s = static_cast<__CFString*>(const_cast<void*>(cf));
    if (!s || s->isConstant) return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // Acquire-release ordering makes other threads' earlier uses complete before the delete.
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
}

CFTypeRef CFRetain(CFTypeRef cf)
{
    auto* s = static_cast<__CFString*>(const_cast<void*>(cf));
    // Relaxed is enough, since the caller already holds a reference that keeps the object alive.
    if (s && !s->isConstant) s->refs.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags)
{
    // An empty search text must be caught here, because find would report it at position 0.
    if (!theString || !stringToFind || stringToFind->text.empty()) return {kCFNotFound, 0};
    const auto at = std::string_view(theString->text).find(stringToFind->text);
    if (at == std::string_view::npos) return {kCFNotFound, 0};
    // Searching "HeadsetHeadphone" for "Headphone" gives {7, 9}, both in bytes.
    return {static_cast<CFIndex>(at), static_cast<CFIndex>(stringToFind->text.size())};
}

CFIndex CFStringGetLength(CFStringRef theString)
{
    return theString ? static_cast<CFIndex>(theString->text.size()) : 0;
}

const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding)
{
    return theString ? theString->text.c_str() : "";
}
