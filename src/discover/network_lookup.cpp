/*
 * Implements the discovery backend with Qt Network: SRV and MX look-ups through QDnsLookup, and
 * bounded HTTPS GETs through a Fetch object that owns its own access manager. Each entry point
 * returns the QObject doing the work. The caller owns it, and deleting it ends the work before
 * `done` can run. The exported function hands out one static table stamped with kVersion, so the
 * loader can compare versions before touching the function pointers.
 */
#include "discover/lookup_backend.h"
#include "oauth/network_proxy.h"

#include <QDnsLookup>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

using LookupDone = std::function<void(const QList<DnsAnswer>&, const QString&)>;
using FetchDone = std::function<void(const QByteArray&, const QString&, const QUrl&)>;

QObject* lookUp(DiscoveryBackend::Record record, const QString& name, const LookupDone& done) {
    auto* lookup = new QDnsLookup(
        record == DiscoveryBackend::Record::Srv ? QDnsLookup::SRV : QDnsLookup::MX, name);
    // The lookup itself is the connection's context, so deleting it drops this handler and `done`
    // is never called. `done` is copied into the lambda because the caller's reference may not
    // outlive the call.
    QObject::connect(lookup, &QDnsLookup::finished, lookup, [lookup, record, done] {
        QList<DnsAnswer> answers;
        // A name without records of the type is an answer too: there is nothing to use there.
        // Qt 6.4 reports a name that exists without such records (NODATA) as an invalid reply.
        if (lookup->error() == QDnsLookup::InvalidReplyError)
            return done(answers,
                        QStringLiteral("no usable records (%1)").arg(lookup->errorString()));
        // NotFoundError (no such name) falls through to an empty list with no error, so a domain
        // without the name counts as having no records, not as a failure.
        if (lookup->error() != QDnsLookup::NoError && lookup->error() != QDnsLookup::NotFoundError)
            return done(answers, lookup->errorString());
        if (record == DiscoveryBackend::Record::Srv) {
            for (const QDnsServiceRecord& srv : lookup->serviceRecords())
                answers += {srv.target(), srv.port()};
        } else {
            for (const QDnsMailExchangeRecord& mx : lookup->mailExchangeRecords())
                answers += {mx.exchange(), 0};
        }
        done(answers, QString());
    });
    // The query runs asynchronously; `finished` arrives later on this thread's event loop, never
    // inside this call.
    lookup->lookup();
    return lookup;
}

// One GET with its own access manager, so that deleting it ends every connection it opened.
class Fetch : public QObject {
  public:
    Fetch(const QUrl& url, qint64 limit, const QUrl& proxy, const FetchDone& done)
        : m_limit(limit), m_done(done) {
        // Certificates are verified as always; a redirect may not leave https://.
        m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        m_network.setProxy(networkProxy(proxy));
        QNetworkRequest request(url);
        request.setMaximumRedirectsAllowed(3);
        m_reply = m_network.get(request);
        // Both the bytes received so far and the announced Content-Length are checked. With a
        // limit of 65536 and a Content-Length of 100000, the GET fails at the first progress
        // report, before the body is read. A missing header reads as 0, which never exceeds the
        // limit.
        connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received) {
            if (received > m_limit ||
                m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > m_limit)
                fail(QStringLiteral("the answer is larger than %1 bytes").arg(m_limit));
        });
        // A transport error is reported before the status. A reply without an HTTP status reads as
        // 0 and fails as "HTTP 0".
        connect(m_reply, &QNetworkReply::finished, this, [this] {
            const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (m_reply->error() != QNetworkReply::NoError)
                return fail(m_reply->errorString());
            if (status != 200)
                return fail(QStringLiteral("HTTP %1").arg(status));
            finish(m_reply->readAll(), QString());
        });
    }

  private:
    void fail(const QString& error) { finish(QByteArray(), error); }
    // The flag is set before abort() because aborting emits the reply's `finished` again, which
    // re-enters through fail(). The URL is read first because it is the address reached after
    // redirects.
    void finish(const QByteArray& body, const QString& error) {
        if (std::exchange(m_finished, true))
            return;
        const QUrl answered = m_reply->url();
        m_reply->abort();
        m_done(body, error, answered);
    }

    // Replies are children of their access manager, so destroying this member with the Fetch also
    // deletes m_reply and closes its connection.
    QNetworkAccessManager m_network;
    QNetworkReply* m_reply;
    qint64 m_limit;
    FetchDone m_done;
    // Guards `m_done` so it runs at most once, whether the size check, an error or completion
    // comes first.
    bool m_finished = false;
};

QObject* fetch(const QUrl& url, qint64 limit, const QUrl& proxy, const FetchDone& done) {
    return new Fetch(url, limit, proxy, done);
}

} // namespace

extern "C" Q_DECL_EXPORT const DiscoveryBackend* sekora_discovery_backend() {
    static const DiscoveryBackend backend{DiscoveryBackend::kVersion, lookUp, fetch};
    return &backend;
}
