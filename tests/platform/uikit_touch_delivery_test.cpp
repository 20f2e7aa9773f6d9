// Touch delivery: the window's fingers, the messages through class tables, and replacing the
// base view class's handlers.
#include <UIKit/UIKit.h>
#include <UIKit/UIResponderSend.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// What one handler call saw. The touch and view pointers are not retained, so tests compare them
// but do not read through them later.
struct Delivery {
    std::string message;
    UIView* receiver;
    std::vector<UITouch*> changed;
    // The phase is copied at delivery because the same touch object serves the finger's later
    // events, and its phase moves on with them.
    std::vector<std::pair<UITouch*, UITouchPhase>> all;
};

// Handlers are plain functions with no room for test data, so they reach the running test's list
// through this pointer. It has to be set before the first touch is sent.
std::vector<Delivery>* g_deliveries;

// Serves all four touch messages, with cmd telling which one arrived. The cast of self holds
// because it is installed on view classes only.
void record(objc_object* self, objc_selector* cmd, NSSet* touches, UIEvent* event)
{
    Delivery d{sel_getName(cmd), static_cast<UIView*>(self), {}, {}};
    for (id t : *touches) d.changed.push_back(static_cast<UITouch*>(t));
    for (id t : *event->allTouches()) {
        auto* touch = static_cast<UITouch*>(t);
        d.all.emplace_back(touch, touch->phase());
    }
    g_deliveries->push_back(d);
}

// A view class with its own handlers, which record what reaches them.
class RecordingView : public UIView {
    OBJC_CLASS_DECL(RecordingView)
};

Class RecordingView::klass()
{
    static Class cls = [] {
        Class c = objc_allocateClassPair(UIView::klass(), "RecordingView");
        // The four handlers are the class's own entries, so changing UIView's handlers later does
        // not affect this class.
        UIResponderAddTouchHandlers(c, record, record, record, record);
        return c;
    }();
    return cls;
}

// The window is split at x 160 between two recording views, so in these tests a touch at x 10
// lands on the left one and a touch at x 200 on the right one.
class TouchDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_deliveries = &deliveries;
        window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
        left = RecordingView::alloc();
        left->initWithFrame(CGRectMake(0, 0, 160, 480));
        right = RecordingView::alloc();
        right->initWithFrame(CGRectMake(160, 0, 160, 480));
        window->addSubview(left);
        window->addSubview(right);
        // The window now keeps both views alive; left and right are borrowed pointers, good until
        // TearDown releases the window.
        left->release();
        right->release();
        window->makeKeyAndVisible();
    }
    void TearDown() override
    {
        window->release();
        // Cleared after the window is released, so a handler that ran during the release would
        // still find a list to write to.
        g_deliveries = nullptr;
    }

    std::vector<Delivery> deliveries;
    UIWindow* window;
    UIView* left;
    UIView* right;
};

TEST_F(TouchDelivery, OneTouchPerFingerFixedToItsFirstView)
{
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(UIApplication::sharedApplication()->keyWindow(), window);
    window->handleFinger(7, UITouchPhaseBegan, CGPointMake(10, 10), 1.0);
    window->handleFinger(7, UITouchPhaseMoved, CGPointMake(200, 10), 1.1);  // into the right view
    window->handleFinger(7, UITouchPhaseMoved, CGPointMake(400, 10), 1.2);  // off the window
    window->handleFinger(7, UITouchPhaseEnded, CGPointMake(400, 10), 1.3);
    ASSERT_EQ(deliveries.size(), 4u);
    const char* messages[] = {"touchesBegan:withEvent:", "touchesMoved:withEvent:", "touchesMoved:withEvent:",
                              "touchesEnded:withEvent:"};
    UITouch* touch = deliveries[0].changed.at(0);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(deliveries[i].message, messages[i]);
        EXPECT_EQ(deliveries[i].receiver, left) << "the view is fixed where the touch began";
        ASSERT_EQ(deliveries[i].changed.size(), 1u);
        EXPECT_EQ(deliveries[i].changed[0], touch) << "one object for the finger's whole life";
        ASSERT_EQ(deliveries[i].all.size(), 1u);
    }
    EXPECT_EQ(deliveries[3].all[0].second, UITouchPhaseEnded);
    // The ended touch was still in its event's set, as checked above, but no longer counts as down
    // once handleFinger has returned.
    EXPECT_EQ(window->fingersDown(), 0u);
}

TEST_F(TouchDelivery, EveryEventCarriesAllFingersTheOthersStationary)
{
    window->handleFinger(1, UITouchPhaseBegan, CGPointMake(10, 10), 0.0);
    window->handleFinger(2, UITouchPhaseBegan, CGPointMake(200, 10), 0.1);
    window->handleFinger(1, UITouchPhaseMoved, CGPointMake(20, 20), 0.2);
    window->handleFinger(2, UITouchPhaseCancelled, CGPointMake(200, 10), 0.3);
    ASSERT_EQ(deliveries.size(), 4u);
    UITouch* first = deliveries[0].changed[0];
    UITouch* second = deliveries[1].changed[0];
    EXPECT_NE(first, second);
    EXPECT_EQ(deliveries[1].receiver, right);

    // Gives -1 for a touch that is not in the event, which matches no phase, so a missing touch
    // fails the comparison instead of passing for some phase.
    auto phaseOf = [](const Delivery& d, UITouch* t) {
        for (auto& [touch, phase] : d.all)
            if (touch == t) return static_cast<int>(phase);
        return -1;
    };
    EXPECT_EQ(phaseOf(deliveries[1], first), UITouchPhaseStationary);
    EXPECT_EQ(phaseOf(deliveries[1], second), UITouchPhaseBegan);
    EXPECT_EQ(phaseOf(deliveries[2], first), UITouchPhaseMoved);
    EXPECT_EQ(phaseOf(deliveries[2], second), UITouchPhaseStationary);
    EXPECT_EQ(deliveries[3].message, "touchesCancelled:withEvent:");
    EXPECT_EQ(phaseOf(deliveries[3], second), UITouchPhaseCancelled);
    // Finger 1 was Moved in the event before. It is back to Stationary here although nothing was
    // sent for it, so the phase describes this event and not the finger's last action.
    EXPECT_EQ(phaseOf(deliveries[3], first), UITouchPhaseStationary);
    EXPECT_EQ(window->fingersDown(), 1u);
}

TEST_F(TouchDelivery, OutOfOrderFingerEventsAreIgnored)
{
    window->handleFinger(3, UITouchPhaseMoved, CGPointMake(10, 10), 0.0);   // not down
    window->handleFinger(3, UITouchPhaseEnded, CGPointMake(10, 10), 0.0);   // not down
    window->handleFinger(3, UITouchPhaseBegan, CGPointMake(-5, 10), 0.0);   // outside
    EXPECT_TRUE(deliveries.empty());
    window->handleFinger(3, UITouchPhaseBegan, CGPointMake(10, 10), 0.0);
    window->handleFinger(3, UITouchPhaseBegan, CGPointMake(10, 10), 0.1);   // already down
    window->handleFinger(3, UITouchPhaseStationary, CGPointMake(10, 10), 0.2);
    // Of the six calls only the first Began inside the window is delivered; the repeated Began and
    // the Stationary add nothing to it.
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(TouchDelivery, CancelAllEndsEveryFinger)
{
    window->handleFinger(1, UITouchPhaseBegan, CGPointMake(10, 10), 0.0);
    window->handleFinger(2, UITouchPhaseBegan, CGPointMake(200, 10), 0.0);
    // Drops the two Began deliveries, so what is counted below comes from the cancel alone: one
    // message for each finger, each on its own view.
    deliveries.clear();
    window->cancelAllFingers(1.0);
    ASSERT_EQ(deliveries.size(), 2u);
    for (const Delivery& d : deliveries) EXPECT_EQ(d.message, "touchesCancelled:withEvent:");
    EXPECT_EQ(window->fingersDown(), 0u);
}

TEST_F(TouchDelivery, WindowReleasedWithFingersDownFreesThem)
{
    window->handleFinger(1, UITouchPhaseBegan, CGPointMake(10, 10), 0.0);
    // TearDown releases the window with the finger down: the sanitizer build sees any leak.
}

// Many fingers down at once, lifted in a scrambled order with moves between: every event still
// carries exactly the fingers down (and the one lifting), and only the changed one is not
// stationary.
TEST_F(TouchDelivery, ManyFingersEachEventCarriesThemAllAndOnlyOneChanges)
{
    // x is the finger's own number, 1 to 300, which stays within the 320 wide window, so every
    // Began is accepted. Fingers below 160 fall on the left view and the others on the right.
    constexpr long kFingers = 300;
    for (long f = 1; f <= kFingers; ++f)
        window->handleFinger(f, UITouchPhaseBegan, CGPointMake(static_cast<CGFloat>(f % 320), 10), 0.0);
    std::vector<long> order;
    // 7919 is prime and does not divide 300, so each finger comes up exactly once. The order
    // starts 120, 239, 58. A count that is a multiple of 7919 would break this.
    for (long f = 1; f <= kFingers; ++f) order.push_back((f * 7919) % kFingers + 1);  // a permutation
    size_t down = kFingers;
    for (size_t i = 0; i < order.size(); ++i) {
        // On every third lift the finger due to be lifted next is moved first, as it is sure to be
        // still down. The bound matters for counts where the last index is a multiple of 3; with
        // 300 the last move is at index 297.
        if (i % 3 == 0 && i + 1 < order.size())
            window->handleFinger(order[i + 1], UITouchPhaseMoved, CGPointMake(5, 5), 1.0);
        window->handleFinger(order[i], UITouchPhaseEnded, CGPointMake(5, 5), 1.0);
        --down;
        EXPECT_EQ(window->fingersDown(), down);
    }
    std::map<long, UITouch*> touchOf;
    for (size_t i = 0; i < deliveries.size(); ++i) {
        const Delivery& d = deliveries[i];
        ASSERT_EQ(d.changed.size(), 1u);
        std::set<UITouch*> members;
        size_t notStationary = 0;
        // Together with the count below, this shows that exactly one touch is not stationary and
        // that it is the one reported as changed.
        for (auto& [touch, phase] : d.all) {
            EXPECT_TRUE(members.insert(touch).second) << "delivery " << i << ": a touch twice";
            if (phase != UITouchPhaseStationary) {
                ++notStationary;
                EXPECT_EQ(touch, d.changed[0]) << "delivery " << i;
            }
        }
        EXPECT_EQ(notStationary, 1u) << "delivery " << i;
        EXPECT_TRUE(members.count(d.changed[0])) << "delivery " << i;
    }
    // Down events: 1, 2, ... touches; then each lift carries the fingers still down and itself.
    for (long f = 0; f < kFingers; ++f) EXPECT_EQ(deliveries[f].all.size(), static_cast<size_t>(f + 1));
    // The list holds 300 downs, then 300 lifts mixed with 100 moves. The last lift has no other
    // finger left to carry, only its own touch.
    EXPECT_EQ(deliveries.back().all.size(), 1u);
    EXPECT_EQ(deliveries.back().message, "touchesEnded:withEvent:");
}

// A handler that keeps an event's set of touches: later fingers do not change it under it.
std::vector<NSSet*>* g_keptSets;

// Records first and keeps the set second, so entry i of both lists describes the same event as
// long as no other view receives touches.
void keepAllTouches(objc_object* self, objc_selector* cmd, NSSet* touches, UIEvent* event)
{
    record(self, cmd, touches, event);
    // The reference taken here is what lets the test look into the set after the delivery; the
    // test has to release it.
    event->allTouches()->retain();
    g_keptSets->push_back(event->allTouches());
}

class KeepingView : public UIView {
    OBJC_CLASS_DECL(KeepingView)
};

Class KeepingView::klass()
{
    static Class cls = [] {
        Class c = objc_allocateClassPair(UIView::klass(), "KeepingView");
        UIResponderAddTouchHandlers(c, keepAllTouches, keepAllTouches, keepAllTouches, keepAllTouches);
        return c;
    }();
    return cls;
}

TEST_F(TouchDelivery, ASetKeptByAHandlerStaysAsItWas)
{
    std::vector<NSSet*> kept;
    g_keptSets = &kept;
    // Covers x 0 to 50, so all three fingers, at 10, 20 and 30, begin on this view and run the
    // keeping handler.
    UIView* keeping = KeepingView::alloc()->initWithFrame(CGRectMake(0, 0, 50, 50));
    left->addSubview(keeping);
    keeping->release();
    window->handleFinger(1, UITouchPhaseBegan, CGPointMake(10, 10), 0.0);
    window->handleFinger(2, UITouchPhaseBegan, CGPointMake(20, 10), 0.1);
    window->handleFinger(1, UITouchPhaseEnded, CGPointMake(10, 10), 0.2);
    window->handleFinger(3, UITouchPhaseBegan, CGPointMake(30, 10), 0.3);
    window->handleFinger(2, UITouchPhaseMoved, CGPointMake(25, 10), 0.4);
    ASSERT_EQ(kept.size(), 5u);
    // Finger 1 down gives 1, finger 2 makes 2, and finger 1's end still carries both. Finger 3
    // then joins finger 2 for 2 again, and the move changes nobody.
    const size_t counts[] = {1, 2, 2, 2, 2};
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i]->count(), counts[i]) << "event " << i;
        std::vector<UITouch*> members;
        for (id t : *kept[i]) members.push_back(static_cast<UITouch*>(t));
        std::vector<UITouch*> recorded;
        for (auto& entry : deliveries[i].all) recorded.push_back(entry.first);
        // Compared as sets, since the order of touches within an event does not matter here.
        EXPECT_EQ(std::set<UITouch*>(members.begin(), members.end()),
                  std::set<UITouch*>(recorded.begin(), recorded.end()))
            << "event " << i;
    }
    // Entry 2 is the end of finger 1, and set 3 comes from the next event, finger 3 going down.
    EXPECT_FALSE(kept[3]->containsObject(deliveries[2].changed[0])) << "the lifted finger is gone after its end";
    // The cancels run the keeping handler too and add more retained sets to kept. So g_keptSets
    // must still be set here, and the release loop has to come after this call.
    window->cancelAllFingers(1.0);
    for (NSSet* s : kept) s->release();
    g_keptSets = nullptr;
}

// A view whose ended handler cancels every finger, as a host losing focus mid-delivery would.
UIWindow* g_cancellingWindow;

void cancelEverything(objc_object* self, objc_selector* cmd, NSSet* touches, UIEvent* event)
{
    record(self, cmd, touches, event);
    // Works once per arming: the pointer is cleared before the call, so nothing that runs inside
    // the cancel can start another. While it is null the handler just records.
    if (UIWindow* w = g_cancellingWindow) {
        g_cancellingWindow = nullptr;
        w->cancelAllFingers(9.0);
    }
}

class CancellingView : public UIView {
    OBJC_CLASS_DECL(CancellingView)
};

Class CancellingView::klass()
{
    static Class cls = [] {
        // Deriving from RecordingView leaves began, moved and cancelled with the plain recorder;
        // the method added below overrides the ended message for this class alone.
        Class c = objc_allocateClassPair(RecordingView::klass(), "CancellingView");
        class_addMethod(c, UISelTouchesEnded(), reinterpret_cast<IMP>(cancelEverything));
        return c;
    }();
    return cls;
}

TEST_F(TouchDelivery, HandlerThatCancelsEveryFingerMidDelivery)
{
    UIView* cancelling = CancellingView::alloc();
    cancelling->initWithFrame(CGRectMake(0, 0, 50, 50));
    left->addSubview(cancelling);
    cancelling->release();
    window->handleFinger(1, UITouchPhaseBegan, CGPointMake(10, 10), 0.0);   // on the cancelling view
    window->handleFinger(2, UITouchPhaseBegan, CGPointMake(200, 10), 0.0);  // on the right view
    // Armed only after both fingers are down, so the lift below is what sets off the cancel.
    g_cancellingWindow = window;
    // The handler calls back into the window while this handleFinger is still running. Two downs
    // and this end make three deliveries, and the cancel of finger 2 is the fourth; a fifth would
    // mean finger 1 was told twice.
    window->handleFinger(1, UITouchPhaseEnded, CGPointMake(10, 10), 1.0);
    EXPECT_EQ(window->fingersDown(), 0u);
    ASSERT_EQ(deliveries.size(), 4u) << "the lifted finger is not cancelled after its end";
    EXPECT_EQ(deliveries[2].message, "touchesEnded:withEvent:");
    EXPECT_EQ(deliveries[3].message, "touchesCancelled:withEvent:");
    EXPECT_EQ(deliveries[3].receiver, right);
}

// A plain view's touches climb the responder chain to a view with handlers; a replaced base
// handler takes them instead, while a control keeps its own.
TEST_F(TouchDelivery, ReplacingTheBaseHandlerReachesPlainViewsOnly)
{
    // The plain view spans x 0 to 50 and the control 60 to 110, so the touches at 10 and 70 below
    // each have one clear receiver.
    UIView* plain = UIView::alloc()->initWithFrame(CGRectMake(0, 0, 50, 50));
    UIControl* control = UIControl::alloc()->initWithFrame(CGRectMake(60, 0, 50, 50));
    left->addSubview(plain);
    left->addSubview(control);
    plain->release();
    control->release();

    window->handleFinger(1, UITouchPhaseBegan, CGPointMake(10, 10), 0.0);
    window->handleFinger(1, UITouchPhaseEnded, CGPointMake(10, 10), 0.0);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].receiver, left) << "a plain view passes touches to its superview";
    deliveries.clear();

    Method m = class_getInstanceMethod(UIView::klass(), UISelTouchesBegan());
    // This changes the handler for the whole process, not just for this test, so the old one is
    // kept to be put back.
    IMP old = method_setImplementation(m, reinterpret_cast<IMP>(record));
    ASSERT_NE(old, nullptr);
    window->handleFinger(1, UITouchPhaseBegan, CGPointMake(10, 10), 0.0);   // plain
    window->handleFinger(2, UITouchPhaseBegan, CGPointMake(70, 10), 0.0);   // control
    EXPECT_TRUE(control->isTracking()) << "the control's own handler ran";
    EXPECT_EQ(class_getMethodImplementation(UIViewController::klass(), UISelTouchesBegan()),
              class_getMethodImplementation(UIResponder::klass(), UISelTouchesBegan()))
        << "controllers keep the responder's handler";
    // Put back before the next ASSERT, which returns from the test when it fails and would leave
    // the replacement in place for later tests.
    method_setImplementation(m, old);

    // Two fingers went down but one delivery was recorded: the control's touch did not reach the
    // replacement.
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].receiver, plain) << "the replacement runs for the plain view itself";
    EXPECT_EQ(deliveries[0].all.size(), 1u);
    window->cancelAllFingers(0.0);
}

}  // namespace
