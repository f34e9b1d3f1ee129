#pragma once

#include <QNetworkProxy>
#include <QUrl>

// The proxy the program chose for a host (see httpsProxyFor), as Qt's network access takes it:
// an HTTP proxy, with the login its URL carries; no proxy at all for an empty URL, whatever the
// environment says, so that Qt and curl never disagree.
inline QNetworkProxy networkProxy(const QUrl& proxy) {
    if (proxy.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    // curl's default proxy port, for a URL that names none.
    return QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host(), quint16(proxy.port(1080)),
                         proxy.userName(), proxy.password());
}
