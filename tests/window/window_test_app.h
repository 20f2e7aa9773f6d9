// The application launched once per test process in the window host, under SDL's offscreen
// driver, on an offline device that renders exactly as far as the test's clock (the clock the
// tilt runs on too), with a tilt source the tests switch between the emulation and a fake game
// controller. Tests push SDL
// events, then settle() lets the host take them and the accelerometer fire.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <UIKit/UIKit.h>

#include "sensors/controller_tilt_source.h"
#include "sensors/tilt_pad.h"
#include "devices/offline_device.h"
#include "hosts/window_host.h"
#include "performance/slice_schedule.h"

// Either source, chosen by the test, behind the one source the host holds.
class SwitchableTilt final : public TiltSource {
public:
    TiltPadSource emulated;
    MotionTiltSource controller{kPadInstance, controllerTiltName("test pad")};
    static constexpr SDL_JoystickID kPadInstance = 77;
    bool useController = false;

    TiltSource& active() { return useController ? static_cast<TiltSource&>(controller) : emulated; }
    const TiltSource& active() const
    {
        return useController ? static_cast<const TiltSource&>(controller) : emulated;
    }
    std::string name() const override { return active().name(); }
    bool read(double& x, double& y, double& z) override { return active().read(x, y, z); }
    bool nudge(double dx, double dy) override { return active().nudge(dx, dy); }
    bool takeMotion(long device, const TiltVector& reading) override { return active().takeMotion(device, reading); }
    void loseDevice(long device) override { active().loseDevice(device); }
    bool canRecentre() const override { return active().canRecentre(); }
    void recentre() override { active().recentre(); }
    bool hasTiltPad() const override { return active().hasTiltPad(); }
};

// An offline device rendered on the host's thread, at every turn of its loop, in the slices
// the headless host renders, up to the test's clock: the audio clock becomes exact, and events
// land between the same slices as a replay's.
class ClockedOfflineAudio final : public SessionAudio {
public:
    ClockedOfflineAudio(std::shared_ptr<OfflineDevice> device, const double* clock)
        : m_device(std::move(device)), m_clock(clock)
    {
    }
    bool open(std::string&) override { return true; }
    std::shared_ptr<AudioDevice> device() const override { return m_device; }
    std::string name() const override { return "offline"; }
    void turn() override
    {
        const auto target = static_cast<UInt64>(*m_clock * 44100.0 + 0.5);
        while (m_device->framesRendered() + kSliceFrames <= target) {
            NSRunLoop::mainRunLoop()->runPendingTasks();
            if (!m_device->renderNext(kSliceFrames)) break;
        }
    }

private:
    std::shared_ptr<OfflineDevice> m_device;
    const double* m_clock;
};

// No device at all, and why.
class NoAudio final : public SessionAudio {
public:
    explicit NoAudio(std::string why) : m_why(std::move(why)) {}
    bool open(std::string& why) override
    {
        why = m_why;
        return false;
    }
    std::shared_ptr<AudioDevice> device() const override { return nullptr; }
    std::string name() const override { return ""; }

private:
    std::string m_why;
};

struct WindowTestApp {
    std::unique_ptr<WindowHost> host;
    std::shared_ptr<OfflineDevice> device;
    SwitchableTilt* tilt = nullptr;
    UIApplication* app = nullptr;
    UIWindow* window = nullptr;
    double clock = 0;
    NSAutoreleasePool* pool = nullptr;

    // Launches (once) with these options; `device` null: a silent offline device, unless
    // `noAudio` says why there is no device at all.
    static WindowTestApp& launched(const HostOptions& options = {},
                                   std::shared_ptr<OfflineDevice> device = nullptr,
                                   std::optional<std::string> noAudio = std::nullopt)
    {
        static WindowTestApp* instance = [&] {
            auto* a = new WindowTestApp;  // lives as long as the process, as the application does
            a->launch(options, std::move(device), std::move(noAudio));
            return a;
        }();
        return *instance;
    }

    void launch(const HostOptions& options, std::shared_ptr<OfflineDevice> offline,
                std::optional<std::string> noAudio)
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        pool = NSAutoreleasePool::alloc()->init();  // the outermost pool, as main has
        WindowParts parts;
        if (noAudio) {
            parts.audio = std::make_unique<NoAudio>(std::move(*noAudio));
        } else {
            device = offline ? offline
                             : std::make_shared<OfflineDevice>(std::make_unique<SilenceSource>(),
                                                               std::make_unique<MemorySink>(44100 * 120));
            parts.audio = std::make_unique<ClockedOfflineAudio>(device, &clock);
        }
        parts.clock = [this] { return clock; };
        parts.tilt = [this]() -> std::unique_ptr<TiltSource> {
            auto source = std::make_unique<SwitchableTilt>();
            tilt = source.get();
            return source;
        };
        host = std::make_unique<WindowHost>(options, std::move(parts));
        if (!host->prepare()) std::abort();
        app = UIApplication::sharedApplication();
        UIApplicationLoadInterfaceDescription(app);
        app->delegate()->applicationDidFinishLaunching(app);
        if (!host->begin(app)) std::abort();
        window = app->keyWindow();
    }

    // Time moves on past an accelerometer interval; the host takes what is queued, then reads
    // the tilt at the new time. False when the host wants to stop.
    bool settle()
    {
        clock += 0.05;
        bool going = host->turn(0);
        going = host->turn(0) && going;
        return going;
    }

    UIView* view(const char* identifier) const { return window->viewWithIdentifier(identifier); }
    std::string label() const
    {
        auto* l = dynamic_cast<UILabel*>(view("label"));
        return l && l->text() ? l->text()->UTF8String() : "";
    }
    // A point of a view, as a fraction of its size, in window points.
    CGPoint pointIn(const char* identifier, float fx = 0.5f, float fy = 0.5f) const
    {
        UIView* v = view(identifier);
        const CGRect b = v->bounds();
        return v->convertPointToView(CGPointMake(b.size.width * fx, b.size.height * fy), nullptr);
    }

    // ---- SDL events (the offscreen window is 320 x 480 at one unit a point)
    static SDL_Window* sdlWindow()
    {
        for (Uint32 id = 1; id < 16; ++id)
            if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
        return nullptr;
    }
    static void windowSize(int& w, int& h)
    {
        w = 320, h = 480;
        if (SDL_Window* win = sdlWindow()) SDL_GetWindowSize(win, &w, &h);
    }
    static void push(SDL_Event e) { SDL_PushEvent(&e); }
    static void mouse(Uint32 type, CGPoint p)
    {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.x = static_cast<Sint32>(p.x);
            e.motion.y = static_cast<Sint32>(p.y);
            e.motion.state = SDL_BUTTON_LMASK;
        } else {
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = static_cast<Sint32>(p.x);
            e.button.y = static_cast<Sint32>(p.y);
        }
        push(e);
    }
    static void finger(Uint32 type, SDL_FingerID id, CGPoint p)
    {
        int w = 0, h = 0;
        windowSize(w, h);
        SDL_Event e{};
        e.type = type;
        e.tfinger.touchId = 1;
        e.tfinger.fingerId = id;
        e.tfinger.x = p.x / static_cast<float>(w);
        e.tfinger.y = p.y / static_cast<float>(h);
        push(e);
    }
    static void key(SDL_Keycode sym)
    {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        push(e);
    }
    static void windowEvent(Uint8 what)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        push(e);
    }
    static void controllerAccel(float x, float y, float z)
    {
        SDL_Event e{};
        e.type = SDL_CONTROLLERSENSORUPDATE;
        e.csensor.which = SwitchableTilt::kPadInstance;
        e.csensor.sensor = SDL_SENSOR_ACCEL;
        e.csensor.data[0] = x, e.csensor.data[1] = y, e.csensor.data[2] = z;
        push(e);
    }
};
