// The audio session: what the application wants of the device's audio (category, route
// override, preferred slice length and rate), what the device is doing (route, current
// rate, input), and the two notifications (interruptions, property changes).
// Every operation: main thread only; none is callback-safe (they lock and may allocate).
#pragma once

#include "AudioToolbox/AudioStatus.h"
#include "AudioToolbox/CoreAudioTypes.h"
#include "CoreFoundation/CFRunLoop.h"
#include "CoreFoundation/CFString.h"

using AudioSessionPropertyID = UInt32;

// Called on the main thread's run loop: state 1 when an interruption begins, 0 when it ends.
using AudioSessionInterruptionListener = void (*)(void* inClientData, UInt32 inInterruptionState);
// Called on the main thread's run loop when a listened-for property changes. For a route
// change the data points to the new route name (a CFStringRef, valid during the call).
using AudioSessionPropertyListener = void (*)(void* inClientData, AudioSessionPropertyID inID,
                                              UInt32 inDataSize, const void* inData);

enum : UInt32 {
    kAudioSessionEndInterruption = 0,
    kAudioSessionBeginInterruption = 1,
};

enum : AudioSessionPropertyID {
    kAudioSessionProperty_AudioCategory = 0x61636174,                      // 'acat', UInt32
    kAudioSessionProperty_AudioRouteChange = 0x726F6368,                   // 'roch', listen only
    kAudioSessionProperty_AudioRoute = 0x726F7574,                         // 'rout', CFStringRef
    kAudioSessionProperty_OverrideAudioRoute = 0x6F767264,                 // 'ovrd', UInt32
    kAudioSessionProperty_PreferredHardwareIOBufferDuration = 0x696F6264,  // 'iobd', Float32 s
    kAudioSessionProperty_PreferredHardwareSampleRate = 0x68777372,        // 'hwsr', Float64 Hz
    kAudioSessionProperty_CurrentHardwareSampleRate = 0x63687372,          // 'chsr', Float64 Hz
    kAudioSessionProperty_AudioInputAvailable = 0x61696176,                // 'aiav', UInt32
};

enum : UInt32 {
    kAudioSessionCategory_SoloAmbientSound = 0x736F6C6F,  // 'solo', the category before any is set
    kAudioSessionCategory_PlayAndRecord = 0x706C6172,     // 'plar'
};

enum : UInt32 {
    kAudioSessionOverrideAudioRoute_None = 0,
    kAudioSessionOverrideAudioRoute_Speaker = 0x73706B72,  // 'spkr'
};

// Sets the session up on the host's device. inRunLoop must be null: notifications then
// arrive on the main thread's run loop. Initialising again keeps the session's settings and
// replaces the interruption listener. 'nohw' when the host has given no device.
OSStatus AudioSessionInitialize(CFRunLoopRef inRunLoop, CFStringRef inRunLoopMode,
                                AudioSessionInterruptionListener inInterruptionListener,
                                void* inClientData);
OSStatus AudioSessionSetActive(Boolean active);
// Sizes must match the property's type exactly. The route override needs the play-and-record
// category. The route, the current rate and input availability are read-only.
OSStatus AudioSessionSetProperty(AudioSessionPropertyID inID, UInt32 inDataSize, const void* inData);
// *ioDataSize gives the room at outData and receives the size written. The route comes back
// as a string the session owns until the next route read (do not release it).
OSStatus AudioSessionGetProperty(AudioSessionPropertyID inID, UInt32* ioDataSize, void* outData);
// Adding the same listener with the same data for the same property again changes nothing.
OSStatus AudioSessionAddPropertyListener(AudioSessionPropertyID inID,
                                         AudioSessionPropertyListener inProc, void* inClientData);
