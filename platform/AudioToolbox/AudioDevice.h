// The seam between the remote I/O unit and the machine: a device carries one full-duplex
// stream of 2 channels of 8.24 samples and renders it slice by slice through the unit.
// The devices implement it on AudioDeviceBase (offline, live, the web page's); the unit opens,
// starts, stops and closes it.
#pragma once

#include <string>

#include "AudioToolbox/CoreAudioTypes.h"

// The longest slice a device hands the unit in one call; longer periods are cut up.
constexpr UInt32 kAudioDeviceMaxSliceFrames = 4096;
constexpr UInt32 kAudioDeviceChannels = 2;

// One slice, as the device hands it to the unit on its render thread.
struct AudioDeviceSlice {
    UInt32 frames;                                // 0 .. kAudioDeviceMaxSliceFrames
    Float64 sampleTime;                           // frames the device had rendered before
    const SInt32* input[kAudioDeviceChannels];    // microphone, 8.24; read only if inputStatus is 0
    OSStatus inputStatus;                         // why there is no input, or 0
    SInt32* output[kAudioDeviceChannels];         // to be filled, 8.24
};

// What a device renders through (the unit).
class AudioDeviceRenderer {
public:
    virtual ~AudioDeviceRenderer() = default;
    // Fills slice.output. Render thread; callback-safe (no allocation, lock or text).
    virtual void renderSlice(AudioDeviceSlice& slice) = 0;
};

struct AudioDeviceFormat {
    Float64 sampleRate;   // the unit's rate (44100 here)
    UInt32 sliceFrames;   // preferred frames per slice at that rate
};

// A platform operation, as a device sees it when asked for its outcome.
enum class AudioOperation : UInt32 {
    SessionInitialize,
    SessionSetActive,
    SessionSetProperty,
    SessionGetProperty,
    SessionAddPropertyListener,
    ComponentFindNext,
    ComponentInstanceNew,
    ComponentInstanceDispose,
    UnitSetProperty,
    UnitGetProperty,
    UnitInitialize,
    OutputUnitStart,
    OutputUnitStop,
    UnitRender,  // the input pull; decided per slice through AudioDeviceSlice::inputStatus
};

// "SessionSetProperty", ...; any thread; callback-safe.
const char* AudioOperationName(AudioOperation operation);

struct AudioCall {
    AudioOperation operation;
    UInt32 property = 0;  // session or unit property ID, where the operation has one
    UInt32 scope = 0;     // unit scope and element, where the operation has them
    UInt32 element = 0;
    bool operator==(const AudioCall&) const = default;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;

    // Prepares the stream for the renderer at the format's rate. Main thread.
    virtual OSStatus open(const AudioDeviceFormat& format, AudioDeviceRenderer* renderer) = 0;
    // The renderer is called from now on. Main thread.
    virtual OSStatus start() = 0;
    // The renderer is not called any more; returns only once the render thread has left it.
    // The device keeps its clock (an offline device writes silence). Main thread.
    virtual void stop() = 0;
    // Undoes open (stopping first); the renderer may go away afterwards. Main thread.
    virtual void close() = 0;

    // Main thread (any thread for framesRendered); not callback-safe.
    virtual std::string routeName() const = 0;
    virtual bool inputAvailable() const = 0;
    virtual Float64 hardwareSampleRate() const = 0;
    // Frames of the stream so far, at the unit's rate: the audio clock.
    virtual UInt64 framesRendered() const = 0;

    // The outcome the platform gives an operation before it is carried out: 0 lets it go
    // ahead, anything else is returned in its place. This machine's devices let everything
    // through; a device around another can refuse (the tests' fault injection). Main thread.
    virtual OSStatus statusFor(const AudioCall& call)
    {
        (void)call;
        return noErr;
    }
};
