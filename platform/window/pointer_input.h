// Turns SDL's pointer events into fingers: the left mouse button is finger 1, every finger of
// a touchscreen gets its own number (2, 3, ... never reused in a run) for as long as it is
// down. A pointer that leaves the window, or a window that loses focus, cancels every finger,
// so nothing stays held. Main thread only; not callback-safe.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include <SDL2/SDL.h>
#include <UIKit/UITouch.h>

#include "screen_layout.h"

struct PointerChange {
    bool cancelAll = false;  // every finger down ends as cancelled; the fields below are unused
    long finger = 0;
    UITouchPhase phase = UITouchPhaseBegan;
    CGPoint point{};  // screen points
};

class PointerInput {
public:
    static constexpr long kMouseFinger = 1;

    // The changes `event` makes, given where the screen lies in the window (`layout`, in window
    // coordinates) and the window's size in those coordinates. Events that are not about
    // pointers give none.
    std::vector<PointerChange> translate(const SDL_Event& event, const ScreenLayout& layout, int windowWidth,
                                         int windowHeight);
    bool anyDown() const { return m_mouseDown || !m_fingers.empty(); }

private:
    std::vector<PointerChange> cancelAll();

    bool m_mouseDown = false;
    std::map<std::pair<SDL_TouchID, SDL_FingerID>, long> m_fingers;
    long m_nextFinger = kMouseFinger + 1;
};
