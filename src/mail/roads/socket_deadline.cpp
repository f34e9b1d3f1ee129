/*
 * Bounds one network exchange with a watcher thread that the constructor starts and the destructor
 * stops and joins. open() and close() keep the set of open sockets under the shared mutex, and
 * heard() lifts the greeting bound. When the bound passes, the watcher sets m_expired and shuts
 * each socket in the set down. The query methods read these flags afterwards.
 */
#include "mail/roads/socket_deadline.h"

#include "platform/host.h"

SocketDeadline::SocketDeadline(std::chrono::steady_clock::time_point end,
                               std::chrono::milliseconds greeting)
    : m_end(end), m_greetBy(std::chrono::steady_clock::now() + greeting) {
    m_watcher = std::thread([this] {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const bool heard = m_heard;
            // Until something is heard, the earlier bound applies. For example, with the end in 30
            // s and a greeting of 10 s, the wait ends at 10 s unless heard() comes first.
            const auto until = heard ? m_end : std::min(m_end, m_greetBy);
            // This returns false only on timeout. A change of m_heard wakes the loop, which then
            // waits again until m_end alone.
            if (!m_stop.wait_until(lock, until, [&] { return m_stopping || m_heard != heard; }))
                break;
            if (m_stopping)
                return;
        }
        m_expired = true;
        for (const Socket socket : m_sockets)
            shutdownSocket(socket);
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

Socket SocketDeadline::open(int domain, int type, int protocol) {
    const std::lock_guard lock(m_mutex);
    const Socket socket = openSocket(domain, type, protocol);
    m_opened = true;
    if (socket >= 0) {
        m_sockets.insert(socket);
        // A socket opened after expiry is shut down at once, so it cannot wait past the deadline
        // either.
        if (m_expired)
            shutdownSocket(socket);
    }
    return socket;
}

int SocketDeadline::close(Socket socket) {
    // Closed under the lock: the number must not be reused and then shut down by the watcher.
    const std::lock_guard lock(m_mutex);
    m_sockets.erase(socket);
    return closeSocket(socket);
}

void SocketDeadline::heard() {
    {
        const std::lock_guard lock(m_mutex);
        if (m_heard)
            return;
        m_heard = true;
    }
    m_stop.notify_all();
}

bool SocketDeadline::unheard() const {
    const std::lock_guard lock(m_mutex);
    // This needs m_opened, so that an expiry before any socket opened is left to unresolved().
    return m_expired && m_opened && !m_heard;
}

bool SocketDeadline::unresolved() const {
    const std::lock_guard lock(m_mutex);
    return m_expired && !m_opened;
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
