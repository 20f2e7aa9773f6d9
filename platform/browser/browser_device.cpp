#include "browser_device.h"

void BrowserDevice::render(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                           UInt32 frames)
{
    const float* in[kAudioDeviceChannels] = {inLeft, inRight};
    float* out[kAudioDeviceChannels] = {outLeft, outRight};
    renderFloat(in, noErr, out, frames);
}
