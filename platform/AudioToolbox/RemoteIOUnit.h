// The remote I/O unit: element 0 plays what the render procedure leaves in the buffers,
// element 1 records; both in the 8.24 non-interleaved stereo format. It renders through
// the session's device. Inside AudioToolbox only; the application sees an AudioUnit.
#pragma once

#include <memory>

#include "AudioToolbox/AudioDevice.h"
#include "AudioToolbox/AudioUnitInstance.h"

class RemoteIOUnit final : public OpaqueAudioComponentInstance, public AudioDeviceRenderer {
public:
    RemoteIOUnit();
    // Stops and closes the device first, so no slice is inside the unit when it goes.
    ~RemoteIOUnit() override;
    RemoteIOUnit(const RemoteIOUnit&) = delete;
    RemoteIOUnit& operator=(const RemoteIOUnit&) = delete;

    // Main thread.
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         const void* data, UInt32 size);
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         void* data, UInt32* size) const;
    OSStatus initialize();
    OSStatus start();
    OSStatus stop();

    // Render thread; callback-safe.
    OSStatus renderInput(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData) override;
    void renderSlice(AudioDeviceSlice& slice) override;

private:
    void render(AudioDeviceSlice& slice);  // through the render procedure; render thread
    AudioStreamBasicDescription* formatAt(AudioUnitScope scope, AudioUnitElement element);

    bool m_inputEnabled = false;
    bool m_outputEnabled = true;
    AURenderCallbackStruct m_renderCallback{nullptr, nullptr};
    AudioStreamBasicDescription m_playFormat;    // input scope, element 0: what the callback gives
    AudioStreamBasicDescription m_recordFormat;  // output scope, element 1: what the pull gives
    std::shared_ptr<AudioDevice> m_device;       // the device it opened, from initialize on
    bool m_initialized = false;
    bool m_running = false;
    const AudioDeviceSlice* m_slice = nullptr;   // render thread: the slice being rendered
};
