/*
 * Passes a vibration request to the handler the host installed, or does nothing when there is
 * none.
 */
#include "AudioToolbox/AudioServices.h"

#include <functional>
#include <mutex>

#include "AudioToolbox/AudioSessionHost.h"

namespace {
std::mutex& vibrateMutex()
{
    // Never freed, so calls during program exit still find it.
    static std::mutex* m = new std::mutex;
    return *m;
}
std::function<void()>& vibrateHandler()
{
    static auto* h = new std::function<void()>;
    return *h;
}
}  // namespace

void AudioServicesHostSetVibrateHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(vibrateMutex());
    vibrateHandler() = std::move(handler);
}

void AudioServicesPlaySystemSound(SystemSoundID inSystemSoundID)
{
    if (inSystemSoundID != kSystemSoundID_Vibrate) return;
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(vibrateMutex());
        // Copied so it runs unlocked: it may replace the handler itself without deadlocking.
        handler = vibrateHandler();
    }
    if (handler) handler();
}
