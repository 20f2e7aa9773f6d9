// One touch event with N fingers held: (a) the window's delivery to a view with handlers of its
// own (the event and its set of every finger), (b) the same through the touch tracker, which
// looks at every touch of the event. The script `0 touch down` x 8000 is about
// sum over N of (b).
#include <benchmark/benchmark.h>

#include "build_note.h"

#include <UIKit/UIKit.h>

#include "mo_touch.h"

namespace {

void ignoreTouches(objc_object*, objc_selector*, NSSet*, UIEvent*) {}

// A view with handlers of its own: the tracker never sees its touches.
class QuietView : public UIView {
    OBJC_CLASS_DECL(QuietView)
};

Class QuietView::klass()
{
    static Class cls = [] {
        Class c = objc_allocateClassPair(UIView::klass(), "QuietView");
        for (SEL s : {UISelTouchesBegan(), UISelTouchesMoved(), UISelTouchesEnded(), UISelTouchesCancelled()})
            class_addMethod(c, s, reinterpret_cast<IMP>(ignoreTouches));
        return c;
    }();
    return cls;
}

unsigned long g_clientCalls = 0;
void countingClient(NSSet*, UIView*, const std::map<intptr_t, MoTouchTrack>&, void*) { ++g_clientCalls; }

// Holds state.range(0) fingers on `view`'s area, then moves one of them per iteration.
void moveOneOfMany(benchmark::State& state, bool quiet)
{
    static bool tracked = [] {
        MoTouch::instance()->addCallback(countingClient, nullptr);
        return true;
    }();
    (void)tracked;
    UIWindow* window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
    UIView* view = quiet ? QuietView::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480))
                         : UIView::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
    window->addSubview(view);
    view->release();
    const long held = state.range(0);
    for (long f = 1; f <= held; ++f)
        window->handleFinger(f, UITouchPhaseBegan, CGPointMake(static_cast<CGFloat>(f % 300 + 1), 10), 0.0);
    CGFloat x = 1;
    for (auto _ : state) {
        window->handleFinger(1, UITouchPhaseMoved, CGPointMake(x, 20), 0.0);
        x = x > 300 ? 1 : x + 1;
    }
    window->cancelAllFingers(0.0);
    window->release();
    state.SetItemsProcessed(state.iterations());
    state.counters["held"] = static_cast<double>(held);
}

void BM_WindowDelivery(benchmark::State& state) { moveOneOfMany(state, true); }
void BM_ThroughTheTracker(benchmark::State& state) { moveOneOfMany(state, false); }

BENCHMARK(BM_WindowDelivery)->RangeMultiplier(10)->Range(1, 10000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ThroughTheTracker)->RangeMultiplier(10)->Range(1, 10000)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksBuildNoted(argc, argv); }
