// The statuses the audio services return (0 = success), and the one function that turns a
// status into words for a log line.
#pragma once

#include "AudioToolbox/CoreAudioTypes.h"

enum : OSStatus {
    kAudio_ParamError = -50,

    // The audio session; four-character codes.
    kAudioSessionNoError = 0,
    kAudioSessionNotInitialized = 0x21696E69,        // '!ini'
    kAudioSessionAlreadyInitialized = 0x696E6974,    // 'init'
    kAudioSessionInitializationError = 0x696E693F,   // 'ini?'
    kAudioSessionUnsupportedPropertyError = 0x7074793F,  // 'pty?'
    kAudioSessionBadPropertySizeError = 0x2173697A,  // '!siz'
    kAudioSessionNotActiveError = 0x21616374,        // '!act'
    kAudioSessionIncompatibleCategory = 0x21636174,  // '!cat'
    kAudioServicesNoHardwareError = 0x6E6F6877,      // 'nohw'
    kAudioSessionUnspecifiedError = 0x77686174,      // 'what'

    // Audio units.
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_PropertyNotWritable = -10865,
    kAudioUnitErr_CannotDoInCurrentContext = -10863,
    kAudioUnitErr_InvalidPropertyValue = -10851,
    kAudioUnitErr_Initialized = -10849,
};

// A short description of a status ("no audio hardware", "format not supported", ...); for a
// status it does not know, "unknown status". Any thread; callback-safe (static texts only).
const char* AudioStatusName(OSStatus status);
