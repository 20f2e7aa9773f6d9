// Real-time safety of the render path: the render cycle, audioCallback and the voice run on a
// thread of their own while the allocator and pthread_mutex_lock count every call that thread
// makes, and a seccomp filter on that thread alone traps (and counts) every system call. The
// cycles come in every way a device brings them: straight to the procedure, through the unit,
// behind the edge resampler, and through the live device's callback (its period, the device
// base's gate and 8.24 edge, its statistics) with a stream buffer of the test's own, no
// hardware. Replacing the allocator blinds AddressSanitizer, so this binary is built only
// without sanitizers, and it brings its own main.
#include "../../mo_audio.cpp"

#include <AudioToolbox/AudioOutputTap.h>
#include <AudioToolbox/AudioUnitInstance.h>
#include <AudioToolbox/RemoteIOUnit.h>
#include <AudioToolbox/AudioDeviceBase.h>
#include <devices/edge_resampler.h>
#include <devices/live_period.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <csignal>
#include <dlfcn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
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

std::atomic<long> s_syscalls{0};

void countIf(std::atomic<long>& counter)
{
    if (t_watching) counter.fetch_add(1, std::memory_order_relaxed);
}

// ---- System calls: a filter on the render thread turns each one into SIGSYS, whose handler
// counts it (while watching) and lets it fail with ENOSYS instead of running. The thread may
// only leave (exit) and return from the handler. Installed once per render thread, which ends
// right after; every other thread is untouched.
#if defined(__x86_64__)
constexpr bool kCanTrapSyscalls = true;

void onSyscall(int, siginfo_t*, void* context)
{
    if (t_watching) s_syscalls.fetch_add(1, std::memory_order_relaxed);
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

bool trapSyscallsOnThisThread()
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog fprog{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

struct SyscallTrap {
    SyscallTrap()
    {
        struct sigaction action{};
        action.sa_sigaction = onSyscall;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSYS, &action, &m_old);
    }
    ~SyscallTrap() { sigaction(SIGSYS, &m_old, nullptr); }
    struct sigaction m_old{};
};
#else
constexpr bool kCanTrapSyscalls = false;
bool trapSyscallsOnThisThread() { return false; }
struct SyscallTrap {};
#endif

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
    long allocations, frees, locks, syscalls;
    bool trapped;  // the system calls were watched
};

// How the cycles reach the render procedure: called directly, or as the device calls the
// remote I/O unit, which pulls its input and then fills the output tap for the window; or
// that, behind the rate conversion of a 48000 Hz device; or as the live device's callback
// gets a hardware period, at the unit's rate or at 48000 Hz, and a mono one.
enum class Path { Procedure, UnitWithTap, UnitAt48000, LiveCallback, LiveCallbackAt48000, LiveCallbackMono };

bool isLive(Path path)
{
    return path == Path::LiveCallback || path == Path::LiveCallbackAt48000 || path == Path::LiveCallbackMono;
}

// The live device's render side without its stream: the same device base and period.
struct CallbackDevice final : AudioFloatDeviceBase {
    std::string routeName() const override { return "test"; }
    bool inputAvailable() const override { return true; }
    Float64 hardwareSampleRate() const override { return 44100.0; }
};

struct EdgeContext {
    RemoteIOUnit* unit;
    SInt32 *micLeft, *micRight, *left, *right;
    Float64 sampleTime = 0;
};

void renderThroughUnit(void* context, const float* const[2], float* const out[2], unsigned frames)
{
    auto* e = static_cast<EdgeContext*>(context);
    AudioDeviceSlice slice{frames, e->sampleTime, {e->micLeft, e->micRight}, noErr, {e->left, e->right}};
    e->unit->renderSlice(slice);
    e->sampleTime += frames;
    for (unsigned i = 0; i < frames; i++) out[0][i] = out[1][i] = (float)e->left[i];
}

// Runs cycles of the given sizes on a new thread with the hooks watching it; everything the
// cycle needs is allocated before.
Counts renderWatched(MoAudioRenderCallback callback, Path path, bool trapSyscalls)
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
    AudioOutputTapSetEnabled(path != Path::Procedure);
    MoAudioUnitInfo info;
    info.m_userBuffer = new Float32[kMaxFrames * 2];
    std::vector<SInt32> left(kMaxFrames), right(kMaxFrames);
    MoAudio::m_info = &info;
    MoAudio::m_au = path != Path::Procedure ? static_cast<AudioUnit>(&unit) : &input;
    std::string error;
    auto edge = EdgeResampler::create(44100.0, 48000.0, 120, error);
    EXPECT_TRUE(edge) << error;
    EdgeContext edgeContext{&unit, micLeft.data(), micRight.data(), left.data(), right.data()};
    std::vector<float> streamMic(2 * kMaxFrames, 0.25f), streamOut(2 * kMaxFrames);
    CallbackDevice device;
    LiveDeviceMeter meter(false);
    LivePeriod period(device, meter);
    if (isLive(path)) {
        EXPECT_EQ(device.open({44100.0, 120}, &unit), noErr);
        EXPECT_EQ(device.start(), noErr);
        const unsigned channels = path == Path::LiveCallbackMono ? 1 : 2;
        period.setStream(channels, channels, kMaxFrames, path == Path::LiveCallbackAt48000 ? std::move(edge) : nullptr);
    }
    MoAudio::m_callback = callback;
    MoAudio::m_bindle = nullptr;
    MoAudio::m_handleInput = true;

    s_allocations = 0;
    s_frees = 0;
    s_locks = 0;
    s_syscalls = 0;
    [[maybe_unused]] SyscallTrap trap;  // empty where syscalls cannot be trapped
    std::atomic<bool> trapped{false};
    std::thread render([&left, &right, &micLeft, &micRight, &unit, &trapped, &edge, &edgeContext, &streamMic,
                        &streamOut, &period, path, trapSyscalls] {
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp timeStamp{};
        const UInt32 sizes[] = {120, 120, 1, 0, 7, 121, 4096, 256, 257, 120};
        if (trapSyscalls) {
            // The thread's own arena and cache come first: the end of the thread frees on it.
            std::free(std::malloc(1));
            trapped = trapSyscallsOnThisThread();
        }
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
                if (isLive(path)) {
                    period.render(streamOut.data(), streamMic.data(), frames, round % 7 == 6);
                } else if (path == Path::UnitAt48000 && edge) {
                    const float* mic[2] = {streamMic.data(), streamMic.data() + kMaxFrames};
                    float* out[2] = {streamOut.data(), streamOut.data() + kMaxFrames};
                    edge->process(mic, out, frames, renderThroughUnit, &edgeContext);
                } else if (path == Path::UnitWithTap) {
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
    device.close();
#if !TONKEL_TWO_BUTTON_LAYOUT
    toggle = false;
#endif
    MoAudio::m_info = nullptr;
    MoAudio::m_au = nullptr;
    MoAudio::m_callback = nullptr;
    AudioOutputTapSetEnabled(false);
    return {s_allocations.load(), s_frees.load(), s_locks.load(), s_syscalls.load(), trapped.load()};
}

std::vector<float> s_grown;
std::mutex s_mutex;

struct CallbackCase {
    const char* name;
    MoAudioRenderCallback callback;
    bool allocates, frees, locks;
    // 1: some, 0: none, -1: not watched (an allocator denied its system calls would fail)
    int syscalls = 0;
};

void expectSyscalls(const CallbackCase& c, const Counts& counts)
{
    if (c.syscalls < 0) return;
    if (!counts.trapped) {
        EXPECT_FALSE(kCanTrapSyscalls) << "cannot install the seccomp filter on the render thread";
        return;
    }
    EXPECT_EQ(c.syscalls == 1, counts.syscalls > 0) << counts.syscalls << " system calls";
}
// The render thread allocated, freed, locked and called the system only where the callback does.
void expectWhatTheCallbackDoes(const CallbackCase& c, const Counts& counts)
{
    EXPECT_EQ(c.allocates, counts.allocations > 0) << counts.allocations << " allocations";
    EXPECT_EQ(c.frees, counts.frees > 0) << counts.frees << " frees";
    EXPECT_EQ(c.locks, counts.locks > 0) << counts.locks << " mutex locks";
    expectSyscalls(c, counts);
}
void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.name; }

class RealtimeSafetyTest : public ::testing::TestWithParam<CallbackCase> {
protected:
    // Renders on the path with the case's callback and checks what the render thread did.
    static void expectOn(Path path)
    {
        // The careless callback must grow it anew on every run.
        s_grown.clear();
        s_grown.shrink_to_fit();
        const CallbackCase& c = GetParam();
        expectWhatTheCallbackDoes(c, renderWatched(c.callback, path, c.syscalls >= 0));
    }
};

TEST_P(RealtimeSafetyTest, RenderThreadAllocatesFreesOrLocksOnlyWhenTheCallbackDoes) { expectOn(Path::Procedure); }

// The same through the unit with the output tap on: the window's samples cost the render
// thread no allocation and no lock either, and the tap has every sample that played.
TEST_P(RealtimeSafetyTest, ThroughTheUnitWithTheOutputTapOn)
{
    expectOn(Path::UnitWithTap);
    EXPECT_EQ(AudioOutputTap().written(), 50u * (120 + 120 + 1 + 0 + 7 + 121 + 4096 + 256 + 257 + 120));
}

// And behind the device edge's rate conversion, microphone and all.
TEST_P(RealtimeSafetyTest, ThroughTheUnitAtAnotherDeviceRate) { expectOn(Path::UnitAt48000); }

// And through the live device's callback, as RtAudio calls it with each hardware period.
TEST_P(RealtimeSafetyTest, ThroughTheLiveDevicesCallback)
{
    for (Path path : {Path::LiveCallback, Path::LiveCallbackAt48000, Path::LiveCallbackMono}) {
        SCOPED_TRACE(static_cast<int>(path));
        expectOn(path);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, RealtimeSafetyTest,
    ::testing::Values(
        // The first call sets the voice's phases up: that happens under watch as well.
        CallbackCase{"AudioCallback", &audioCallback, false, false, false},
        CallbackCase{"TonkelCallback", &tonkelCallback, false, false, false},
        // The hooks see what a careless callback would do.
        CallbackCase{"PushBack", [](Float32*, UInt32, void*) { s_grown.push_back(1.0f); }, true, true, false, -1},
        CallbackCase{"Write", [](Float32*, UInt32, void*) { (void)!::write(-1, "", 0); }, false, false, false, 1},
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
