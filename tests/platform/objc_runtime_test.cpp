// The object runtime: reference counting, the property setter, selectors, method lookup and
// replacement, message sends.
#include <objc/runtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <Foundation/Foundation.h>

namespace {

// Counts its deallocs through a counter that outlives it.
class Tracked : public NSObject {
    OBJC_CLASS_DECL(Tracked)
public:
    // Must be set before the last release, since dealloc() follows it without a check.
    // makeTracked() sees to that.
    int* deallocs = nullptr;
    void dealloc() override
    {
        ++*deallocs;
        NSObject::dealloc();
    }
};

Class Tracked::klass()
{
    // The function-local static makes the class pair once, so each call returns the same Class.
    static Class cls = objc_allocateClassPair(NSObject::klass(), "Tracked");
    return cls;
}

// The caller owns the one reference the object starts with, and the counter must outlive the
// object.
Tracked* makeTracked(int& deallocs)
{
    Tracked* t = Tracked::alloc();
    t->deallocs = &deallocs;
    return t;
}

TEST(ObjcRefCount, LastReleaseRunsDeallocOnce)
{
    int deallocs = 0;
    Tracked* t = makeTracked(deallocs);
    EXPECT_EQ(t->retainCount(), 1u);
    t->retain();
    t->retain();
    // The count goes 1, 2, 3 and back to 1: only the release that takes it to 0 may run dealloc().
    t->release();
    t->release();
    EXPECT_EQ(deallocs, 0);
    EXPECT_EQ(t->retainCount(), 1u);
    t->release();
    EXPECT_EQ(deallocs, 1);
}

TEST(ObjcRefCount, RetainAndReleaseFromThreadsBalance)
{
    int deallocs = 0;
    Tracked* t = makeTracked(deallocs);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([t] {
            // The test's own reference keeps the count above 0 throughout. An update lost among
            // the 40000 pairs would leave a count other than 1 or run dealloc() early.
            for (int k = 0; k < 10000; ++k) {
                t->retain();
                t->release();
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(t->retainCount(), 1u);
    EXPECT_EQ(deallocs, 0);
    t->release();
    EXPECT_EQ(deallocs, 1);
}

// There is no destructor to give back what field holds, so a test ends with set(nullptr) to drop
// the last reference.
struct Holder {
    Tracked* field = nullptr;
    void set(Tracked* value) { objc_setProperty(nullptr, nullptr, field, value, false, false); }
};

TEST(ObjcSetProperty, RetainsNewReleasesOld)
{
    int deallocsA = 0, deallocsB = 0;
    Tracked* a = makeTracked(deallocsA);
    Tracked* b = makeTracked(deallocsB);
    Holder h;
    h.set(a);
    EXPECT_EQ(a->retainCount(), 2u);
    a->release();  // the holder's reference keeps it
    EXPECT_EQ(deallocsA, 0);

    // The field had the only reference to a, so replacing it must both retain b, now at 2, and end
    // a.
    h.set(b);
    EXPECT_EQ(deallocsA, 1) << "the old value was not released";
    EXPECT_EQ(b->retainCount(), 2u);
    b->release();
    EXPECT_EQ(h.field, b);
    h.set(nullptr);
    EXPECT_EQ(deallocsB, 1);
}

TEST(ObjcSetProperty, SettingTheHeldObjectKeepsItAlive)
{
    int deallocs = 0;
    Tracked* a = makeTracked(deallocs);
    Holder h;
    h.set(a);
    a->release();  // only the holder owns it now: a release-before-retain would free it
    h.set(a);
    h.set(a);
    EXPECT_EQ(deallocs, 0);
    // Storing the held object again retains and releases it once each time, so the count stays at
    // 1.
    EXPECT_EQ(a->retainCount(), 1u);
    h.set(nullptr);
    EXPECT_EQ(deallocs, 1);
    EXPECT_EQ(h.field, nullptr);
}

TEST(ObjcSetProperty, SettingNothingOnNothingIsHarmless)
{
    Holder h;
    h.set(nullptr);
    EXPECT_EQ(h.field, nullptr);
}

TEST(ObjcSelectors, InternedAcrossThreads)
{
    SEL here = sel_registerName("someMessage:withArgument:");
    EXPECT_STREQ(sel_getName(here), "someMessage:withArgument:");
    EXPECT_NE(here, sel_registerName("someOtherMessage"));

    // Sized before the threads start, so each can write its own element without a lock.
    std::vector<SEL> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            // All eight threads register the same 200 new names at once, then look up one that was
            // there before them. It must still give the same pointer.
            for (int k = 0; k < 200; ++k) sel_registerName(("threadSel" + std::to_string(k)).c_str());
            seen[i] = sel_registerName("someMessage:withArgument:");
        });
    for (auto& th : threads) th.join();
    for (SEL s : seen) EXPECT_EQ(s, here);
}

// A small hierarchy with methods that record who ran.
std::vector<std::string>* g_ran;

// These functions get no data of the test's own, so they report through g_ran. It is null outside
// an ObjcMethods test, and they must not be run there.
void baseImp(id, SEL) { g_ran->push_back("base"); }
void childImp(id, SEL) { g_ran->push_back("child"); }
void replacementImp(id, SEL) { g_ran->push_back("replacement"); }

// Base answers ping, Plain adds nothing of its own and Own overrides it, so the tests can tell an
// inherited method from an overridden one.
class Base : public NSObject {
    OBJC_CLASS_DECL(Base)
};
class Plain : public Base {
    OBJC_CLASS_DECL(Plain)
};
class Own : public Base {
    OBJC_CLASS_DECL(Own)
};

// Registering a name again returns the same selector, so this can be called wherever it is needed.
SEL ping() { return sel_registerName("ping"); }

Class Base::klass()
{
    // The method is added inside the static's initialiser, so no caller can get the class before
    // it answers ping.
    static Class cls = [] {
        Class c = objc_allocateClassPair(NSObject::klass(), "Base");
        class_addMethod(c, ping(), reinterpret_cast<IMP>(baseImp));
        return c;
    }();
    return cls;
}
Class Plain::klass()
{
    static Class cls = objc_allocateClassPair(Base::klass(), "Plain");
    return cls;
}
Class Own::klass()
{
    static Class cls = [] {
        Class c = objc_allocateClassPair(Base::klass(), "Own");
        class_addMethod(c, ping(), reinterpret_cast<IMP>(childImp));
        return c;
    }();
    return cls;
}

class ObjcMethods : public ::testing::Test {
protected:
    void SetUp() override { g_ran = &ran; }
    void TearDown() override { g_ran = nullptr; }
    std::vector<std::string> ran;
};

TEST_F(ObjcMethods, LookupWalksTheSuperclassChain)
{
    EXPECT_STREQ(class_getName(Plain::klass()), "Plain");
    EXPECT_EQ(class_getSuperclass(Plain::klass()), Base::klass());
    // The very same Method and not a copy, which is why replacing it on Base also changes what
    // Plain does.
    EXPECT_EQ(class_getInstanceMethod(Plain::klass(), ping()), class_getInstanceMethod(Base::klass(), ping()));
    EXPECT_NE(class_getInstanceMethod(Own::klass(), ping()), class_getInstanceMethod(Base::klass(), ping()));
    EXPECT_EQ(method_getName(class_getInstanceMethod(Own::klass(), ping())), ping());
    EXPECT_EQ(class_getInstanceMethod(Plain::klass(), sel_registerName("neverDefined")), nullptr);
    // Lookup goes up the chain and never down, so NSObject does not see what Base defines.
    EXPECT_EQ(class_getMethodImplementation(NSObject::klass(), ping()), nullptr);
    EXPECT_FALSE(class_addMethod(Base::klass(), ping(), reinterpret_cast<IMP>(childImp)))
        << "adding must not replace an existing method";
    Plain* plain = Plain::alloc();
    EXPECT_TRUE(plain->respondsToSelector(ping()));
    plain->release();
}

TEST_F(ObjcMethods, ReplacementReachesSubclassesWithoutTheirOwn)
{
    Method m = class_getInstanceMethod(Base::klass(), ping());
    // Returns the implementation that was in place, which is kept to restore it below.
    IMP old = method_setImplementation(m, reinterpret_cast<IMP>(replacementImp));
    EXPECT_EQ(old, reinterpret_cast<IMP>(baseImp));

    Plain* plain = Plain::alloc();
    Own* own = Own::alloc();
    Base* base = Base::alloc();
    EXPECT_TRUE(objc_msgSend_noargs(plain, ping()));
    EXPECT_TRUE(objc_msgSend_noargs(own, ping()));
    EXPECT_TRUE(objc_msgSend_noargs(base, ping()));
    // Plain finds the method of Base and runs the replacement; Own stops at its own.
    EXPECT_EQ(ran, (std::vector<std::string>{"replacement", "child", "replacement"}));

    // The classes last as long as the program, so without this later tests would find the
    // replacement in Base.
    EXPECT_EQ(method_setImplementation(m, old), reinterpret_cast<IMP>(replacementImp));
    plain->release();
    own->release();
    base->release();
}

TEST_F(ObjcMethods, SendingAnUnansweredMessageSaysSo)
{
    NSObject* obj = NSObject::alloc();
    // The result tells whether a method was run. A null receiver also gives false and runs
    // nothing.
    EXPECT_FALSE(objc_msgSend_noargs(obj, ping()));
    EXPECT_FALSE(objc_msgSend_noargs(nullptr, ping()));
    EXPECT_TRUE(ran.empty());
    obj->release();
}

}  // namespace
