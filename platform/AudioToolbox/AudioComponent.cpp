// The unit operations of AudioUnit.h. There is one component, the remote I/O unit; each
// operation first asks the session's device for its outcome (hosts and tests choose one).
#include "AudioToolbox/AudioSessionInternal.h"
#include "AudioToolbox/AudioStatus.h"
#include "AudioToolbox/AudioUnit.h"
#include "AudioToolbox/RemoteIOUnit.h"

// Provides the find, create, configure, run and dispose calls for audio units. A client finds the
// component, creates an instance from it, passes that instance to the property, initialize, start
// and stop calls, and finally disposes of it. The work itself is done by RemoteIOUnit; the
// functions here check the handle and forward. A nonzero status from the device ends a call before
// its arguments are examined.
struct OpaqueAudioComponent {
    AudioComponentDescription description;
};

namespace {

// Its address serves as the component handle: the search returns it and instance creation compares
// against it.
OpaqueAudioComponent g_remoteIO{{kAudioUnitType_Output, kAudioUnitSubType_RemoteIO,
                                 kAudioUnitManufacturer_Apple, 0, 0}};

bool matches(const AudioComponentDescription& want, const AudioComponentDescription& have)
{
    const auto field = [](UInt32 w, UInt32 h) { return w == 0 || w == h; };  // 0 matches any
    // Only flag bits in the mask count. With the component's flags at 0, a mask of 0 matches
    // whatever flags are wanted, while mask 1 with flags 1 compares 0 with 1 and fails.
    return field(want.componentType, have.componentType) &&
           field(want.componentSubType, have.componentSubType) &&
           field(want.componentManufacturer, have.componentManufacturer) &&
           (have.componentFlags & want.componentFlagsMask) == (want.componentFlags & want.componentFlagsMask);
}

// Yields null for a null handle or another kind of unit, which callers turn into
// kAudio_ParamError. The cast inspects the object, so the handle must not have been disposed of
// already.
RemoteIOUnit* remoteIO(AudioUnit unit) { return dynamic_cast<RemoteIOUnit*>(unit); }

}  // namespace

AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc)
{
    // A device that wants this to fail makes the search find nothing.
    if (AudioSessionCallStatus({AudioOperation::ComponentFindNext}) != noErr) return nullptr;
    // A search starts with a null component; passing back the one found ends it, so a loop over
    // results terminates.
    if (!inDesc || inComponent == &g_remoteIO) return nullptr;  // nothing after the only one
    return matches(*inDesc, g_remoteIO.description) ? &g_remoteIO : nullptr;
}

OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance)
{
    // On this return and the next, *outInstance is left unwritten. After success the caller owns
    // the new unit until it is disposed of.
    if (OSStatus s = AudioSessionCallStatus({AudioOperation::ComponentInstanceNew})) return s;
    if (inComponent != &g_remoteIO || !outInstance) return kAudio_ParamError;
    *outInstance = new RemoteIOUnit;
    return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance)
{
    // When the device refuses, the unit is not deleted and the handle stays valid.
    if (OSStatus s = AudioSessionCallStatus({AudioOperation::ComponentInstanceDispose})) return s;
    if (!remoteIO(inInstance)) return kAudio_ParamError;
    delete inInstance;
    return noErr;
}

OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize)
{
    // Property, scope and element go along with the request, so an outcome can depend on which
    // setting is being made.
    if (OSStatus s = AudioSessionCallStatus({AudioOperation::UnitSetProperty, inID, inScope, inElement}))
        return s;
    RemoteIOUnit* unit = remoteIO(inUnit);
    if (!unit) return kAudio_ParamError;
    return unit->setProperty(inID, inScope, inElement, inData, inDataSize);
}

OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize)
{
    if (OSStatus s = AudioSessionCallStatus({AudioOperation::UnitGetProperty, inID, inScope, inElement}))
        return s;
    RemoteIOUnit* unit = remoteIO(inUnit);
    if (!unit) return kAudio_ParamError;
    return unit->getProperty(inID, inScope, inElement, outData, ioDataSize);
}

OSStatus AudioUnitInitialize(AudioUnit inUnit)
{
    if (OSStatus s = AudioSessionCallStatus({AudioOperation::UnitInitialize})) return s;
    RemoteIOUnit* unit = remoteIO(inUnit);
    if (!unit) return kAudio_ParamError;
    return unit->initialize();
}

OSStatus AudioOutputUnitStart(AudioUnit ci)
{
    if (OSStatus s = AudioSessionCallStatus({AudioOperation::OutputUnitStart})) return s;
    RemoteIOUnit* unit = remoteIO(ci);
    if (!unit) return kAudio_ParamError;
    return unit->start();
}

OSStatus AudioOutputUnitStop(AudioUnit ci)
{
    // An error here returns before the unit is told to stop, so its state is unchanged by the
    // call.
    if (OSStatus s = AudioSessionCallStatus({AudioOperation::OutputUnitStop})) return s;
    RemoteIOUnit* unit = remoteIO(ci);
    if (!unit) return kAudio_ParamError;
    return unit->stop();
}
