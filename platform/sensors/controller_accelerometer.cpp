#include "controller_accelerometer.h"

#include <Foundation/Foundation.h>
#include <Foundation/NSLogText.h>

TiltVector phoneReadingFromControllerAccel(const float data[3])
{
    return TiltVector{-static_cast<double>(data[0]) / SDL_STANDARD_GRAVITY,
                      -static_cast<double>(data[1]) / SDL_STANDARD_GRAVITY,
                      -static_cast<double>(data[2]) / SDL_STANDARD_GRAVITY};
}

std::unique_ptr<ControllerAccelerometerSource> ControllerAccelerometerSource::find(std::string& why)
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
            const char* name = SDL_GameControllerName(controller);
            SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
            return std::make_unique<ControllerAccelerometerSource>(
                controller, SDL_JoystickInstanceID(joystick), name ? name : "a game controller");
        }
        SDL_GameControllerClose(controller);
    }
    why = controllers == 0 ? "no game controller" : "no game controller with a motion sensor";
    return nullptr;
}

ControllerAccelerometerSource::ControllerAccelerometerSource(SDL_GameController* controller,
                                                             SDL_JoystickID instance,
                                                             std::string controllerName)
    : m_controller(controller), m_instance(instance), m_controllerName(NSLogEscaped(controllerName))
{
}

ControllerAccelerometerSource::~ControllerAccelerometerSource()
{
    if (m_controller) SDL_GameControllerClose(m_controller);
}

bool ControllerAccelerometerSource::read(double& x, double& y, double& z)
{
    if (!m_haveSample || m_gone) return false;
    const TiltVector r = m_calibration.apply(m_latest);
    x = r.x;
    y = r.y;
    z = r.z;
    return true;
}

bool ControllerAccelerometerSource::handleEvent(const SDL_Event& event)
{
    if (event.type == SDL_CONTROLLERSENSORUPDATE && event.csensor.which == m_instance &&
        event.csensor.sensor == SDL_SENSOR_ACCEL) {
        m_latest = phoneReadingFromControllerAccel(event.csensor.data);
        m_haveSample = true;
        return true;
    }
    if (event.type == SDL_CONTROLLERDEVICEREMOVED && event.cdevice.which == m_instance && !m_gone) {
        m_gone = true;
        NSLog(NSSTR("tilt: %s was disconnected; the tilt stays where it was"), m_controllerName.c_str());
    }
    return false;
}

void ControllerAccelerometerSource::recentre()
{
    m_calibration.reset();
    if (m_haveSample) m_calibration.setReference(m_latest);
}
