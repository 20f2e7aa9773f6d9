// Strings, sets and autorelease pools.
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

// Follows ownership through strings, sets and pools by counting references. Objects start with one
// reference, a set adds one for each member it holds, and draining a pool gives back one for each
// entry. Set tests compare what enumeration visits with the objects put in, then read the counts
// once the set has let go and while the test still holds its own references. Pool tests use
// Counted, whose static counter tells how many objects have really been deallocated.
TEST(FoundationString, MadeFromACString)
{
    char buffer[] = "Touch!!!";
    NSString* s = NSString::alloc()->initWithCString(buffer);
    buffer[0] = 'X';  // a copy, not a view of the caller's memory
    EXPECT_STREQ(s->UTF8String(), "Touch!!!");
    EXPECT_EQ(s->length(), 8u);
    EXPECT_TRUE(s->isEqualToString(NSSTR("Touch!!!")));
    EXPECT_FALSE(s->isEqualToString(nullptr));
    s->release();

    // A null C string gives an empty string object, not a null one, and it is released like any
    // other.
    NSString* empty = NSString::alloc()->initWithCString(nullptr);
    EXPECT_STREQ(empty->UTF8String(), "");
    empty->release();
}

TEST(FoundationString, ConstantStringsAreSharedAndSurviveBalancedUse)
{
    NSString* fromThread = nullptr;
    // Both threads may be the first to ask for this constant, and must still get the same object.
    // The join makes fromThread ready to be read.
    std::thread t([&] { fromThread = NSSTR("a constant"); });
    NSString* here = NSSTR("a constant");
    t.join();
    EXPECT_EQ(here, fromThread);
    here->retain();
    here->release();
    EXPECT_STREQ(NSSTR("a constant")->UTF8String(), "a constant");
    EXPECT_NE(NSSTR("a constant"), NSSTR("another"));
}

// Each object has one reference, owned by the caller until releaseAll(). The vector holds bare
// pointers and retains nothing.
std::vector<NSObject*> makeObjects(size_t n)
{
    std::vector<NSObject*> objects;
    for (size_t i = 0; i < n; ++i) objects.push_back(NSObject::alloc());
    return objects;
}

void releaseAll(const std::vector<NSObject*>& objects)
{
    for (NSObject* o : objects) o->release();
}

TEST(FoundationSet, KeepsEachMemberOnceAndRetainsIt)
{
    std::vector<NSObject*> objects = makeObjects(3);
    // Five entries make three members: the repeat and the null are left out. The repeat must not
    // retain again, so objects[0] stands at 2, one for the test and one for the set.
    NSSet* set = NSSet::alloc()->initWithObjects({objects[0], objects[1], objects[0], objects[2], nullptr});
    EXPECT_EQ(set->count(), 3u);
    EXPECT_EQ(objects[0]->retainCount(), 2u);
    EXPECT_TRUE(set->containsObject(objects[2]));
    set->release();
    EXPECT_EQ(objects[0]->retainCount(), 1u);
    releaseAll(objects);

    NSSet* empty = NSSet::alloc()->init();
    EXPECT_EQ(empty->count(), 0u);
    EXPECT_EQ(empty->anyObject(), nullptr);
    empty->release();
}

// Batched enumeration across batch boundaries: every member once, batches of at most 16.
class FoundationSetEnumeration : public ::testing::TestWithParam<size_t> {};

TEST_P(FoundationSetEnumeration, VisitsEveryMemberOnce)
{
    std::vector<NSObject*> objects = makeObjects(GetParam());
    NSSet* set = NSSet::alloc()->initWithObjects(std::vector<id>(objects.begin(), objects.end()));

    // A multiset, because a plain set would hide a member that was visited twice.
    std::multiset<id> batched;
    // Must start zeroed: the state carries the position from one call to the next, and zero means
    // the beginning.
    NSFastEnumerationState state{};
    id buffer[16];
    unsigned long n;
    unsigned long batches = 0;
    // Each call gives the next batch and returns its length, 0 at the end. Members are read
    // through itemsPtr and not from buffer, since a collection may point at its own storage
    // instead.
    while ((n = set->countByEnumeratingWithState(&state, buffer, 16)) != 0) {
        ASSERT_LE(n, 16u);
        ASSERT_NE(state.mutationsPtr, nullptr);
        for (unsigned long i = 0; i < n; ++i) batched.insert(state.itemsPtr[i]);
        ++batches;
    }
    // The division rounds up, to the fewest batches that can hold the members: 33 give 48 / 16 =
    // 3, 16 give 31 / 16 = 1, and 0 give 15 / 16 = 0.
    EXPECT_EQ(batches, (GetParam() + 15) / 16);
    EXPECT_EQ(set->countByEnumeratingWithState(&state, buffer, 16), 0u) << "must stay done";

    std::multiset<id> ranged;
    for (id obj : *set) ranged.insert(obj);

    std::multiset<id> expected(objects.begin(), objects.end());
    EXPECT_EQ(batched, expected);
    EXPECT_EQ(ranged, expected);
    set->release();
    releaseAll(objects);
}

// The empty set, then sizes on either side of one full batch, and 33, one past two full batches.
INSTANTIATE_TEST_SUITE_P(Sizes, FoundationSetEnumeration, ::testing::Values(0, 1, 15, 16, 17, 33));

TEST(FoundationMutableSet, AddRemoveBalanceReferences)
{
    std::vector<NSObject*> objects = makeObjects(2);
    NSMutableSet* set = NSMutableSet::alloc()->init();
    set->addObject(objects[0]);
    set->addObject(objects[0]);
    set->addObject(objects[1]);
    EXPECT_EQ(set->count(), 2u);
    EXPECT_EQ(objects[0]->retainCount(), 2u);
    set->removeObject(objects[0]);
    // The second removal finds nothing. If it released again, the count would fall to 0 and the
    // object would be freed while the test still uses it.
    set->removeObject(objects[0]);
    EXPECT_EQ(objects[0]->retainCount(), 1u);
    EXPECT_FALSE(set->containsObject(objects[0]));
    set->removeAllObjects();
    EXPECT_EQ(set->count(), 0u);
    EXPECT_EQ(objects[1]->retainCount(), 1u);
    set->release();
    releaseAll(objects);
}

// Removing a member from any place, many times over: the members left are each visited once
// and still found, the ones removed are not, and references stay balanced.
class FoundationMutableSetRemoval : public ::testing::TestWithParam<std::vector<size_t>> {};

TEST_P(FoundationMutableSetRemoval, LeavesEveryOtherMemberOnce)
{
    std::vector<NSObject*> objects = makeObjects(40);
    NSMutableSet* set = NSMutableSet::alloc()->init();
    for (NSObject* o : objects) set->addObject(o);
    std::multiset<id> expected(objects.begin(), objects.end());
    for (size_t i : GetParam()) {
        set->removeObject(objects[i]);
        // The multiset holds each pointer once, so a repeated position erases nothing more. For
        // {5, 5, 21, 5} both sides lose two members and keep 38.
        expected.erase(objects[i]);
        EXPECT_EQ(objects[i]->retainCount(), 1u);
    }
    EXPECT_EQ(set->count(), expected.size());
    std::multiset<id> seen;
    for (id obj : *set) seen.insert(obj);
    EXPECT_EQ(seen, expected);
    for (NSObject* o : objects) EXPECT_EQ(set->containsObject(o), expected.count(o) == 1);
    // Needs at least one position in the parameter. That member was removed above, so the count
    // must grow by one.
    set->addObject(objects[GetParam().front()]);  // a removed member comes back once
    EXPECT_EQ(set->count(), expected.size() + 1);
    // The set goes first, so that the counts below show only the test's own references.
    set->release();
    for (NSObject* o : objects) EXPECT_EQ(o->retainCount(), 1u);
    releaseAll(objects);
}

// The first place, the last, one in the middle, both ends together, every even place (20 of the
// 40), and a list with repeats.
INSTANTIATE_TEST_SUITE_P(Positions, FoundationMutableSetRemoval,
                         ::testing::Values(std::vector<size_t>{0}, std::vector<size_t>{39},
                                           std::vector<size_t>{17}, std::vector<size_t>{39, 38, 0, 1},
                                           std::vector<size_t>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24,
                                                               26, 28, 30, 32, 34, 36, 38},
                                           std::vector<size_t>{5, 5, 21, 5}));

TEST(FoundationSet, ManyMembersAreEachFoundAndVisitedOnce)
{
    std::vector<NSObject*> objects = makeObjects(20000);
    std::vector<id> withDuplicates(objects.begin(), objects.end());
    // 5000 repeats on top of 20000 objects: 25000 entries must still give 20000 members.
    withDuplicates.insert(withDuplicates.end(), objects.begin(), objects.begin() + 5000);
    NSSet* set = NSSet::alloc()->initWithObjects(withDuplicates);
    EXPECT_EQ(set->count(), objects.size());
    std::set<id> seen;
    // insert() reports false for a pointer already seen, so a second visit fails at once.
    for (id obj : *set) EXPECT_TRUE(seen.insert(obj).second);
    EXPECT_EQ(seen.size(), objects.size());
    NSObject* stranger = NSObject::alloc();
    EXPECT_FALSE(set->containsObject(stranger));
    EXPECT_FALSE(set->containsObject(nullptr));
    EXPECT_TRUE(set->containsObject(objects[12345]));
    stranger->release();
    set->release();
    releaseAll(objects);
}

TEST(FoundationMutableSetDeathTest, MutationDuringEnumerationEndsTheProgram)
{
    // This style starts the test program anew for the child process instead of only forking, which
    // matters in a program whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            NSMutableSet* set = NSMutableSet::alloc()->init();
            set->addObject(NSObject::alloc());
            set->addObject(NSObject::alloc());
            for (id obj : *set) {
                (void)obj;
                // A new object, so the set really changes; adding a member again would leave it as
                // it was.
                set->addObject(NSObject::alloc());
            }
        },
        "mutated while being enumerated");
}

class Counted : public NSObject {
    OBJC_CLASS_DECL(Counted)
public:
    // Static, since it is read when the objects are gone. Each pool test sets it to 0 first.
    static inline int deallocs = 0;
    void dealloc() override
    {
        // Counts before handing over to NSObject, after which the object must not be touched.
        ++deallocs;
        NSObject::dealloc();
    }
};

Class Counted::klass()
{
    // Made once, on the first call, and C++ guards that step against other threads.
    // NSObject::klass() runs first, so the superclass is ready.
    static Class cls = objc_allocateClassPair(NSObject::klass(), "Counted");
    return cls;
}

TEST(FoundationAutoreleasePool, DrainReleasesOnlyWhatTheInnermostPoolHolds)
{
    Counted::deallocs = 0;
    NSAutoreleasePool* outer = NSAutoreleasePool::alloc()->init();
    Counted::alloc()->autorelease();
    NSAutoreleasePool* inner = NSAutoreleasePool::alloc()->init();
    Counted::alloc()->autorelease();
    Counted* kept = Counted::alloc();
    // A second reference beside the first. The inner pool takes charge of one, so its drain leaves
    // the object alive with a count of 1.
    kept->retain();
    kept->autorelease();
    inner->drain();
    // Only the object made just after the inner pool has died; the first one still waits in the
    // outer pool.
    EXPECT_EQ(Counted::deallocs, 1);
    EXPECT_EQ(kept->retainCount(), 1u);
    kept->autorelease();  // now in the outer pool again
    outer->drain();
    // The outer pool held the first object and the last reference to kept, which brings the count
    // from 1 to 3.
    EXPECT_EQ(Counted::deallocs, 3);
}

TEST(FoundationAutoreleasePool, DrainingAnOuterPoolEndsThePoolsAboveIt)
{
    Counted::deallocs = 0;
    NSAutoreleasePool* outer = NSAutoreleasePool::alloc()->init();
    NSAutoreleasePool* inner = NSAutoreleasePool::alloc()->init();
    Counted::alloc()->autorelease();
    // The object belongs to the inner pool, which is still open, yet draining the outer one must
    // release it.
    outer->drain();
    EXPECT_EQ(Counted::deallocs, 1);
    inner->drain();  // ended already: releases nothing more
    EXPECT_EQ(Counted::deallocs, 1);
    // With every pool gone, a later pool starts afresh.
    NSAutoreleasePool* next = NSAutoreleasePool::alloc()->init();
    Counted::alloc()->autorelease();
    next->drain();
    EXPECT_EQ(Counted::deallocs, 2);
}

}  // namespace
