#include "window_input.h"

#include <Foundation/Foundation.h>
#include <AudioToolbox/AudioSessionHost.h>
#include <Foundation/NSLogText.h>
#include <UIKit/UIKit.h>

#include "live_session.h"
#include "sensors/controller_tilt_source.h"
#include "sensors/tilt_pad.h"
#include "window/screen_layout.h"
#include "window/window_renderer.h"

namespace {

// The finger Space puts on the trigger: a number no pointer gives (those count up from 1).
constexpr long kSpaceFinger = 1000000;

bool inside(CGRect rect, CGPoint p) { return CGRectContainsPoint(rect, p); }

}  // namespace

WindowInput::~WindowInput() { closeControllers(); }

void WindowInput::begin(UIWindow* window)
{
    m_window = window;
    m_router = std::make_unique<FingerRouter>(window, &m_session.recorder());
    m_router->setObserver([this](const perf::Touch& touch) { m_session.studio().gesture(touch); });
}

void WindowInput::handle(const SDL_Event& event, SDL_Window* sdlWindow)
{
    if (event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
        m_closing = true;
        return;
    }
    if (event.type == SDL_CONTROLLERDEVICEADDED) {
        if (SDL_GameController* c = SDL_GameControllerOpen(event.cdevice.which)) {
            if (SDL_GameControllerHasRumble(c))
                m_rumblers.push_back(c);
            else
                SDL_GameControllerClose(c);
        }
    }
    if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
        for (auto it = m_rumblers.begin(); it != m_rumblers.end(); ++it) {
            if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(*it)) == event.cdevice.which) {
                SDL_GameControllerClose(*it);
                m_rumblers.erase(it);
                break;
            }
        }
    }
    // Another window taking the keyboard takes the key's release with it: nothing stays held.
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) pressTrigger(false, true);
    if (event.type == SDL_KEYUP && event.key.keysym.sym == SDLK_SPACE) {
        pressTrigger(false);
        return;
    }
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_SPACE) {
        if (!event.key.repeat) pressTrigger(true);
        return;
    }
    if (event.type == SDL_KEYDOWN && !event.key.repeat) {
        const SDL_Keycode key = event.key.keysym.sym;
        if (key == SDLK_ESCAPE || key == SDLK_q) {
            m_closing = true;
            return;
        }
        if (key == SDLK_c && m_session.tilt()->canRecentre()) {
            recentre();
            return;
        }
        if (key == SDLK_d) {
            cycleOutput();
            return;
        }
    }
    if (tiltBy(event)) return;

    int w = static_cast<int>(ScreenLayout::kWidth), h = static_cast<int>(ScreenLayout::kHeight);
    if (sdlWindow) SDL_GetWindowSize(sdlWindow, &w, &h);
    const ScreenLayout layout = ScreenLayout::fit(static_cast<float>(w), static_cast<float>(h));
    for (const PointerChange& change : m_pointers.translate(event, layout, w, h)) handlePointer(change);
}

void WindowInput::handlePointer(const PointerChange& change)
{
    if (!m_router) return;
    if (change.cancelAll) {
        m_padFinger = 0;
        m_spaceDown = false;
        m_router->cancelAll(m_session.now());
        return;
    }
    TiltSource* tilt = m_session.tilt();
    // The host's own buttons take the fingers that land on them.
    if (change.phase == UITouchPhaseBegan) {
        if (tilt->hasTiltPad() && inside(WindowRenderer::tiltPadRect(), change.point)) {
            m_padFinger = change.finger;
            setTiltFromPad(change.point);
            return;
        }
        if (tilt->canRecentre() && inside(WindowRenderer::recentreRect(), change.point)) {
            recentre();
            m_padFinger = change.finger;  // its move and lift go nowhere
            return;
        }
    } else if (change.finger == m_padFinger) {
        if (change.phase == UITouchPhaseMoved && tilt->hasTiltPad()) setTiltFromPad(change.point);
        if (change.phase == UITouchPhaseEnded || change.phase == UITouchPhaseCancelled) m_padFinger = 0;
        return;
    }
    m_router->finger(change.finger, change.phase, change.point, m_session.now());
}

void WindowInput::oscFinger(const perf::Touch& touch)
{
    if (!m_router) return;
    static constexpr UITouchPhase phases[] = {UITouchPhaseBegan, UITouchPhaseMoved, UITouchPhaseEnded,
                                              UITouchPhaseCancelled};
    m_router->finger(touch.finger, phases[static_cast<int>(touch.action)],
                     CGPointMake(static_cast<CGFloat>(touch.x), static_cast<CGFloat>(touch.y)), m_session.now());
}

void WindowInput::liftAll()
{
    if (m_router) m_router->cancelAll(m_session.now());
}

// The tilt's share of the events: the arrow keys step the pad, a controller's sensor reads.
bool WindowInput::tiltBy(const SDL_Event& event)
{
    TiltSource* tilt = m_session.tilt();
    if (event.type == SDL_KEYDOWN) {
        switch (event.key.keysym.sym) {
            case SDLK_LEFT: return tilt->nudge(-TiltPad::kStep, 0);
            case SDLK_RIGHT: return tilt->nudge(TiltPad::kStep, 0);
            case SDLK_UP: return tilt->nudge(0, TiltPad::kStep);
            case SDLK_DOWN: return tilt->nudge(0, -TiltPad::kStep);
            default: return false;
        }
    }
    if (event.type == SDL_CONTROLLERSENSORUPDATE && event.csensor.sensor == SDL_SENSOR_ACCEL)
        return tilt->takeMotion(event.csensor.which, phoneReadingFromControllerAccel(event.csensor.data));
    if (event.type == SDL_CONTROLLERDEVICEREMOVED) tilt->loseDevice(event.cdevice.which);
    return false;
}

void WindowInput::setTiltFromPad(CGPoint p)
{
    double x = 0, y = 0;
    TiltPad::tiltAt(WindowRenderer::tiltPadRect(), p, x, y);
    m_session.tilt()->setTilt(x, y);
}

void WindowInput::recentre()
{
    m_session.tilt()->recentre();
    NSLog(NSSTR("tilt: re-centred: this is lying flat now"));
}

// Space is a finger on the middle of the trigger for as long as it is held, so the trigger
// works, and is recorded, as under a finger.
void WindowInput::pressTrigger(bool down, bool cancel)
{
    if (!m_router || !m_window || down == m_spaceDown) return;
    UIView* trigger = m_window->viewWithIdentifier("trigger");
    if (!trigger) return;
    const CGRect b = trigger->bounds();
    const CGPoint centre = trigger->convertPointToView(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr);
    m_spaceDown = down;
    m_router->finger(kSpaceFinger, down ? UITouchPhaseBegan : cancel ? UITouchPhaseCancelled : UITouchPhaseEnded,
                     centre, m_session.now());
}

void WindowInput::cycleOutput()
{
    std::string name, why;
    if (!m_session.audio().cycleOutput(name, why)) {
        NSLog(NSSTR("sound: cannot switch the output device: %s"), why.c_str());
        m_noSwitch = why;
        return;
    }
    m_noSwitch.clear();
    NSLog(NSSTR("sound: now on %s"), NSLogEscaped(name).c_str());
    AudioSessionHostRouteChanged(name.c_str());
    m_session.gesture(perf::Route{name});
}

void WindowInput::rumble()
{
    for (SDL_GameController* c : m_rumblers) SDL_GameControllerRumble(c, 0xC000, 0xFFFF, 400);
}

void WindowInput::closeControllers()
{
    for (SDL_GameController* c : m_rumblers) SDL_GameControllerClose(c);
    m_rumblers.clear();
}
