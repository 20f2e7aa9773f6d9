// Wakes a host's loop as soon as a descriptor (the OSC input's socket) has something to read,
// rather than at the loop's next timeout: a thread of its own waits on it and calls `wake`,
// which must be safe from any thread (an SDL event pushed, a run loop task). It then waits for
// the loop to say it has read (rearm()) before it looks again, so that what the loop leaves
// unread never makes it spin. The thread takes no signals: they stay the main thread's. Main
// thread, but for its own.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class DescriptorWaker {
public:
    DescriptorWaker(int descriptor, std::function<void()> wake);
    // Stops the thread and waits for it; the descriptor stays open (it is the caller's).
    ~DescriptorWaker();
    DescriptorWaker(const DescriptorWaker&) = delete;
    DescriptorWaker& operator=(const DescriptorWaker&) = delete;

    // The loop has read the descriptor: the next data wakes it again. Cheap when the waker did
    // not wake it since the last call (no system call).
    void rearm();

private:
    void run();

    int m_descriptor;
    int m_control = -1;  // an eventfd: rearm and stop
    std::function<void()> m_wake;
    std::atomic<bool> m_woken{false}, m_stop{false};
    std::thread m_thread;
};
