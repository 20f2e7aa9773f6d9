// Views and view controllers: the tree, hit-testing, conversion, responder chain, loading.
#include <UIKit/UIKit.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a small view tree for each test and checks what touches, coordinates, ownership and
// lookups make of it, then checks how a controller loads a view and joins the responder chain. The
// window holds the root, the root the panel and the panel the label, so a frame's place in the
// window is the sum of the origins above it. After setup the parents own their subviews, and
// releasing the window lets the tree go. The controller tests build their own objects and log
// callbacks through a recording subclass.
class ViewTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
        root = UIView::alloc()->initWithFrame(CGRectMake(0, 20, 320, 460));
        panel = UIView::alloc()->initWithFrame(CGRectMake(10, 100, 200, 100));
        label = UILabel::alloc()->initWithFrame(CGRectMake(0, 0, 200, 50));
        window->addSubview(root);
        root->addSubview(panel);
        panel->addSubview(label);
        // Drops the reference from alloc, leaving the superview's as the only one. The fixture's
        // pointers are then borrowed and hold only while the view stays in the tree.
        root->release();
        panel->release();
        label->release();
    }
    void TearDown() override { window->release(); }

    UIWindow* window;
    UIView* root;
    UIView* panel;
    UILabel* label;
};

TEST_F(ViewTree, HitTestFindsTheDeepestViewThatTakesTouches)
{
    struct Case {
        CGPoint point;  // window coordinates
        const char* expected;
    };
    // In window coordinates the panel covers x 10 to 210 and y 120 to 220, as the root adds 20 to
    // its y of 100; the label covers its upper 50 points.
    const Case cases[] = {
        {{15, 125}, "panel"},   // on the label, which lets touches through
        {{15, 175}, "panel"},   // below the label
        {{9, 125}, "root"},     // left of the panel
        {{210, 125}, "root"},   // the panel's right edge is outside it
        {{5, 5}, "window"},     // above the root view
        {{-1, 5}, "none"},      // outside the window
        {{320, 5}, "none"},
    };
    auto name = [&](UIView* v) -> std::string {
        if (v == panel) return "panel";
        if (v == root) return "root";
        if (v == window) return "window";
        if (v == label) return "label";
        return v ? "other" : "none";
    };
    for (const Case& c : cases)
        EXPECT_EQ(name(window->hitTest(c.point)), c.expected) << c.point.x << "," << c.point.y;

    // Hiding the panel also takes its label out of the search, so the touch falls to the root.
    // Each switch is put back before the next check, so that only one is in play.
    panel->setHidden(true);
    EXPECT_EQ(name(window->hitTest({15, 125})), "root");
    panel->setHidden(false);
    panel->setUserInteractionEnabled(false);
    EXPECT_EQ(name(window->hitTest({15, 125})), "root");
    panel->setUserInteractionEnabled(true);
    label->setUserInteractionEnabled(true);
    EXPECT_EQ(name(window->hitTest({15, 125})), "label");
}

TEST_F(ViewTree, LabelTakesNoTouchesEvenWithoutInit)
{
    // The refusal of touches has to be in place straight after alloc, before an initializer could
    // set it.
    UILabel* bare = UILabel::alloc();
    EXPECT_FALSE(bare->isUserInteractionEnabled());
    bare->release();
}

TEST_F(ViewTree, PointsConvertBetweenViews)
{
    // A null view stands for window coordinates: the panel's origin there is (10, 120), so (15,
    // 125) becomes (5, 5).
    CGPoint inPanel = panel->convertPointFromView(CGPointMake(15, 125), nullptr);
    EXPECT_FLOAT_EQ(inPanel.x, 5);
    EXPECT_FLOAT_EQ(inPanel.y, 5);
    // Only the panel's own origin counts up to the root: 5 + 10 and 5 + 100. The root's offset of
    // 20 stays out.
    CGPoint inRoot = panel->convertPointToView(CGPointMake(5, 5), root);
    EXPECT_FLOAT_EQ(inRoot.x, 15);
    EXPECT_FLOAT_EQ(inRoot.y, 105);
    CGPoint back = root->convertPointFromView(CGPointMake(5, 5), panel);
    EXPECT_FLOAT_EQ(back.x, 15);
    EXPECT_FLOAT_EQ(back.y, 105);
    CGPoint inWindow = label->convertPointToView(CGPointMake(0, 0), nullptr);
    EXPECT_FLOAT_EQ(inWindow.x, 10);
    EXPECT_FLOAT_EQ(inWindow.y, 120);

    UITouch* touch = UITouch::alloc();
    touch->setLocationInWindow(CGPointMake(15, 125));
    // The second call turns the first location into the previous one, which the panel sees at x =
    // 15 - 10.
    touch->setLocationInWindow(CGPointMake(20, 130));
    EXPECT_FLOAT_EQ(touch->locationInView(root).x, 20);
    EXPECT_FLOAT_EQ(touch->locationInView(root).y, 110);
    EXPECT_FLOAT_EQ(touch->previousLocationInView(panel).x, 5);
    EXPECT_FLOAT_EQ(touch->locationInView(nullptr).y, 130);
    touch->release();
}

TEST_F(ViewTree, SubviewsAreRetainedAndMoveBetweenParents)
{
    EXPECT_EQ(label->window(), window);
    EXPECT_EQ(panel->retainCount(), 1u);  // only the root holds it
    // Keeps the panel alive once no parent holds it, so that its state can still be read after the
    // removal.
    panel->retain();
    window->addSubview(panel);  // moves it
    EXPECT_EQ(panel->superview(), window);
    EXPECT_TRUE(root->subviews().empty());
    EXPECT_EQ(window->subviews().back(), panel);
    EXPECT_EQ(panel->retainCount(), 2u);
    panel->removeFromSuperview();
    EXPECT_EQ(panel->superview(), nullptr);
    // The label was never moved itself; it loses its window because its parent left the tree.
    EXPECT_EQ(label->window(), nullptr);
    EXPECT_EQ(panel->retainCount(), 1u);
    panel->release();
}

TEST_F(ViewTree, IdentifiersFindDescendants)
{
    label->setAccessibilityIdentifier("status");
    EXPECT_EQ(window->viewWithIdentifier("status"), label);
    EXPECT_EQ(panel->viewWithIdentifier("nothing"), nullptr);
}

TEST_F(ViewTree, LabelTextIsRetained)
{
    NSString* text = NSString::alloc()->initWithCString("Hit Trigger Button");
    label->setText(text);
    // From here on only the label's own reference keeps the string alive.
    text->release();
    EXPECT_STREQ(label->text()->UTF8String(), "Hit Trigger Button");
    // Setting the text it already holds: a setter that released the old string before retaining
    // the new one would free it here.
    label->setText(label->text());
    EXPECT_STREQ(label->text()->UTF8String(), "Hit Trigger Button");
}

// A controller that records its callbacks.
class RecordingController : public UIViewController {
    OBJC_CLASS_DECL(RecordingController)
public:
    std::vector<std::string> calls;
    UIView* seenInViewDidLoad = nullptr;
    void loadView() override
    {
        calls.push_back("loadView");
        UIViewController::loadView();
    }
    void viewDidLoad() override
    {
        calls.push_back("viewDidLoad");
        seenInViewDidLoad = view();  // asking again while loading does not load twice
    }
};

Class RecordingController::klass()
{
    // The static makes the class pair on the first call only; later calls return the same class.
    static Class cls = objc_allocateClassPair(UIViewController::klass(), "RecordingController");
    return cls;
}

TEST(UIKitViewController, ViewLoadsOnFirstRequestOnly)
{
    RecordingController* c = RecordingController::alloc();
    c->init();
    EXPECT_FALSE(c->isViewLoaded());
    UIView* v = c->view();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(c->view(), v);
    EXPECT_TRUE(c->isViewLoaded());
    EXPECT_EQ(c->calls, (std::vector<std::string>{"loadView", "viewDidLoad"}));
    EXPECT_EQ(c->seenInViewDidLoad, v);
    EXPECT_EQ(v->nextResponder(), c);
    c->release();
}

TEST(UIKitViewController, AGivenViewIsKeptAndLinksTheResponderChain)
{
    UIWindow* window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
    UIView* given = UIView::alloc()->initWithFrame(CGRectMake(0, 20, 320, 460));
    RecordingController* c = RecordingController::alloc();
    c->setView(given);
    EXPECT_EQ(given->retainCount(), 2u);
    given->release();
    // The log shows loadView running although a view was already set, so the base version must
    // keep that view and not replace it.
    EXPECT_EQ(c->view(), given);
    EXPECT_EQ(c->calls, (std::vector<std::string>{"loadView", "viewDidLoad"}));
    window->addSubview(given);
    EXPECT_EQ(given->nextResponder(), c);
    EXPECT_EQ(c->nextResponder(), window);

    UIView* other = UIView::alloc()->initWithFrame(CGRectMake(0, 0, 1, 1));
    // The window still holds the old view, so it outlives the swap, and its next responder falls
    // back to its superview.
    c->setView(other);
    other->release();
    EXPECT_EQ(given->nextResponder(), window) << "the old view still points at the controller";
    c->release();
    window->release();
}

}  // namespace
