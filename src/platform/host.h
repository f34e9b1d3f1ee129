#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <chrono>

// This machine on the network: its name, its addresses, and the sockets libcurl opens.

// An IP address's bytes from its text form: 4 for IPv4, 16 for IPv6; empty for anything else.
QByteArray addressBytes(const QString& text);

// The host's canonical name as the resolver knows it; empty when it has none. It may run on a
// thread that outlives the program's statics, so it uses none; the caller checks that it is a
// full domain name.
QString canonicalHostName();

enum class AddressFamily { Any, IPv4, IPv6 };

// The local end a connection to `host`:`port` leaves from, as an address literal
// ([192.0.2.10], [IPv6:2001:db8::1]), and its family; an empty literal when the host does not
// resolve or cannot be reached. Nothing is sent: only the routing table is asked.
struct LocalAddress {
    QString literal;
    AddressFamily family = AddressFamily::Any;
};
LocalAddress localAddress(const QString& host, int port);

// A socket as the system numbers it; -1 for none.
using Socket = qintptr;

// socket(2), closed when the program runs another. -1 when it fails.
Socket openSocket(int domain, int type, int protocol);
int closeSocket(Socket socket);
// Ends every wait on the socket at once, in both directions.
void shutdownSocket(Socket socket);
// Waits until `socket` is ready for writing (or reading) or `bound` has passed.
bool waitForSocket(Socket socket, bool writing, std::chrono::milliseconds bound);
