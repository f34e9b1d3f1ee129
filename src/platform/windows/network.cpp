#include "platform/network.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>

// The environment first, as on Linux; else the proxy the Internet settings name for HTTPS (an
// automatic configuration script included), as Qt asks Windows for it.
SystemProxy systemHttpsProxy(const QString& host) {
    const SystemProxy proxy = environmentHttpsProxy();
    if (!proxy.url.isEmpty())
        return proxy;
    const QList<QNetworkProxy> found = QNetworkProxyFactory::systemProxyForQuery(
        QNetworkProxyQuery(QUrl(u"https://"_qs + host + u'/')));
    for (const QNetworkProxy& named : found) {
        if (named.type() != QNetworkProxy::HttpProxy)
            continue;
        QUrl url;
        url.setScheme(u"http"_qs);
        url.setHost(named.hostName());
        url.setPort(named.port());
        return {url.toString(), QString(), u"the Internet settings"_qs};
    }
    return {};
}
