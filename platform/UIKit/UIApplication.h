// The application object and the application loop. Main thread only; not callback-safe.
#pragma once

#include <memory>

#include <Foundation/Foundation.h>

class UIWindow;
class UIApplication;

// The delegate protocol (only what the application implements).
class UIApplicationDelegate {
public:
    virtual void applicationDidFinishLaunching(UIApplication* application) = 0;

protected:
    ~UIApplicationDelegate() = default;
};

class UIApplication : public NSObject {
    OBJC_CLASS_DECL(UIApplication)
public:
    static UIApplication* sharedApplication();
    UIApplicationDelegate* delegate() const { return m_delegate; }
    void setDelegate(UIApplicationDelegate* delegate) { m_delegate = delegate; }  // not retained
    UIWindow* keyWindow() const { return m_keyWindow; }
    void setKeyWindow(UIWindow* window) { m_keyWindow = window; }

private:
    UIApplicationDelegate* m_delegate = nullptr;
    UIWindow* m_keyWindow = nullptr;
};

// The seam to the machine: what runs the application loop. Hosts live in platform/hosts; the
// toolkit sees only this interface.
class UIApplicationHost {
public:
    virtual ~UIApplicationHost() = default;
    // Before the interface description loads: set up the devices and sensors the host picked
    // (the audio device behind the session, the accelerometer's source). False ends the run
    // with exitStatus().
    virtual bool prepare() = 0;
    // After launch: runs the event loop on this (the main) thread until the run ends, delivering
    // the host's events and draining the main run loop; returns the exit status.
    virtual int run(UIApplication* application) = 0;
    virtual int exitStatus() const { return 1; }
};

// Reads the command line and builds the host to run. Null ends the run before launch with
// `status` set (help shown, bad options). Defined by the hosts.
std::unique_ptr<UIApplicationHost> UIApplicationCreateHost(int argc, char* argv[], int& status);

// Loads the interface description: creates the window, the application delegate and the view
// controller with its controls and wiring, and makes the delegate the application's delegate.
// Defined by the application.
void UIApplicationLoadInterfaceDescription(UIApplication* application);

// What the application's voice plays at this moment, for a host to show: the frequencies the
// voice uses (base plus offset, Hz), the modulation index and whether its gate lets it sound.
struct UIApplicationVoiceState {
    double carrier = 0;      // Hz
    double modulator = 0;    // Hz
    double index = 0;        // radians
    bool hasGate = false;    // the layout gates the voice (trigger, switch)
    bool sounding = true;    // the gate lets the voice through (always, without a gate)
    bool tiltSetsIndex = false;  // the layout's tilt plays the carrier and the index
    // The frequencies' two parts: the base the tilt sets and the offset a finger adds (Hz).
    double carrierBase = 0, carrierOffset = 0;
    double modulatorBase = 0, modulatorOffset = 0;
};
using UIApplicationVoiceReader = void (*)(UIApplicationVoiceState* state);
// The interface description registers how its voice is read; hosts ask through
// UIApplicationReadVoice, false while nothing is registered. Any thread; callback-safe as far
// as the reader is (it only loads atomics).
void UIApplicationSetVoiceReader(UIApplicationVoiceReader reader);
bool UIApplicationReadVoice(UIApplicationVoiceState* state);

// How a host plays the voice from an instrument the phone has none of (a MIDI controller),
// through the application's own mapping: the x the tilt must read for the carrier's base to be
// `hz`, and the modulator's offset set as a finger sets it. The interface description
// registers them beside its reader; either is null where the layout has no such thing. Main
// thread only.
struct UIApplicationVoiceControls {
    double (*tiltForCarrier)(double hz) = nullptr;
    void (*setModulatorOffset)(double hz) = nullptr;
};
void UIApplicationSetVoiceControls(UIApplicationVoiceControls controls);
UIApplicationVoiceControls UIApplicationGetVoiceControls();

// The application loop: picks the host, prepares it, loads the interface description, sends
// applicationDidFinishLaunching: and runs the host's loop. Returns the exit status.
int UIApplicationMain(int argc, char* argv[], NSString* principalClassName, NSString* delegateClassName);
