// The audio session's state. The host may report route changes and interruptions from any
// thread, so the state is behind a mutex; listeners are always called unlocked, on the main
// thread, from tasks queued on its run loop.
#include "AudioToolbox/AudioSession.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AudioToolbox/AudioSessionHost.h"
#include "AudioToolbox/AudioSessionInternal.h"
#include "Foundation/NSRunLoop.h"

namespace {

// One registration. All three fields together identify it, so the same function may be registered
// for several properties or with several data pointers.
struct PropertyListener {
    AudioSessionPropertyID id;
    AudioSessionPropertyListener proc;
    void* data;
};

// Everything the session remembers, guarded by its own mutex. The mutex is not recursive, so code
// holding it must not call another function here that locks, nor a listener that might.
struct SessionState {
    std::mutex mutex;
    std::shared_ptr<AudioDevice> device;
    bool initialized = false;
    bool active = false;
    AudioSessionInterruptionListener interruptionListener = nullptr;
    void* interruptionData = nullptr;
    std::vector<PropertyListener> listeners;
    UInt32 category = kAudioSessionCategory_SoloAmbientSound;
    UInt32 routeOverride = kAudioSessionOverrideAudioRoute_None;
    Float32 preferredDuration = 0.0f;
    Float64 preferredRate = 0.0;
    std::optional<std::string> route;  // the host's last route change; else the device's name
    // Owned by the session: the last string handed out by a route read, kept so that its reader
    // need not release it.
    CFStringRef lastRouteRead = nullptr;
};

SessionState& session()
{
    static SessionState* state = new SessionState;  // never destroyed: hosts may post until exit
    return *state;
}

// Asks the device whether an operation may go ahead; without a device there is nobody to refuse,
// so the answer is 0. Callers do this before taking the lock, which leaves the device free to use
// the session while it decides.
OSStatus callStatus(std::shared_ptr<AudioDevice> device, const AudioCall& call)
{
    return device ? device->statusFor(call) : noErr;
}

// Returns a shared reference, so the device stays alive for the caller even if the host replaces
// it right after the lock is released.
std::shared_ptr<AudioDevice> currentDevice()
{
    std::lock_guard<std::mutex> lock(session().mutex);
    return session().device;
}

// Copies a property value in from the caller. The size must match exactly: 8 bytes for a UInt32 is
// refused, not truncated. The bytes are copied with memcpy, so the data need not be aligned for T.
template <typename T>
OSStatus readValue(UInt32 size, const void* data, T& out)
{
    if (!data) return kAudio_ParamError;
    if (size != sizeof(T)) return kAudioSessionBadPropertySizeError;
    std::memcpy(&out, data, sizeof(T));
    return noErr;
}

// Copies a property value out. Unlike readValue it accepts a larger buffer and reports the size
// used: a UInt32 read with room for 16 bytes sets the size to 4. On failure neither the buffer nor
// the size is touched.
template <typename T>
OSStatus writeValue(const T& value, UInt32* ioSize, void* out)
{
    if (!ioSize || !out) return kAudio_ParamError;
    if (*ioSize < sizeof(T)) return kAudioSessionBadPropertySizeError;
    std::memcpy(out, &value, sizeof(T));
    *ioSize = sizeof(T);
    return noErr;
}

// Runs on the main thread: calls every listener for id, as registered at that moment.
void notifyProperty(AudioSessionPropertyID id, const std::string& routeName)
{
    // A snapshot, so listeners run unlocked and may call the session or add listeners; one added
    // during the round is first called for the next change.
    std::vector<PropertyListener> listeners;
    {
        std::lock_guard<std::mutex> lock(session().mutex);
        for (const auto& l : session().listeners)
            if (l.id == id) listeners.push_back(l);
    }
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, routeName.c_str(),
                                                 kCFStringEncodingUTF8);
    // Listeners receive the address of the string reference, not the string itself. A listener
    // that wants the string after the call has to retain it, because it is released below.
    for (const auto& l : listeners) l.proc(l.data, id, sizeof(CFStringRef), &name);
    CFRelease(name);
}

// Reads the listener when the task runs, not when the interruption was reported, so one replaced
// in between is the one called. Function and data are read under one lock and therefore belong
// together.
void notifyInterruption(UInt32 state)
{
    AudioSessionInterruptionListener listener;
    void* data;
    {
        std::lock_guard<std::mutex> lock(session().mutex);
        listener = session().interruptionListener;
        data = session().interruptionData;
    }
    if (listener) listener(data, state);
}

}  // namespace

std::shared_ptr<AudioDevice> AudioSessionCurrentDevice() { return currentDevice(); }

Float32 AudioSessionPreferredIOBufferDuration()
{
    std::lock_guard<std::mutex> lock(session().mutex);
    return session().preferredDuration;
}

OSStatus AudioSessionCallStatus(const AudioCall& call) { return callStatus(currentDevice(), call); }

OSStatus AudioSessionInitialize(CFRunLoopRef inRunLoop, CFStringRef,
                                AudioSessionInterruptionListener inInterruptionListener,
                                void* inClientData)
{
    auto device = currentDevice();
    // Checked first, because the next line calls the device directly.
    if (!device) return kAudioServicesNoHardwareError;
    if (OSStatus s = device->statusFor({AudioOperation::SessionInitialize})) return s;
    // Notifications go to the main run loop only.
    if (inRunLoop) return kAudio_ParamError;
    std::lock_guard<std::mutex> lock(session().mutex);
    session().initialized = true;
    // Replaced on every successful call, and null is accepted: interruptions then go unreported.
    // The checks above return before any state changes, so a failed call keeps the earlier
    // listener.
    session().interruptionListener = inInterruptionListener;
    session().interruptionData = inClientData;
    return noErr;
}

OSStatus AudioSessionSetActive(Boolean active)
{
    // The device is asked before the session checks its own state, so a refusal from it takes
    // precedence over the not-initialized error.
    if (OSStatus s = callStatus(currentDevice(), {AudioOperation::SessionSetActive})) return s;
    std::lock_guard<std::mutex> lock(session().mutex);
    if (!session().initialized) return kAudioSessionNotInitialized;
    session().active = active != 0;
    return noErr;
}

OSStatus AudioSessionSetProperty(AudioSessionPropertyID inID, UInt32 inDataSize, const void* inData)
{
    // The call carries the property ID, so a device can refuse one property and let the others
    // through.
    if (OSStatus s = callStatus(currentDevice(), {AudioOperation::SessionSetProperty, inID}))
        return s;
    SessionState& st = session();
    std::lock_guard<std::mutex> lock(st.mutex);
    if (!st.initialized) return kAudioSessionNotInitialized;
    switch (inID) {
    case kAudioSessionProperty_AudioCategory: {
        UInt32 v;
        // Values are read into a local first, so a null pointer or a wrong size leaves the stored
        // setting as it was.
        if (OSStatus s = readValue(inDataSize, inData, v)) return s;
        st.category = v;
        return noErr;
    }
    case kAudioSessionProperty_OverrideAudioRoute: {
        UInt32 v;
        if (OSStatus s = readValue(inDataSize, inData, v)) return s;
        if (v != kAudioSessionOverrideAudioRoute_None && v != kAudioSessionOverrideAudioRoute_Speaker)
            return kAudio_ParamError;
        // Only a session that records and plays has a receiver to override.
        if (st.category != kAudioSessionCategory_PlayAndRecord) return kAudioSessionIncompatibleCategory;
        // The category has to be set before the override. The default category is solo ambient, so
        // an override sent first is refused, and even clearing it with None needs play-and-record.
        st.routeOverride = v;
        return noErr;
    }
    case kAudioSessionProperty_PreferredHardwareIOBufferDuration: {
        Float32 v;
        if (OSStatus s = readValue(inDataSize, inData, v)) return s;
        // Written as a negation so that NaN is refused along with zero and negative values.
        if (!(v > 0.0f)) return kAudio_ParamError;
        st.preferredDuration = v;
        return noErr;
    }
    case kAudioSessionProperty_PreferredHardwareSampleRate: {
        Float64 v;
        if (OSStatus s = readValue(inDataSize, inData, v)) return s;
        if (!(v > 0.0)) return kAudio_ParamError;
        st.preferredRate = v;
        return noErr;
    }
    default:
        return kAudioSessionUnsupportedPropertyError;
    }
}

OSStatus AudioSessionGetProperty(AudioSessionPropertyID inID, UInt32* ioDataSize, void* outData)
{
    auto device = currentDevice();
    if (OSStatus s = callStatus(device, {AudioOperation::SessionGetProperty, inID})) return s;
    SessionState& st = session();
    std::lock_guard<std::mutex> lock(st.mutex);
    // A missing device gives the same error as a missing initialization; past this point the
    // device can be used without a check.
    if (!st.initialized || !device) return kAudioSessionNotInitialized;
    switch (inID) {
    case kAudioSessionProperty_AudioCategory: return writeValue(st.category, ioDataSize, outData);
    case kAudioSessionProperty_OverrideAudioRoute:
        return writeValue(st.routeOverride, ioDataSize, outData);
    case kAudioSessionProperty_PreferredHardwareIOBufferDuration:
        // Reads back the stored request, 0 until one is set. It is not what the device does.
        return writeValue(st.preferredDuration, ioDataSize, outData);
    case kAudioSessionProperty_PreferredHardwareSampleRate:
        return writeValue(st.preferredRate, ioDataSize, outData);
    case kAudioSessionProperty_CurrentHardwareSampleRate:
        // The device is called with the session locked here, as it is for input availability and
        // the route name. Its implementations of these must not call back into the session, or
        // they deadlock.
        return writeValue(device->hardwareSampleRate(), ioDataSize, outData);
    case kAudioSessionProperty_AudioInputAvailable:
        return writeValue(UInt32(device->inputAvailable() ? 1 : 0), ioDataSize, outData);
    case kAudioSessionProperty_AudioRoute: {
        // Checked ahead of writeValue, so a call that fails here leaves the string from the
        // previous read valid.
        if (!ioDataSize || !outData) return kAudio_ParamError;
        if (*ioDataSize < sizeof(CFStringRef)) return kAudioSessionBadPropertySizeError;
        // The reader does not own the string: it stays valid until the next route read.
        CFRelease(st.lastRouteRead);
        // A route reported by the host wins over the device's own name, even when the reported
        // name is empty.
        const std::string name = st.route ? *st.route : device->routeName();
        st.lastRouteRead = CFStringCreateWithCString(kCFAllocatorDefault, name.c_str(),
                                                     kCFStringEncodingUTF8);
        return writeValue(st.lastRouteRead, ioDataSize, outData);
    }
    default:
        return kAudioSessionUnsupportedPropertyError;
    }
}

// Registers a listener for any property ID, though only route changes are announced to listeners
// here.
OSStatus AudioSessionAddPropertyListener(AudioSessionPropertyID inID,
                                         AudioSessionPropertyListener inProc, void* inClientData)
{
    if (OSStatus s = callStatus(currentDevice(), {AudioOperation::SessionAddPropertyListener, inID}))
        return s;
    std::lock_guard<std::mutex> lock(session().mutex);
    if (!session().initialized) return kAudioSessionNotInitialized;
    if (!inProc) return kAudio_ParamError;
    // Without this check a repeated registration would be called twice for one change. The same
    // function with different data counts as a separate listener.
    for (const auto& l : session().listeners)
        if (l.id == inID && l.proc == inProc && l.data == inClientData) return noErr;
    session().listeners.push_back({inID, inProc, inClientData});
    return noErr;
}

void AudioSessionHostSetDevice(std::shared_ptr<AudioDevice> device)
{
    std::lock_guard<std::mutex> lock(session().mutex);
    session().device = std::move(device);
    // A reported route belonged to the previous device. Clearing it makes the next route read ask
    // the new one; listeners are not told.
    session().route.reset();
}

void AudioSessionHostRouteChanged(const char* newRouteName)
{
    // Copied at once, so the caller's buffer may go away before the queued task runs. Null becomes
    // an empty name.
    const std::string name = newRouteName ? newRouteName : "";
    {
        std::lock_guard<std::mutex> lock(session().mutex);
        session().route = name;
    }
    // The task carries the name of its own report. After two quick changes listeners hear both
    // names in turn, while a route read already returns the second.
    NSRunLoop::mainRunLoop()->performBlock(
        [name] { notifyProperty(kAudioSessionProperty_AudioRouteChange, name); });
}

void AudioSessionHostBeginInterruption()
{
    {
        std::lock_guard<std::mutex> lock(session().mutex);
        // Takes effect at once, before the listener hears of it on the main thread.
        session().active = false;
    }
    NSRunLoop::mainRunLoop()->performBlock([] { notifyInterruption(kAudioSessionBeginInterruption); });
}

// Leaves the session inactive: it becomes active again only through AudioSessionSetActive, which
// the application may call from its listener.
void AudioSessionHostEndInterruption()
{
    NSRunLoop::mainRunLoop()->performBlock([] { notifyInterruption(kAudioSessionEndInterruption); });
}

bool AudioSessionHostIsActive()
{
    std::lock_guard<std::mutex> lock(session().mutex);
    return session().active;
}

// Puts every field back to its starting value. Notification tasks already queued still run, but
// find no listener unless one is registered again first.
void AudioSessionHostResetForTesting()
{
    SessionState& st = session();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.device.reset();
    st.initialized = false;
    st.active = false;
    st.interruptionListener = nullptr;
    st.interruptionData = nullptr;
    st.listeners.clear();
    st.category = kAudioSessionCategory_SoloAmbientSound;
    st.routeOverride = kAudioSessionOverrideAudioRoute_None;
    st.preferredDuration = 0.0f;
    st.preferredRate = 0.0;
    st.route.reset();
    CFRelease(st.lastRouteRead);
    st.lastRouteRead = nullptr;
}
