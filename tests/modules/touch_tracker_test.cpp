// The touch tracker: the table rules and the order of the clients, on touches made by hand,
// and the replaced handlers of the base view class.
#include "mo_touch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A tracker of its own for each test: the table and the clients start empty, and the
// handlers are left to the singleton.
class FreshTracker : public MoTouch {
public:
    using MoTouch::m_tracks;
};

struct Call {
    NSSet* touches;  // valid only while the caller keeps the set
    unsigned long count;
    UIView* view;
    std::map<intptr_t, MoTouchTrack> table;  // a copy, as the client saw it
    void* data;
};

std::vector<Call>* g_calls;

void recordingClient(NSSet* touches, UIView* view, const std::map<intptr_t, MoTouchTrack>& table, void* data)
{
    g_calls->push_back({touches, touches->count(), view, table, data});
}

void otherClient(NSSet* touches, UIView* view, const std::map<intptr_t, MoTouchTrack>& table, void* data)
{
    recordingClient(touches, view, table, reinterpret_cast<void*>(reinterpret_cast<intptr_t>(data) + 1000));
}

class TouchTracker : public ::testing::Test {
protected:
    void SetUp() override { g_calls = &calls; }
    void TearDown() override
    {
        for (NSObject* o : owned) o->release();
        g_calls = nullptr;
    }
    UITouch* touch(UITouchPhase phase)
    {
        UITouch* t = UITouch::alloc();
        t->setPhase(phase);
        owned.push_back(t);
        return t;
    }
    NSSet* set(std::vector<id> members)
    {
        NSSet* s = NSSet::alloc()->initWithObjects(members);
        owned.push_back(s);
        return s;
    }
    static intptr_t key(UITouch* t) { return reinterpret_cast<intptr_t>(t); }

    FreshTracker tracker;
    std::vector<Call> calls;
    std::vector<NSObject*> owned;
    UIView* view = reinterpret_cast<UIView*>(0x1234);  // passed through untouched, never used
};

TEST_F(TouchTracker, BeganMovedEndedKeepsOneEntryThenNone)
{
    tracker.addCallback(recordingClient, nullptr);
    UITouch* t = touch(UITouchPhaseBegan);
    NSSet* s = set({t});
    tracker.update(s, view);
    t->setPhase(UITouchPhaseMoved);
    tracker.update(s, view);
    t->setPhase(UITouchPhaseEnded);
    tracker.update(s, view);

    ASSERT_EQ(calls.size(), 3u);
    for (const Call& c : calls) {
        EXPECT_EQ(c.touches, s);
        EXPECT_EQ(c.view, view);
    }
    for (int i : {0, 1}) {
        ASSERT_EQ(calls[i].table.size(), 1u);
        EXPECT_EQ(calls[i].table.begin()->first, key(t));
        EXPECT_EQ(calls[i].table.begin()->second.touch, t);
        EXPECT_EQ(calls[i].table.begin()->second.data, nullptr);
    }
    EXPECT_TRUE(calls[2].table.empty());
    EXPECT_TRUE(calls[2].touches->containsObject(t)) << "the ended touch is still in the set";
}

// One delivery on an empty table, then the table the Part prescribes.
struct TableCase {
    const char* name;
    std::vector<UITouchPhase> first;   // one touch per phase, delivered in one set
    std::vector<UITouchPhase> second;  // the same touches' phases in a second delivery
    std::vector<bool> entries;         // which touches have an entry afterwards
};

class TouchTableRules : public TouchTracker, public ::testing::WithParamInterface<TableCase> {};

TEST_P(TouchTableRules, EntriesFollowPhases)
{
    const TableCase& c = GetParam();
    tracker.addCallback(recordingClient, nullptr);
    std::vector<UITouch*> touches;
    std::vector<id> members;
    for (UITouchPhase p : c.first) {
        touches.push_back(touch(p));
        members.push_back(touches.back());
    }
    NSSet* s = set(members);
    tracker.update(s, view);
    for (size_t i = 0; i < c.second.size(); ++i) touches[i]->setPhase(c.second[i]);
    if (!c.second.empty()) tracker.update(s, view);

    EXPECT_EQ(calls.size(), c.second.empty() ? 1u : 2u) << "clients are called on every delivery";
    size_t expected = 0;
    for (size_t i = 0; i < touches.size(); ++i) {
        auto found = tracker.m_tracks.find(key(touches[i]));
        EXPECT_EQ(found != tracker.m_tracks.end(), bool(c.entries[i])) << "touch " << i;
        if (found != tracker.m_tracks.end()) {
            EXPECT_EQ(found->second.touch, touches[i]);
            EXPECT_EQ(found->second.data, nullptr);
            ++expected;
        }
    }
    EXPECT_EQ(tracker.m_tracks.size(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TouchTableRules,
    ::testing::Values(
        TableCase{"BeganTwice", {UITouchPhaseBegan}, {UITouchPhaseBegan}, {true}},
        TableCase{"MovedWithoutEntry", {UITouchPhaseMoved}, {}, {true}},
        TableCase{"StationaryWithoutEntry", {UITouchPhaseStationary}, {}, {true}},
        TableCase{"EndedWithoutEntry", {UITouchPhaseEnded}, {}, {false}},
        TableCase{"CancelledWithoutEntry", {UITouchPhaseCancelled}, {}, {false}},
        TableCase{"BeganThenCancelled", {UITouchPhaseBegan}, {UITouchPhaseCancelled}, {false}},
        TableCase{"BeganAndStationaryInOneEvent", {UITouchPhaseBegan, UITouchPhaseStationary}, {}, {true, true}},
        TableCase{"OneEndsOneMoves", {UITouchPhaseBegan, UITouchPhaseBegan},
                  {UITouchPhaseEnded, UITouchPhaseMoved}, {false, true}},
        TableCase{"UnknownPhase", {static_cast<UITouchPhase>(7)}, {}, {false}}),
    [](const auto& info) { return std::string(info.param.name); });

// Many touches in one set, then a second delivery that ends some, moves some and leaves the
// rest stationary: the table holds exactly the live ones, each with its own touch.
TEST_F(TouchTracker, ManyTouchesKeepExactlyTheLiveEntries)
{
    std::vector<UITouch*> touches;
    std::vector<id> members;
    for (int i = 0; i < 2000; ++i) {
        touches.push_back(touch(UITouchPhaseBegan));
        members.push_back(touches.back());
    }
    NSSet* s = set(members);
    tracker.update(s, view);
    ASSERT_EQ(tracker.m_tracks.size(), touches.size());
    for (size_t i = 0; i < touches.size(); ++i)
        touches[i]->setPhase(i % 3 == 0 ? UITouchPhaseEnded : i % 3 == 1 ? UITouchPhaseMoved : UITouchPhaseStationary);
    tracker.update(s, view);
    for (size_t i = 0; i < touches.size(); ++i) {
        auto found = tracker.m_tracks.find(key(touches[i]));
        ASSERT_EQ(found != tracker.m_tracks.end(), i % 3 != 0) << "touch " << i;
        if (found != tracker.m_tracks.end()) {
            EXPECT_EQ(found->second.touch, touches[i]);
        }
    }
    // The ended ones begin again (a new finger may reuse a freed touch's address).
    for (size_t i = 0; i < touches.size(); ++i) touches[i]->setPhase(i % 3 == 0 ? UITouchPhaseBegan : UITouchPhaseStationary);
    tracker.update(s, view);
    EXPECT_EQ(tracker.m_tracks.size(), touches.size());
}

TEST_F(TouchTracker, EntryDataSurvivesLaterDeliveries)
{
    UITouch* t = touch(UITouchPhaseBegan);
    NSSet* s = set({t});
    tracker.update(s, view);
    int marker = 0;
    tracker.m_tracks[key(t)].data = &marker;  // nothing in the system does this; the rule holds anyway
    for (UITouchPhase p : {UITouchPhaseBegan, UITouchPhaseMoved, UITouchPhaseStationary}) {
        t->setPhase(p);
        tracker.update(s, view);
        EXPECT_EQ(tracker.m_tracks[key(t)].data, &marker) << p;
    }
}

TEST_F(TouchTracker, EmptySetCallsEveryClientOnce)
{
    tracker.addCallback(recordingClient, nullptr);
    tracker.addCallback(otherClient, nullptr);
    tracker.update(set({touch(UITouchPhaseBegan)}), view);
    calls.clear();
    NSSet* empty = set({});
    tracker.update(empty, view);
    ASSERT_EQ(calls.size(), 2u);
    for (const Call& c : calls) {
        EXPECT_EQ(c.touches, empty);
        EXPECT_EQ(c.table.size(), 1u) << "the table is unchanged";
    }
}

TEST_F(TouchTracker, NoRegistrationsStillKeepTheTable)
{
    UITouch* t = touch(UITouchPhaseBegan);
    tracker.update(set({t}), view);
    EXPECT_EQ(tracker.m_tracks.count(key(t)), 1u);
    t->setPhase(UITouchPhaseEnded);
    tracker.update(set({t}), view);
    EXPECT_TRUE(tracker.m_tracks.empty());
}

TEST_F(TouchTracker, DuplicateRegistrationsEachGetTheirData)
{
    int a = 0, b = 0;
    tracker.addCallback(recordingClient, &a);
    tracker.addCallback(recordingClient, &b);
    tracker.addCallback(recordingClient, &a);
    tracker.update(set({}), view);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].data, &a);
    EXPECT_EQ(calls[1].data, &b);
    EXPECT_EQ(calls[2].data, &a);
}

FreshTracker* g_registering;

void registeringClient(NSSet* touches, UIView* view, const std::map<intptr_t, MoTouchTrack>& table, void* data)
{
    recordingClient(touches, view, table, data);
    if (g_registering) {
        g_registering->addCallback(otherClient, nullptr);
        g_registering = nullptr;  // only once
    }
}

TEST_F(TouchTracker, ClientAddedDuringAPassRunsInThatPass)
{
    tracker.addCallback(registeringClient, reinterpret_cast<void*>(1));
    tracker.addCallback(recordingClient, reinterpret_cast<void*>(2));
    g_registering = &tracker;
    tracker.update(set({}), view);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].data, reinterpret_cast<void*>(1));
    EXPECT_EQ(calls[1].data, reinterpret_cast<void*>(2));
    EXPECT_EQ(calls[2].data, reinterpret_cast<void*>(1000)) << "the new client runs last, in the same pass";
}

TEST_F(TouchTracker, KeysKeepFullPointerWidth)
{
    static_assert(sizeof(intptr_t) == sizeof(void*));
    UITouch* t = touch(UITouchPhaseBegan);
    tracker.update(set({t}), view);
    ASSERT_EQ(tracker.m_tracks.size(), 1u);
    EXPECT_EQ(reinterpret_cast<UITouch*>(tracker.m_tracks.begin()->first), t);
}

// The singleton and its replaced handlers, reached through a real window. The singleton is
// process-wide: its one client is installed once and records only while a test listens.
std::vector<Call>* g_singletonCalls;

void singletonClient(NSSet* touches, UIView* view, const std::map<intptr_t, MoTouchTrack>& table, void* data)
{
    if (g_singletonCalls) g_singletonCalls->push_back({touches, touches->count(), view, table, data});
}

class ReplacedHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool registered = false;
        if (!registered) {
            MoTouch::instance()->addCallback(singletonClient, &marker);
            registered = true;
        }
        g_singletonCalls = &calls;
        window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
        plain = UIView::alloc()->initWithFrame(CGRectMake(0, 20, 320, 200));
        button = UIButton::alloc()->initWithFrame(CGRectMake(0, 300, 100, 40));
        label = UILabel::alloc()->initWithFrame(CGRectMake(0, 20, 100, 40));
        window->addSubview(plain);
        window->addSubview(button);
        plain->addSubview(label);
        plain->release();
        button->release();
        label->release();
    }
    void TearDown() override
    {
        window->cancelAllFingers(0);
        window->release();
        g_singletonCalls = nullptr;
    }
    static inline int marker = 0;
    std::vector<Call> calls;
    UIWindow* window;
    UIView* plain;
    UIButton* button;
    UILabel* label;
};

TEST_F(ReplacedHandlers, InstanceIsOneObject)
{
    EXPECT_EQ(MoTouch::instance(), MoTouch::instance());
}

TEST_F(ReplacedHandlers, PlainViewRunsTheTrackerWithTheWholeEvent)
{
    window->handleFinger(1, UITouchPhaseBegan, CGPointMake(200, 50), 0.0);
    window->handleFinger(2, UITouchPhaseBegan, CGPointMake(10, 50), 0.1);  // on the label: reaches the plain view
    window->handleFinger(1, UITouchPhaseEnded, CGPointMake(200, 50), 0.2);
    ASSERT_EQ(calls.size(), 3u);
    for (const Call& c : calls) {
        EXPECT_EQ(c.view, plain) << "the receiver itself, not passed up to the window";
        EXPECT_EQ(c.data, &marker);
    }
    EXPECT_EQ(calls[0].count, 1u);
    EXPECT_EQ(calls[1].count, 2u) << "allTouches, not only the changed touch";
    EXPECT_EQ(calls[1].table.size(), 2u);
    EXPECT_EQ(calls[2].count, 2u);
    EXPECT_EQ(calls[2].table.size(), 1u);
}

TEST_F(ReplacedHandlers, ControlKeepsItsOwnHandler)
{
    window->handleFinger(1, UITouchPhaseBegan, CGPointMake(10, 310), 0.0);
    EXPECT_TRUE(button->isTracking());
    window->handleFinger(1, UITouchPhaseEnded, CGPointMake(10, 310), 0.1);
    EXPECT_TRUE(calls.empty()) << "a control's touches never reach the tracker";
}

TEST_F(ReplacedHandlers, BaseBehaviourIsGone)
{
    // Before replacement a plain view passed its touches on to its superview; now the window
    // (itself a view without handlers of its own) would also run the tracker, so a pass-on
    // would show as a second call.
    window->handleFinger(1, UITouchPhaseBegan, CGPointMake(200, 50), 0.0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].view, plain);
    for (SEL s : {UISelTouchesBegan(), UISelTouchesMoved(), UISelTouchesEnded(), UISelTouchesCancelled()})
        EXPECT_NE(class_getMethodImplementation(UIView::klass(), s),
                  class_getMethodImplementation(UIResponder::klass(), s))
            << sel_getName(s);
    EXPECT_EQ(class_getMethodImplementation(UIView::klass(), UISelTouchesBegan()),
              reinterpret_cast<IMP>(myTouchesBegan));
    EXPECT_EQ(class_getMethodImplementation(UILabel::klass(), UISelTouchesCancelled()),
              reinterpret_cast<IMP>(myTouchesCancelled));
}

}  // namespace
