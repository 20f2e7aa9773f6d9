/*
 * Turns a numeric status into a fixed English phrase with one switch that covers session, system
 * sound and audio unit codes alike. The phrases are string literals, so the returned pointer stays
 * valid for the whole run and must not be freed.
 */
#include "AudioToolbox/AudioStatus.h"

const char* AudioStatusName(OSStatus status)
{
    switch (status) {
    // kAudioSessionNoError has the same value, 0, and lands here too; a separate case for it would
    // not compile.
    case noErr: return "no error";
    case kAudio_ParamError: return "invalid parameter";
    case kAudioSessionNotInitialized: return "audio session not initialized";
    case kAudioSessionAlreadyInitialized: return "audio session already initialized";
    case kAudioSessionInitializationError: return "audio session initialization failed";
    case kAudioSessionUnsupportedPropertyError: return "unsupported audio session property";
    case kAudioSessionBadPropertySizeError: return "wrong audio session property size";
    case kAudioSessionNotActiveError: return "audio session not active";
    case kAudioSessionIncompatibleCategory: return "incompatible audio session category";
    case kAudioServicesNoHardwareError: return "no audio hardware";
    case kAudioSessionUnspecifiedError: return "unspecified audio session error";
    case kAudioUnitErr_InvalidProperty: return "invalid audio unit property";
    case kAudioUnitErr_InvalidParameter: return "invalid audio unit parameter";
    case kAudioUnitErr_InvalidElement: return "invalid audio unit element";
    case kAudioUnitErr_NoConnection: return "no input connected";
    case kAudioUnitErr_FailedInitialization: return "audio unit initialization failed";
    case kAudioUnitErr_FormatNotSupported: return "format not supported";
    case kAudioUnitErr_Uninitialized: return "audio unit not initialized";
    case kAudioUnitErr_InvalidScope: return "invalid audio unit scope";
    case kAudioUnitErr_PropertyNotWritable: return "audio unit property not writable";
    case kAudioUnitErr_CannotDoInCurrentContext: return "cannot do that now";
    case kAudioUnitErr_InvalidPropertyValue: return "invalid audio unit property value";
    case kAudioUnitErr_Initialized: return "audio unit already initialized";
    // OSStatus is a plain integer, so the compiler does not point out an enum value without a
    // case; a status added to the header needs a line above.
    default: return "unknown status";
    }
}
