#include "platform/host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

QByteArray addressBytes(const QString& text) {
    const QByteArray latin = text.toLatin1();
    unsigned char bytes[16] = {};
    if (inet_pton(AF_INET, latin.constData(), bytes) == 1)
        return QByteArray(reinterpret_cast<const char*>(bytes), 4);
    if (inet_pton(AF_INET6, latin.constData(), bytes) == 1)
        return QByteArray(reinterpret_cast<const char*>(bytes), 16);
    return QByteArray();
}

QString canonicalHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return QString();
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return QString();
    const QString canonical =
        found->ai_canonname ? QString::fromLatin1(found->ai_canonname) : QString();
    freeaddrinfo(found);
    return canonical;
}

LocalAddress localAddress(const QString& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints,
                    &found) != 0)
        return {};
    LocalAddress local;
    for (const addrinfo* a = found; a && local.literal.isEmpty(); a = a->ai_next) {
        // A UDP socket's connect() only asks the routing table; nothing is sent.
        const int probe = ::socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            continue;
        sockaddr_storage end{};
        socklen_t length = sizeof end;
        char text[INET6_ADDRSTRLEN] = {};
        if (::connect(probe, a->ai_addr, a->ai_addrlen) == 0 &&
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&end), &length) == 0) {
            const bool v6 = end.ss_family == AF_INET6;
            const void* address =
                v6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&end)->sin6_addr)
                   : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&end)->sin_addr);
            if (inet_ntop(end.ss_family, address, text, sizeof text)) {
                local.family = v6 ? AddressFamily::IPv6 : AddressFamily::IPv4;
                local.literal = v6 ? QStringLiteral("[IPv6:%1]").arg(QLatin1String(text))
                                   : QStringLiteral("[%1]").arg(QLatin1String(text));
            }
        }
        ::close(probe);
    }
    freeaddrinfo(found);
    return local;
}

Socket openSocket(int domain, int type, int protocol) {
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
    return ::poll(&watched, 1, int(bound.count())) > 0;
}
