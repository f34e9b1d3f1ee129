/*
 * The Linux side of the host and socket calls. Sockets need no start-up, the machine's name comes
 * through a DNS lookup, and the socket calls are thin wrappers over the POSIX descriptor calls.
 */
#include "platform/host.h"
#include "platform/socket_system.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

void startSockets() {}

QString canonicalHostName() {
    // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
    // terminated even when it is truncated.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return QString();
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    // AI_CANONNAME with no family set asks the resolver for the full name; any lookup failure
    // gives an empty name.
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return QString();
    const QString canonical =
        found->ai_canonname ? QString::fromLatin1(found->ai_canonname) : QString();
    freeaddrinfo(found);
    return canonical;
}

Socket openSocket(int domain, int type, int protocol) {
    // SOCK_CLOEXEC keeps the descriptor from being inherited by a program this process runs.
    return ::socket(domain, type | SOCK_CLOEXEC, protocol);
}

int closeSocket(Socket socket) {
    return ::close(int(socket));
}

void shutdownSocket(Socket socket) {
    ::shutdown(int(socket), SHUT_RDWR);
}

bool waitForSocket(Socket socket, bool writing, std::chrono::milliseconds bound) {
    pollfd watched{int(socket), short(writing ? POLLOUT : POLLIN), 0};
    // True only when the socket became ready within the bound; a timeout and a poll error both
    // give false.
    return ::poll(&watched, 1, int(bound.count())) > 0;
}
