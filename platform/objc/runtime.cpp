// The object runtime: selectors, class objects with method tables, message lookup.
#include <objc/runtime.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct objc_selector {
    std::string name;
};

struct objc_method {
    SEL name;
    IMP imp;
};

struct objc_class {
    std::string name;
    Class superclass;
    std::map<SEL, std::unique_ptr<objc_method>> methods;  // the class's own methods only
};

namespace {

// Selectors and classes live until the process ends: every SEL and Class stays valid.
struct SelectorTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<objc_selector>> byName;
};

SelectorTable& selectors()
{
    static SelectorTable* table = new SelectorTable;
    return *table;
}

}  // namespace

SEL sel_registerName(const char* name)
{
    SelectorTable& table = selectors();
    std::lock_guard<std::mutex> lock(table.mutex);
    std::unique_ptr<objc_selector>& slot = table.byName[name ? name : ""];
    if (!slot) slot.reset(new objc_selector{name ? name : ""});
    return slot.get();
}

const char* sel_getName(SEL sel) { return sel ? sel->name.c_str() : "<null selector>"; }

Class objc_object::isa() const { return objc_rootClass(); }

id objc_object::retain()
{
    m_retainCount.fetch_add(1, std::memory_order_relaxed);
    return this;
}

void objc_object::release()
{
    // acq_rel: whatever a releasing thread wrote happens before dealloc.
    if (m_retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) dealloc();
}

namespace {

// Each pool is the list of what was autoreleased into it; a token is the pool's depth.
std::vector<std::vector<id>>& poolStack()
{
    thread_local std::vector<std::vector<id>> stack;
    return stack;
}

}  // namespace

void* objc_autoreleasePoolPush()
{
    std::vector<std::vector<id>>& stack = poolStack();
    stack.emplace_back();
    return reinterpret_cast<void*>(stack.size());
}

void objc_autoreleasePoolPop(void* token)
{
    std::vector<std::vector<id>>& stack = poolStack();
    const std::size_t depth = reinterpret_cast<std::size_t>(token);
    if (depth == 0 || depth > stack.size()) return;  // already ended with a pool below it
    // Pools above this one end with it, innermost first.
    while (stack.size() >= depth) {
        // Objects released here may autorelease more: they land in this pool and go too.
        while (!stack.back().empty()) {
            std::vector<id> objects;
            objects.swap(stack.back());
            for (id obj : objects) obj->release();
        }
        stack.pop_back();
    }
}

id objc_object::autorelease()
{
    std::vector<std::vector<id>>& stack = poolStack();
    if (stack.empty()) {
        std::fprintf(stderr, "*** object %p of class %s autoreleased with no pool in place - just leaking\n",
                     static_cast<void*>(this), class_getName(isa()));
        return this;
    }
    stack.back().push_back(this);
    return this;
}

void objc_object::dealloc() { delete this; }

Class objc_rootClass()
{
    static Class root = objc_allocateClassPair(nullptr, "objc_object");
    return root;
}

Class objc_allocateClassPair(Class superclass, const char* name)
{
    Class cls = new objc_class;
    cls->name = name ? name : "";
    cls->superclass = superclass;
    return cls;
}

const char* class_getName(Class cls) { return cls ? cls->name.c_str() : "nil"; }

Class class_getSuperclass(Class cls) { return cls ? cls->superclass : nullptr; }

bool class_addMethod(Class cls, SEL name, IMP imp)
{
    if (!cls || !name) return false;
    std::unique_ptr<objc_method>& slot = cls->methods[name];
    if (slot) return false;  // as on the phone: an existing method is not replaced
    slot.reset(new objc_method{name, imp});
    return true;
}

Method class_getInstanceMethod(Class cls, SEL name)
{
    for (; cls; cls = cls->superclass) {
        auto found = cls->methods.find(name);
        if (found != cls->methods.end()) return found->second.get();
    }
    return nullptr;
}

IMP class_getMethodImplementation(Class cls, SEL name)
{
    Method m = class_getInstanceMethod(cls, name);
    return m ? m->imp : nullptr;
}

bool class_respondsToSelector(Class cls, SEL name) { return class_getInstanceMethod(cls, name) != nullptr; }

IMP method_getImplementation(Method m) { return m ? m->imp : nullptr; }

SEL method_getName(Method m) { return m ? m->name : nullptr; }

IMP method_setImplementation(Method m, IMP imp)
{
    if (!m) return nullptr;
    IMP old = m->imp;
    m->imp = imp;
    return old;
}

bool objc_msgSend_noargs(id self, SEL op)
{
    if (!self) return false;
    IMP imp = class_getMethodImplementation(self->isa(), op);
    if (!imp) return false;
    reinterpret_cast<void (*)(id, SEL)>(imp)(self, op);
    return true;
}

void objc_enumerationMutation(id obj)
{
    std::fprintf(stderr, "*** Collection <%s: %p> was mutated while being enumerated.\n",
                 obj ? class_getName(obj->isa()) : "nil", static_cast<void*>(obj));
    std::abort();
}
