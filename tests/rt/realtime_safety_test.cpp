// Real-time safety of the render path: the render cycle, audioCallback and the voice run on a
// thread of their own while the allocator and pthread_mutex_lock count every call that thread
// makes. Replacing the allocator blinds AddressSanitizer, so this binary is built only without
// sanitizers, and it brings its own main.
#include "../../mo_audio.cpp"

#include <AudioToolbox/AudioOutputTap.h>
#include <AudioToolbox/AudioUnitInstance.h>
#include <AudioToolbox/RemoteIOUnit.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tonkelViewController.h"

// ---- Counting hooks

namespace {

thread_local bool t_watching = false;
std::atomic<long> s_allocations{0};
std::atomic<long> s_frees{0};
std::atomic<long> s_locks{0};

void countIf(std::atomic<long>& counter)
{
    if (t_watching) counter.fetch_add(1, std::memory_order_relaxed);
}

using MutexLock = int (*)(pthread_mutex_t*);
MutexLock s_realMutexLock = nullptr;

MutexLock realMutexLock()
{
    if (!s_realMutexLock)
        s_realMutexLock = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return s_realMutexLock;
}

// Resolved before main, so that no thread races on it later.
const MutexLock s_resolved = realMutexLock();

}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) noexcept
{
    countIf(s_allocations);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept
{
    countIf(s_allocations);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept
{
    countIf(s_allocations);
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) noexcept
{
    countIf(s_allocations);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    countIf(s_allocations);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    countIf(s_allocations);
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) noexcept
{
    if (p) countIf(s_frees);
    __libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
{
    countIf(s_locks);
    return realMutexLock()(mutex);
}
}

// Every replaceable form of new and delete goes through the counted malloc and free.
namespace {
void* allocate(size_t size)
{
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* allocateAligned(size_t size, std::align_val_t alignment)
{
    void* p = nullptr;
    if (posix_memalign(&p, std::max(sizeof(void*), static_cast<size_t>(alignment)), size ? size : 1) == 0)
        return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new(size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// ---- The render path under watch

namespace {

constexpr UInt32 kMaxFrames = 4096;

// The microphone: a steady signal, delivered without allocating.
struct SteadyInput : OpaqueAudioComponentInstance {
    OSStatus renderInput(AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                         AudioBufferList* ioData) override
    {
        const UInt32 n = ioData->mBuffers[0].mDataByteSize / 4;
        for (UInt32 b = 0; b < ioData->mNumberBuffers; b++) {
            SInt32* samples = static_cast<SInt32*>(ioData->mBuffers[b].mData);
            for (UInt32 i = 0; i < n; i++) samples[i] = static_cast<SInt32>((i * 7919u) % 16777216u) - 8388608;
        }
        return noErr;
    }
};

struct Counts {
    long allocations, frees, locks;
};

// How the cycles reach the render procedure: called directly, or as the device calls the
// remote I/O unit, which pulls its input and then fills the output tap for the window.
enum class Path { Procedure, UnitWithTap };

// Runs cycles of the given sizes on a new thread with the hooks watching it; everything the
// cycle needs is allocated before.
Counts renderWatched(MoAudioRenderCallback callback, Path path = Path::Procedure)
{
    SteadyInput input;
    RemoteIOUnit unit;
    const UInt32 on = 1;
    unit.setProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, sizeof on);
    const AURenderCallbackStruct procedure{SMALLRenderProc, nullptr};
    unit.setProperty(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &procedure,
                     sizeof procedure);
    std::vector<SInt32> micLeft(kMaxFrames, 4096), micRight(kMaxFrames, -4096);
    AudioOutputTap().reset();
    AudioOutputTapSetEnabled(path == Path::UnitWithTap);
    MoAudioUnitInfo info;
    info.m_userBuffer = new Float32[kMaxFrames * 2];
    std::vector<SInt32> left(kMaxFrames), right(kMaxFrames);
    MoAudio::m_info = &info;
    MoAudio::m_au = path == Path::UnitWithTap ? static_cast<AudioUnit>(&unit) : &input;
    MoAudio::m_callback = callback;
    MoAudio::m_bindle = nullptr;
    MoAudio::m_handleInput = true;

    s_allocations = 0;
    s_frees = 0;
    s_locks = 0;
    std::thread render([&left, &right, &micLeft, &micRight, &unit, path] {
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp timeStamp{};
        const UInt32 sizes[] = {120, 120, 1, 0, 7, 121, 4096, 256, 257, 120};
        t_watching = true;
        for (int round = 0; round < 50; round++) {
            for (UInt32 frames : sizes) {
                AudioBufferList list{};
                list.mNumberBuffers = 2;
                list.mBuffers[0] = {1, frames * 4, left.data()};
                list.mBuffers[1] = {1, frames * 4, right.data()};
#if !TONKEL_TWO_BUTTON_LAYOUT
                toggle.store(round % 5 == 4, std::memory_order_relaxed);  // the gate's both ways
#endif
                timeStamp.mSampleTime += frames;
                if (path == Path::UnitWithTap) {
                    AudioDeviceSlice slice{frames, timeStamp.mSampleTime, {micLeft.data(), micRight.data()}, noErr,
                                           {left.data(), right.data()}};
                    unit.renderSlice(slice);
                } else {
                    SMALLRenderProc(nullptr, &flags, &timeStamp, 0, frames, &list);
                }
            }
        }
        t_watching = false;
    });
    render.join();
#if !TONKEL_TWO_BUTTON_LAYOUT
    toggle = false;
#endif
    MoAudio::m_info = nullptr;
    MoAudio::m_au = nullptr;
    MoAudio::m_callback = nullptr;
    AudioOutputTapSetEnabled(false);
    return {s_allocations.load(), s_frees.load(), s_locks.load()};
}

std::vector<float> s_grown;
std::mutex s_mutex;

struct CallbackCase {
    const char* name;
    MoAudioRenderCallback callback;
    bool allocates, frees, locks;
};
void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.name; }

class RealtimeSafetyTest : public ::testing::TestWithParam<CallbackCase> {
protected:
    void SetUp() override
    {
        s_grown.clear();
        s_grown.shrink_to_fit();
    }
};

TEST_P(RealtimeSafetyTest, RenderThreadAllocatesFreesOrLocksOnlyWhenTheCallbackDoes)
{
    const CallbackCase& c = GetParam();
    const Counts counts = renderWatched(c.callback);
    EXPECT_EQ(c.allocates, counts.allocations > 0) << counts.allocations << " allocations";
    EXPECT_EQ(c.frees, counts.frees > 0) << counts.frees << " frees";
    EXPECT_EQ(c.locks, counts.locks > 0) << counts.locks << " mutex locks";
}

// The same through the unit with the output tap on: the window's samples cost the render
// thread no allocation and no lock either, and the tap has every sample that played.
TEST_P(RealtimeSafetyTest, ThroughTheUnitWithTheOutputTapOn)
{
    const CallbackCase& c = GetParam();
    const Counts counts = renderWatched(c.callback, Path::UnitWithTap);
    EXPECT_EQ(c.allocates, counts.allocations > 0) << counts.allocations << " allocations";
    EXPECT_EQ(c.frees, counts.frees > 0) << counts.frees << " frees";
    EXPECT_EQ(c.locks, counts.locks > 0) << counts.locks << " mutex locks";
    EXPECT_EQ(AudioOutputTap().written(), 50u * (120 + 120 + 1 + 0 + 7 + 121 + 4096 + 256 + 257 + 120));
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, RealtimeSafetyTest,
    ::testing::Values(
        // The first call sets the voice's phases up: that happens under watch as well.
        CallbackCase{"AudioCallback", &audioCallback, false, false, false},
        CallbackCase{"TonkelCallback", &tonkelCallback, false, false, false},
        // The hooks see what a careless callback would do.
        CallbackCase{"PushBack", [](Float32*, UInt32, void*) { s_grown.push_back(1.0f); }, true, true, false},
        CallbackCase{"MutexLock", [](Float32*, UInt32, void*) { std::lock_guard<std::mutex> lock(s_mutex); },
                     false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv)
{
    (void)s_resolved;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
