// The application object.
#include "UIKit/UIApplication.h"

#include <atomic>

Class UIApplication::klass()
{
    static Class cls = objc_allocateClassPair(NSObject::klass(), "UIApplication");
    return cls;
}

UIApplication* UIApplication::sharedApplication()
{
    static UIApplication* shared = UIApplication::alloc();  // lives until the process ends
    return shared;
}

namespace {
std::atomic<UIApplicationVoiceReader> s_voiceReader{nullptr};
UIApplicationVoiceControls s_voiceControls;
}  // namespace

void UIApplicationSetVoiceControls(UIApplicationVoiceControls controls)
{
    s_voiceControls = controls;
}

UIApplicationVoiceControls UIApplicationGetVoiceControls()
{
    return s_voiceControls;
}

void UIApplicationSetVoiceReader(UIApplicationVoiceReader reader)
{
    s_voiceReader.store(reader, std::memory_order_release);
}

bool UIApplicationReadVoice(UIApplicationVoiceState* state)
{
    const UIApplicationVoiceReader reader = s_voiceReader.load(std::memory_order_acquire);
    if (!reader || !state) return false;
    *state = UIApplicationVoiceState{};
    reader(state);
    return true;
}
