#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

// One DNS answer: an SRV record's target and port, or an MX record's mail exchanger (port 0).
struct DnsAnswer {
    QString host;
    quint16 port = 0;
};

// What the discovery module, the part of the server look-up that needs Qt Network, offers. Each
// call starts its work on the calling thread's event loop and calls `done` there once, unless
// the returned object is deleted first, which abandons the work. Bounds on time are the caller's.
struct DiscoveryBackend {
    // Raised whenever this table changes, so that a module left from another build is refused.
    static constexpr int kVersion = 3;
    int version;
    enum class Record { Srv, Mx };
    // The records of `name` in the order to use them: SRV by priority and weight (RFC 2782), MX
    // by preference. No records and no error when the name has none of that type.
    QObject* (*lookUp)(
        Record record, const QString& name,
        const std::function<void(const QList<DnsAnswer>&, const QString& error)>& done);
    // The body of an HTTPS GET of `url`: certificate verified, redirects followed to https://
    // only, a body over `limit` bytes refused. An error text for anything else than 200.
    // `answered` is the address that gave the body, after any redirect. Through `proxy` (an
    // HTTP proxy's URL, with its login), or directly when it is empty.
    QObject* (*fetch)(const QUrl& url, qint64 limit, const QUrl& proxy,
                      const std::function<void(const QByteArray& body, const QString& error,
                                               const QUrl& answered)>& done);
};

// The module exports its backend as extern "C" const DiscoveryBackend* sekora_discovery_backend().
