#include "controller_tilt_source.h"

#include <SDL2/SDL.h>
#include <Foundation/NSLogText.h>

TiltVector phoneReadingFromControllerAccel(const float data[3])
{
    return TiltVector{-static_cast<double>(data[0]) / SDL_STANDARD_GRAVITY,
                      -static_cast<double>(data[1]) / SDL_STANDARD_GRAVITY,
                      -static_cast<double>(data[2]) / SDL_STANDARD_GRAVITY};
}

namespace {

// Closes its controller when it goes.
class ControllerTiltSource final : public MotionTiltSource {
public:
    ControllerTiltSource(SDL_GameController* controller, const char* name)
        : MotionTiltSource(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)),
                           controllerTiltName(name ? name : "a game controller")),
          m_controller(controller)
    {
    }
    ~ControllerTiltSource() override { SDL_GameControllerClose(m_controller); }

private:
    SDL_GameController* m_controller;
};

}  // namespace

std::string controllerTiltName(const std::string& controllerName)
{
    return "motion sensor of " + NSLogEscaped(controllerName);
}

std::unique_ptr<MotionTiltSource> findControllerTiltSource(std::string& why)
{
    const int count = SDL_NumJoysticks();
    if (count < 0) {
        why = std::string("SDL cannot list controllers: ") + SDL_GetError();
        return nullptr;
    }
    int controllers = 0;
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i)) continue;
        ++controllers;
        SDL_GameController* controller = SDL_GameControllerOpen(i);
        if (!controller) continue;
        if (SDL_GameControllerHasSensor(controller, SDL_SENSOR_ACCEL) &&
            SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_ACCEL, SDL_TRUE) == 0) {
            return std::make_unique<ControllerTiltSource>(controller, SDL_GameControllerName(controller));
        }
        SDL_GameControllerClose(controller);
    }
    why = controllers == 0 ? "no game controller" : "no game controller with a motion sensor";
    return nullptr;
}
