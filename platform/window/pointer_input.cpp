#include "pointer_input.h"

std::vector<PointerChange> PointerInput::cancelAll()
{
    std::vector<PointerChange> changes;
    if (!anyDown()) return changes;
    m_mouseDown = false;
    m_fingers.clear();
    PointerChange change;
    change.cancelAll = true;
    changes.push_back(change);
    return changes;
}

std::vector<PointerChange> PointerInput::translate(const SDL_Event& event, const ScreenLayout& layout,
                                                   int windowWidth, int windowHeight)
{
    std::vector<PointerChange> changes;
    auto finger = [&](long id, UITouchPhase phase, float unitX, float unitY) {
        changes.push_back(PointerChange{false, id, phase, layout.toPoint(unitX, unitY)});
    };
    const auto outside = [&](float x, float y) {
        return x < 0 || y < 0 || x >= static_cast<float>(windowWidth) ||
               y >= static_cast<float>(windowHeight);
    };

    switch (event.type) {
        case SDL_MOUSEBUTTONDOWN:
            // A touchscreen's fingers come as finger events; SDL's mouse copies of them are dropped.
            if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT) break;
            if (m_mouseDown) break;
            m_mouseDown = true;
            finger(kMouseFinger, UITouchPhaseBegan, static_cast<float>(event.button.x),
                   static_cast<float>(event.button.y));
            break;
        case SDL_MOUSEMOTION: {
            if (event.motion.which == SDL_TOUCH_MOUSEID || !m_mouseDown) break;
            const float x = static_cast<float>(event.motion.x), y = static_cast<float>(event.motion.y);
            // SDL keeps reporting a held button outside the window; the finger has left the screen.
            if (outside(x, y)) return cancelAll();
            finger(kMouseFinger, UITouchPhaseMoved, x, y);
            break;
        }
        case SDL_MOUSEBUTTONUP:
            if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT) break;
            if (!m_mouseDown) break;
            m_mouseDown = false;
            finger(kMouseFinger, UITouchPhaseEnded, static_cast<float>(event.button.x),
                   static_cast<float>(event.button.y));
            break;
        case SDL_FINGERDOWN: {
            const auto key = std::make_pair(event.tfinger.touchId, event.tfinger.fingerId);
            if (m_fingers.count(key)) break;
            const long id = m_nextFinger++;
            m_fingers[key] = id;
            finger(id, UITouchPhaseBegan, event.tfinger.x * static_cast<float>(windowWidth),
                   event.tfinger.y * static_cast<float>(windowHeight));
            break;
        }
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            const auto it = m_fingers.find(std::make_pair(event.tfinger.touchId, event.tfinger.fingerId));
            if (it == m_fingers.end()) break;
            const long id = it->second;
            const UITouchPhase phase = event.type == SDL_FINGERUP ? UITouchPhaseEnded : UITouchPhaseMoved;
            if (phase == UITouchPhaseEnded) m_fingers.erase(it);
            finger(id, phase, event.tfinger.x * static_cast<float>(windowWidth),
                   event.tfinger.y * static_cast<float>(windowHeight));
            break;
        }
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_LEAVE:
                case SDL_WINDOWEVENT_FOCUS_LOST:
                case SDL_WINDOWEVENT_HIDDEN:
                case SDL_WINDOWEVENT_MINIMIZED:
                    return cancelAll();
                default:
                    break;
            }
            break;
        default:
            break;
    }
    return changes;
}
