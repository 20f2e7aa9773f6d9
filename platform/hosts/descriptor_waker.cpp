#include "descriptor_waker.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

DescriptorWaker::DescriptorWaker(int descriptor, std::function<void()> wake)
    : m_descriptor(descriptor), m_control(eventfd(0, EFD_CLOEXEC)), m_wake(std::move(wake))
{
    if (m_control < 0 || m_descriptor < 0) return;  // no waker: the loop wakes at its timeout
    // Every signal blocked in the new thread (it inherits the mask), so that an ending signal
    // interrupts the main thread's wait, as before.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    m_thread = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

DescriptorWaker::~DescriptorWaker()
{
    if (m_thread.joinable()) {
        m_stop.store(true);
        const std::uint64_t one = 1;
        (void)!::write(m_control, &one, sizeof one);
        m_thread.join();
    }
    if (m_control >= 0) ::close(m_control);
}

void DescriptorWaker::rearm()
{
    if (!m_woken.exchange(false)) return;
    const std::uint64_t one = 1;
    (void)!::write(m_control, &one, sizeof one);
}

void DescriptorWaker::run()
{
    bool armed = true;
    for (;;) {
        pollfd fds[2] = {{m_control, POLLIN, 0}, {m_descriptor, POLLIN, 0}};
        if (::poll(fds, armed ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(m_control, &count, sizeof count);
            if (m_stop.load()) return;
            armed = true;
            continue;  // look at the descriptor afresh: the loop may have read it all
        }
        if (armed && (fds[1].revents & (POLLIN | POLLERR | POLLHUP))) {
            armed = false;
            m_woken.store(true);  // before the wake: the turn it brings rearms
            m_wake();
        }
    }
}
