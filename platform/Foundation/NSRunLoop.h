// The main thread's run loop: a queue of tasks that the host's loop drains on the main
// thread. The audio session delivers its notifications through it, so listeners run on the
// main thread only. performBlock may be called from any thread (never the render path: it
// allocates and locks); the rest on the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class NSRunLoop {
public:
    static NSRunLoop* mainRunLoop();

    // Queues a task for the main thread; wakes a waiting host.
    void performBlock(std::function<void()> task);
    // Runs the queued tasks, including those queued while it runs; returns how many ran.
    unsigned long runPendingTasks();
    bool hasPendingTasks() const;
    // Blocks the main thread until a task is queued or `seconds` have passed.
    void waitForTasks(double seconds);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
};
