// The main run loop's task queue.
#include "Foundation/NSRunLoop.h"

#include <chrono>

NSRunLoop* NSRunLoop::mainRunLoop()
{
    static NSRunLoop* loop = new NSRunLoop;  // never destroyed: threads may post until exit
    return loop;
}

void NSRunLoop::performBlock(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_all();
}

unsigned long NSRunLoop::runPendingTasks()
{
    unsigned long ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_tasks.empty()) return ran;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        if (task) task();  // unlocked: a task may queue another
        ++ran;
    }
}

bool NSRunLoop::hasPendingTasks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_tasks.empty();
}

void NSRunLoop::waitForTasks(double seconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (seconds <= 0) return;
    m_wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !m_tasks.empty(); });
}
