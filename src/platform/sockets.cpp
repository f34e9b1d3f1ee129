/*
 * Turns text into raw address bytes, and finds the local address a connection to a host would
 * leave from. It uses only the shared BSD address calls and calls startSockets before each of
 * them, so Winsock is ready on Windows.
 */
#include "platform/host.h"
#include "platform/socket_system.h"

// The address calls that POSIX sockets and Winsock share, written once; each system's own calls
// (the socket's life, the wait, the machine's name) are in linux/ and windows/.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketLength = int;
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
using SocketLength = socklen_t;
#endif

QByteArray addressBytes(const QString& text) {
    startSockets();
    // Characters outside Latin-1 become '?' here, which no literal parses.
    const QByteArray latin = text.toLatin1();
    unsigned char bytes[16] = {};
    // IPv4 is tried first, and inet_pton returns 1 only on a full match.
    if (inet_pton(AF_INET, latin.constData(), bytes) == 1)
        return QByteArray(reinterpret_cast<const char*>(bytes), 4);
    if (inet_pton(AF_INET6, latin.constData(), bytes) == 1)
        return QByteArray(reinterpret_cast<const char*>(bytes), 16);
    return QByteArray();
}

// Finds the address this machine would send from to reach host:port, as a bracketed literal. The
// result is empty when the name does not resolve or no candidate can be routed.
LocalAddress localAddress(const QString& host, int port) {
    startSockets();
    addrinfo hints{};
    // A datagram hint makes getaddrinfo return one entry per address instead of one per socket
    // type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints,
                    &found) != 0)
        return {};
    LocalAddress local;
    // Tries each resolved address in turn and stops at the first one that yields a literal.
    for (const addrinfo* a = found; a && local.literal.isEmpty(); a = a->ai_next) {
        // A UDP socket's connect() only asks the routing table; nothing is sent.
        const Socket probe = openSocket(a->ai_family, SOCK_DGRAM, 0);
        // A family this machine cannot open is skipped.
        if (probe == -1)
            continue;
        sockaddr_storage end{};
        SocketLength length = sizeof end;
        char text[INET6_ADDRSTRLEN] = {};
        if (::connect(probe, a->ai_addr, SocketLength(a->ai_addrlen)) == 0 &&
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
        // The probe is closed on every pass, whether it worked or not.
        closeSocket(probe);
    }
    freeaddrinfo(found);
    return local;
}
