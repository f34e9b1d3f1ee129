#pragma once

#include <QDesktopServices>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

// The browser of the tests: registered for http:// links, it goes through the authorization
// server's own login and consent pages as a user would, over HTTP with cookies, and follows the
// redirect back to the program. What it does at the consent page, and whether the redirect is
// tampered with, is the test's choice.
class TestBrowser : public QObject {
    Q_OBJECT
  public:
    // What the user does at the consent page; Away: nothing at all, the page is left open.
    enum class Consent { Allow, Deny, Away };

    explicit TestBrowser(const QString& account) : login(account) {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~TestBrowser() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

    Consent consent = Consent::Allow;
    // The account the user signs in as.
    QString login;
    QList<QUrl> opened;
    QByteArray lastPage; // what the program's redirect listener answered

  public slots:
    // As a browser does, the page loads after the program has gone on.
    void open(const QUrl& url) {
        opened.append(url);
        if (consent != Consent::Away)
            QTimer::singleShot(0, this, [this, url] { signIn(url); });
    }

  private:
    QNetworkReply* wait(QNetworkReply* reply) {
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        return reply;
    }

    QNetworkReply* get(const QUrl& url) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        return wait(m_network.get(request));
    }

    QNetworkReply* post(const QUrl& url, const QUrlQuery& form) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
        return wait(m_network.post(request, form.toString(QUrl::FullyEncoded).toUtf8()));
    }

    static QUrl next(QNetworkReply* reply) {
        // Qt's Location header parsing takes no relative address, which the server sends.
        const QByteArray location = reply->rawHeader("Location");
        return location.isEmpty() ? QUrl() : reply->url().resolved(QUrl::fromEncoded(location));
    }

    void signIn(QUrl url) {
        for (int step = 0; step < 20 && url.isValid(); ++step) {
            if (url.port() != QUrl(opened.first()).port()) {
                // Back at the program's redirect listener.
                lastPage = get(url)->readAll();
                return;
            }
            QNetworkReply* reply = get(url);
            const QByteArray page = reply->readAll();
            if (!url.path().startsWith(u"/interaction/")) {
                url = next(reply);
                continue;
            }
            QUrlQuery form;
            if (page.contains("name=\"prompt\" value=\"login\"")) {
                form.addQueryItem(QStringLiteral("prompt"), QStringLiteral("login"));
                form.addQueryItem(QStringLiteral("login"), login);
                form.addQueryItem(QStringLiteral("password"), QStringLiteral("any"));
            } else if (consent == Consent::Deny) {
                url = next(get(url.toString() + QStringLiteral("/abort")));
                continue;
            } else {
                form.addQueryItem(QStringLiteral("prompt"), QStringLiteral("consent"));
            }
            url = next(post(url, form));
        }
    }

    QNetworkAccessManager m_network;
};
