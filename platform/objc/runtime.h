// The object runtime: objects with manual reference counting, class objects with method
// tables, selectors, method lookup and replacement, and the retaining property setter.
// Main thread only, except where a function says otherwise.
#pragma once

#include <atomic>
#include <cstddef>

struct objc_selector;
using SEL = objc_selector*;
struct objc_class;
using Class = objc_class*;
struct objc_object;
using id = objc_object*;
struct objc_method;
using Method = objc_method*;

// A method implementation. Like the phone's runtime, the generic type is cast to the method's
// real shape, (receiver, selector, arguments...), before it is called.
using IMP = void (*)();

// Selectors are interned: the same name always gives the same SEL. Thread-safe.
SEL sel_registerName(const char* name);
const char* sel_getName(SEL sel);

// The root of every object. alloc gives an owned object (one reference); release gives a
// reference up; the last release runs dealloc, whose base form frees the object.
struct objc_object {
    objc_object() = default;
    objc_object(const objc_object&) = delete;
    objc_object& operator=(const objc_object&) = delete;

    // The object's class object: the table its messages are looked up in.
    virtual Class isa() const;

    // retain and release may be called from any thread (the count is atomic); never on the
    // render path, since the last release frees.
    id retain();
    void release();
    id autorelease();  // released when the innermost autorelease pool of this thread drains
    unsigned long retainCount() const { return m_retainCount.load(std::memory_order_relaxed); }

    // Runs once, on the last release. Overrides give up what they hold, then call the base.
    virtual void dealloc();

protected:
    virtual ~objc_object() = default;

private:
    std::atomic<unsigned long> m_retainCount{1};
};

Class objc_rootClass();  // the class object of objc_object

// Autorelease pools live in the runtime, one stack per thread, so that autorelease needs
// nothing above it; Foundation's NSAutoreleasePool is the object face of one pool.
// Push returns the pool's token. Pop releases what was added to that pool (objects released
// then may autorelease more into it: they go too) and ends it and every pool above it.
// Calling thread only.
void* objc_autoreleasePoolPush();
void objc_autoreleasePoolPop(void* token);

// A class object: its name, its superclass and its own methods.
Class objc_allocateClassPair(Class superclass, const char* name);  // registered at once
const char* class_getName(Class cls);
Class class_getSuperclass(Class cls);
bool class_addMethod(Class cls, SEL name, IMP imp);
// The method for `name`, the class's own or the nearest superclass's; null if none.
Method class_getInstanceMethod(Class cls, SEL name);
// The implementation that an object of `cls` runs for `name`; null if none.
IMP class_getMethodImplementation(Class cls, SEL name);
bool class_respondsToSelector(Class cls, SEL name);
IMP method_getImplementation(Method m);
SEL method_getName(Method m);
// Replaces the method's implementation and returns the old one.
IMP method_setImplementation(Method m, IMP imp);

// Sends a message that takes no argument (an action): looks the selector up in the receiver's
// class and calls it. Returns false when the receiver does not answer it.
bool objc_msgSend_noargs(id self, SEL op);

// Called when a collection changes while it is being enumerated: ends the program.
[[noreturn]] void objc_enumerationMutation(id obj);

// The non-atomic, retaining, non-copying property setter: retain the new value, store it,
// release the old one. Setting the value already held keeps it alive; setting null releases
// the old value.
template <class T>
void objc_setProperty(id self, SEL _cmd, T*& field, T* newValue, bool atomic, bool shouldCopy)
{
    (void)self;
    (void)_cmd;
    (void)atomic;      // the properties of this system are all non-atomic
    (void)shouldCopy;  // and none copies
    if (newValue) newValue->retain();
    T* old = field;
    field = newValue;
    if (old) old->release();
}

// Declares the class-object plumbing of an object class: `klass()` ([X class]), `isa()`, and
// `alloc()` ([X alloc], an owned, zeroed object usable without init).
#define OBJC_CLASS_DECL(Self)                     \
public:                                           \
    static Class klass();                         \
    Class isa() const override { return klass(); } \
    static Self* alloc() { return new Self(); }   \
                                                  \
private:
