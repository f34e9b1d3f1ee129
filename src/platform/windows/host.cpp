#include "platform/host.h"
#include "platform/socket_system.h"

// Winsock's header before windows.h, which would otherwise bring the old one.
#include <winsock2.h>

#include <windows.h>

// Winsock is started once, before the first call that needs it, and kept for the process.
void startSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
}

// The machine's full DNS name as Windows keeps it (host name and primary DNS suffix), which is
// the name a domain-joined PC is known by.
QString canonicalHostName() {
    wchar_t name[256] = {};
    DWORD size = ARRAYSIZE(name);
    if (!GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size))
        return QString();
    return QString::fromWCharArray(name, int(size));
}

Socket openSocket(int domain, int type, int protocol) {
    startSockets();
    // Overlapped, as libcurl's own sockets are; never inherited by a program Sekora runs.
    const SOCKET socket = WSASocketW(domain, type, protocol, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return socket == INVALID_SOCKET ? Socket(-1) : Socket(socket);
}

int closeSocket(Socket socket) {
    return ::closesocket(SOCKET(socket));
}

void shutdownSocket(Socket socket) {
    ::shutdown(SOCKET(socket), SD_BOTH);
}

bool waitForSocket(Socket socket, bool writing, std::chrono::milliseconds bound) {
    WSAPOLLFD watched{SOCKET(socket), short(writing ? POLLOUT : POLLIN), 0};
    return WSAPoll(&watched, 1, int(bound.count())) > 0;
}
