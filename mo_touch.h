// The touch tracker: takes over the touch handling of every plain view, keeps a table of the
// live touches and reports each touch event to registered clients. Main thread only; never on
// the render path.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

#include <UIKit/UIKit.h>

// The record kept for one live touch.
struct MoTouchTrack {
    UITouch* touch;  // the touch whose address is the entry's key
    void* data;      // null in every entry the tracker makes; nothing sets it

    MoTouchTrack() : touch(nullptr), data(nullptr) {}
};

// A client: the event's complete set of touches, the view that received it, the table (already
// up to date) and the client's own data.
typedef void (*MoTouchCallback)(NSSet* touches, UIView* view,
                                const std::map<intptr_t, MoTouchTrack>& touchPts, void* data);

class MoTouch {
public:
    // The singleton; the first call installs the replacement touch handlers.
    static MoTouch* instance();

    // Registers a client; duplicates allowed, called in registration order.
    void addCallback(const MoTouchCallback& callback, void* data);
    // Brings the table up to date with `touches`, then calls every client.
    void update(NSSet* touches, UIView* view);

protected:
    MoTouch() = default;
    ~MoTouch() = default;
    void setup();
    // Whether the table has an entry for `key` (one made behind the tracker's back is found the
    // slow way, once).
    bool hasTrack(intptr_t key);

    // Keyed by the touch's address at full pointer width, so live touches never collide.
    std::map<intptr_t, MoTouchTrack> m_tracks;
    std::vector<MoTouchCallback> m_callbacks;
    std::vector<void*> m_callbackData;
    // The keys of m_tracks, hashed, so that the touches held still cost the same to look at
    // however many there are (an event carries all of them). Only update changes m_tracks.
    std::unordered_set<intptr_t> m_keys;

    static MoTouch* ourInstance;
};

// The replacement handlers of the base view class: each passes the event's allTouches and the
// receiving view to MoTouch::update.
void myTouchesBegan(objc_object* self, objc_selector* _cmd, NSSet* touches, UIEvent* event);
void myTouchesMoved(objc_object* self, objc_selector* _cmd, NSSet* touches, UIEvent* event);
void myTouchesEnded(objc_object* self, objc_selector* _cmd, NSSet* touches, UIEvent* event);
void myTouchesCancelled(objc_object* self, objc_selector* _cmd, NSSet* touches, UIEvent* event);
