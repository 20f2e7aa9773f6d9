// The touch tracker.
#include "mo_touch.h"

// Replaces the four touch handlers of UIView so that each touch event runs through one tracker. A
// handler fetches the singleton and hands update the event's full touch set; update first brings
// the table into line with the phases, then calls the clients. The table and its hashed key set
// change together, and clients run only after the whole set is processed.
MoTouch* MoTouch::ourInstance = nullptr;

MoTouch* MoTouch::instance()
{
    if (ourInstance == nullptr) {
        ourInstance = new MoTouch();
        ourInstance->setup();
    }
    return ourInstance;
}

void MoTouch::setup()
{
    struct Replacement {
        SEL message;
        UITouchesIMP handler;
    };
    const Replacement replacements[] = {
        {sel_registerName("touchesBegan:withEvent:"), myTouchesBegan},
        {sel_registerName("touchesMoved:withEvent:"), myTouchesMoved},
        {sel_registerName("touchesEnded:withEvent:"), myTouchesEnded},
        {sel_registerName("touchesCancelled:withEvent:"), myTouchesCancelled},
    };
    // The methods are swapped on the class itself, so existing views are affected as well as later
    // ones.
    for (const Replacement& r : replacements) {
        Class viewClass = UIView::klass();
        Method method = class_getInstanceMethod(viewClass, r.message);
        // The base behaviour is dropped for good: nothing ever restores it.
        (void)method_setImplementation(method, reinterpret_cast<IMP>(r.handler));
    }
}

void MoTouch::addCallback(const MoTouchCallback& callback, void* data)
{
    // The two vectors are parallel: index i pairs a function with its data, so both must grow
    // together.
    m_callbacks.push_back(callback);
    m_callbackData.push_back(data);
}

bool MoTouch::hasTrack(intptr_t key)
{
    // A hit here is answered without consulting the map, so whatever erases from m_tracks must
    // erase from m_keys too.
    if (m_keys.count(key)) return true;
    if (m_tracks.count(key) == 0) return false;
    m_keys.insert(key);
    return true;
}

void MoTouch::update(NSSet* touches, UIView* view)
{
    // Fast enumeration needs a zeroed state to start from the first element. Items are read
    // through itemsPtr, which need not point at batch.
    NSFastEnumerationState state{};
    id batch[16];
    bool started = false;
    unsigned long mutations = 0;
    for (;;) {
        // A null set counts as empty: the table stays as it is, but the clients are still called.
        unsigned long n = touches ? touches->countByEnumeratingWithState(&state, batch, 16) : 0;
        if (n == 0) break;
        if (!started) {
            mutations = *state.mutationsPtr;
            started = true;
        }
        for (unsigned long i = 0; i < n; ++i) {
            if (*state.mutationsPtr != mutations) objc_enumerationMutation(touches);
            UITouch* touch = static_cast<UITouch*>(state.itemsPtr[i]);
            intptr_t key = reinterpret_cast<intptr_t>(touch);
            switch (touch->phase()) {
            case UITouchPhaseBegan:
                if (!hasTrack(key)) {
                    MoTouchTrack track;
                    track.touch = touch;
                    m_tracks.emplace(key, track);
                    m_keys.insert(key);
                }
                break;
            case UITouchPhaseMoved:
            case UITouchPhaseStationary:
                // An entry's touch is always the touch of its key: one found is up to date.
                if (!hasTrack(key)) {
                    m_tracks[key].touch = touch;
                    m_keys.insert(key);
                }
                break;
            case UITouchPhaseEnded:
            case UITouchPhaseCancelled:
                // Erased before the clients run, so an ended touch is still in the set they
                // receive but no longer in the table.
                m_keys.erase(key);
                m_tracks.erase(key);
                break;
            default:
                break;
            }
        }
    }

    // Counted again before each call: a client may register another during the pass.
    for (size_t i = 0; i < m_callbacks.size(); ++i) m_callbacks[i](touches, view, m_tracks, m_callbackData[i]);
}

static void passToTracker(objc_object* self, UIEvent* event)
{
    MoTouch::instance()->update(event->allTouches(), static_cast<UIView*>(self));
}

void myTouchesBegan(objc_object* self, objc_selector*, NSSet*, UIEvent* event) { passToTracker(self, event); }

void myTouchesMoved(objc_object* self, objc_selector*, NSSet*, UIEvent* event) { passToTracker(self, event); }

void myTouchesEnded(objc_object* self, objc_selector*, NSSet*, UIEvent* event) { passToTracker(self, event); }

void myTouchesCancelled(objc_object* self, objc_selector*, NSSet*, UIEvent* event) { passToTracker(self, event); }
