// Lets a device's render thread call into the unit only while the main thread allows it,
// and lets the main thread wait until the render thread is out. Lock-free: the render side
// is two atomic stores and a load.
#pragma once

#include <atomic>
#include <thread>

class AudioRenderGate {
public:
    // Render thread; callback-safe. True: the slice may be rendered, and leave() must follow.
    bool enter()
    {
        m_inside.store(true);
        if (m_open.load()) return true;
        m_inside.store(false);
        return false;
    }
    // Render thread; callback-safe.
    void leave() { m_inside.store(false); }

    // Main thread.
    void open() { m_open.store(true); }
    // Main thread: once this returns, the render thread is not inside and will not enter
    // until open(). (Both sides are sequentially consistent, so one of them sees the other.)
    void close()
    {
        m_open.store(false);
        while (m_inside.load()) std::this_thread::yield();
    }
    bool isOpen() const { return m_open.load(); }

private:
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_inside{false};
};
