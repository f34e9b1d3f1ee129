/*
 * Bounds blocking socket work by a time budget. A watcher thread started by the constructor sleeps
 * until the deadline or until destruction. On expiry it shuts down every socket opened through
 * open() and not yet closed, which makes blocked calls on those sockets return.
 */
#include "mail/socket_deadline.h"

#include <sys/socket.h>
#include <unistd.h>

SocketDeadline::SocketDeadline(std::chrono::milliseconds budget)
    : m_end(std::chrono::steady_clock::now() + budget) {
    m_watcher = std::thread([this] {
        std::unique_lock lock(m_mutex);
        // True means the destructor asked for a stop first; the predicate also guards against
        // spurious wakeups.
        if (m_stop.wait_until(lock, m_end, [this] { return m_stopping; }))
            return;
        m_expired = true;
        for (const int socket : m_sockets)
            ::shutdown(socket, SHUT_RDWR);
    });
}

SocketDeadline::~SocketDeadline() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stop.notify_all();
    m_watcher.join();
}

int SocketDeadline::open(int domain, int type, int protocol) {
    const std::lock_guard lock(m_mutex);
    const int socket = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (socket >= 0) {
        m_sockets.insert(socket);
        // A socket opened after expiry is shut down at once, so any late work fails just as fast.
        if (m_expired)
            ::shutdown(socket, SHUT_RDWR);
    }
    return socket;
}

int SocketDeadline::close(int socket) {
    // Closed under the lock: the number must not be reused and then shut down by the watcher.
    const std::lock_guard lock(m_mutex);
    m_sockets.erase(socket);
    return ::close(socket);
}

bool SocketDeadline::expired() const {
    const std::lock_guard lock(m_mutex);
    return m_expired;
}

std::chrono::milliseconds SocketDeadline::remaining() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_end - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}
