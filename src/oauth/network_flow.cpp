#include "oauth/backend.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QOAuthOobReplyHandler>
#include <QRandomGenerator>
#include <QTimer>

namespace {

// What the browser tab shows once the provider has sent the user back.
const QString kDonePage =
    QStringLiteral("<h1>サインインの手続きが終わりました</h1>"
                   "<p>このタブは閉じてかまいません。結果はｾｺﾗの画面に表示されます。</p>");

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// A PKCE code verifier (RFC 7636): 32 random bytes, 43 characters.
QByteArray makeVerifier() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toBase64(kBase64Url);
}

QByteArray challengeOf(const QByteArray& verifier) {
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);
}

// The address an ID token names, where the provider sent one.
QString accountOf(const QVariantMap& extra) {
    const QList<QByteArray> parts =
        extra.value(QStringLiteral("id_token")).toByteArray().split('.');
    if (parts.size() != 3)
        return QString();
    const QJsonObject claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding))
            .object();
    return claims.value(QStringLiteral("email")).toString();
}

OAuthTokens tokensOf(const QOAuth2AuthorizationCodeFlow& flow) {
    return {flow.token(), flow.refreshToken(), flow.expirationAt(), accountOf(flow.extraTokens())};
}

// A token request the provider refused, or that never got an answer.
OAuthOutcome failedRequest(QNetworkReply* reply) {
    OAuthOutcome outcome;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) {
        outcome.kind = OAuthOutcome::Kind::Unreachable;
        outcome.error = reply->errorString();
        return outcome;
    }
    const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
    outcome.error =
        body.value(QStringLiteral("error")).toString(QStringLiteral("HTTP %1").arg(status));
    outcome.description = body.value(QStringLiteral("error_description")).toString();
    outcome.kind = outcome.error == u"invalid_grant" ? OAuthOutcome::Kind::Refused
                                                     : OAuthOutcome::Kind::Failed;
    return outcome;
}

// Qt's reply handlers only log a refused token request; these hand it to `failed`, with the
// provider's error and description.
template <typename Handler> class Reporting : public Handler {
  public:
    using Handler::Handler;
    std::function<void(const OAuthOutcome&)> failed;

  protected:
    void networkReplyFinished(QNetworkReply* reply) override {
        if (reply->error() == QNetworkReply::NoError)
            Handler::networkReplyFinished(reply);
        else if (failed)
            failed(failedRequest(reply));
    }
};

// Sets up `flow` for `endpoints`, with PKCE's verifier added where each stage needs it and
// the sign-in's `redirect` address.
void configure(QOAuth2AuthorizationCodeFlow& flow, const OAuthEndpoints& endpoints,
               const QByteArray& verifier, const QString& redirect) {
    flow.setAuthorizationUrl(endpoints.authorize);
    flow.setAccessTokenUrl(endpoints.token);
    flow.setClientIdentifier(endpoints.clientId);
    if (!endpoints.clientSecret.isEmpty())
        flow.setClientIdentifierSharedKey(endpoints.clientSecret);
    flow.setScope(endpoints.scope);
    flow.setModifyParametersFunction(
        [verifier, endpoints, redirect](QAbstractOAuth::Stage stage,
                                        QMultiMap<QString, QVariant>* params) {
            switch (stage) {
            case QAbstractOAuth::Stage::RequestingAuthorization:
                params->replace(QStringLiteral("code_challenge"), challengeOf(verifier));
                params->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
                break;
            case QAbstractOAuth::Stage::RequestingAccessToken:
                params->replace(QStringLiteral("code_verifier"), verifier);
                // The address the sign-in redirected to, as it was: Qt 6.4 encodes it twice here,
                // and asks the listener, closed by now, for its port.
                params->replace(QStringLiteral("redirect_uri"), redirect);
                break;
            case QAbstractOAuth::Stage::RefreshingAccessToken:
                // A public client names itself; a refresh has no redirect.
                params->replace(QStringLiteral("client_id"), endpoints.clientId);
                params->remove(QStringLiteral("redirect_uri"));
                break;
            case QAbstractOAuth::Stage::RequestingTemporaryCredentials:
                break;
            }
        });
}

OAuthOutcome refresh(const OAuthEndpoints& endpoints, const QString& refreshToken, Deadline end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    OAuthOutcome outcome;
    outcome.kind = OAuthOutcome::Kind::Unreachable;
    outcome.error = QStringLiteral("no answer from %1 in time ([mail] timeout)")
                        .arg(endpoints.token.toString(QUrl::RemoveQuery));
    if (left.count() <= 0)
        return outcome;

    QNetworkAccessManager network;
    network.setTransferTimeout(int(left.count()));
    QOAuth2AuthorizationCodeFlow flow;
    flow.setNetworkAccessManager(&network);
    auto* handler = new Reporting<QOAuthOobReplyHandler>(&flow);
    flow.setReplyHandler(handler);
    configure(flow, endpoints, QByteArray(), QString());
    flow.setRefreshToken(refreshToken);

    QEventLoop loop;
    handler->failed = [&](const OAuthOutcome& failed) {
        outcome = failed;
        loop.quit();
    };
    QObject::connect(&flow, &QAbstractOAuth::granted, &loop, [&] {
        outcome = {OAuthOutcome::Kind::Granted, tokensOf(flow), {}, {}};
        loop.quit();
    });
    QTimer::singleShot(left, &loop, &QEventLoop::quit);
    flow.refreshAccessToken();
    loop.exec();
    if (outcome.kind == OAuthOutcome::Kind::Granted && outcome.tokens.refresh.isEmpty())
        outcome.tokens.refresh = refreshToken;
    return outcome;
}

// A sign-in in the browser, waiting for the provider's redirect: the code grant with PKCE
// (S256), Qt's random state, and a listener on 127.0.0.1 alone that takes one request.
class NetworkSignIn : public QObject {
  public:
    NetworkSignIn(const OAuthEndpoints& endpoints,
                  const std::function<void(const OAuthOutcome&)>& done)
        : m_endpoints(endpoints), m_done(done), m_verifier(makeVerifier()) {}

    // False, with `done` called, when nothing can listen on the loopback address.
    bool start(const std::function<void(const QUrl&)>& openBrowser) {
        // Only this machine may answer: the listener is on the loopback address alone.
        auto* handler =
            new Reporting<QOAuthHttpServerReplyHandler>(QHostAddress::LocalHost, 0, &m_flow);
        if (!handler->isListening()) {
            finish(
                {OAuthOutcome::Kind::Failed, {}, QStringLiteral("cannot listen on 127.0.0.1"), {}});
            return false;
        }
        handler->setCallbackText(kDonePage);
        handler->failed = [this](const OAuthOutcome& failed) { finish(failed); };
        m_flow.setReplyHandler(handler);
        configure(m_flow, m_endpoints, m_verifier, handler->callback());
        // One request, then the listener closes; a refusal or another sign-in's state ends this
        // one.
        connect(
            handler, &QAbstractOAuthReplyHandler::callbackReceived, this,
            [this, handler](const QVariantMap& values) {
                handler->close();
                // Query values in the form encoding, where + stands for a space.
                const auto text = [&values](const char* key) {
                    return values.value(QLatin1String(key)).toString().replace(u'+', u' ');
                };
                if (values.contains(QStringLiteral("error")))
                    finish(
                        {OAuthOutcome::Kind::Denied, {}, text("error"), text("error_description")});
                else if (values.value(QStringLiteral("state")).toString() != m_flow.state())
                    finish({OAuthOutcome::Kind::Forged,
                            {},
                            QStringLiteral("state mismatch"),
                            QStringLiteral("the redirect belongs to another sign-in")});
            });
        connect(&m_flow, &QAbstractOAuth::granted, this, [this] {
            finish({OAuthOutcome::Kind::Granted, tokensOf(m_flow), {}, {}});
        });
        connect(&m_flow, &QAbstractOAuth::authorizeWithBrowser, this,
                [openBrowser](const QUrl& url) { openBrowser(url); });
        m_flow.grant();
        return true;
    }

    quint16 port() const {
        const auto* handler = qobject_cast<QOAuthHttpServerReplyHandler*>(m_flow.replyHandler());
        return handler && handler->isListening() ? handler->port() : 0;
    }

  private:
    void finish(const OAuthOutcome& outcome) {
        if (std::exchange(m_finished, true))
            return;
        if (auto* handler = qobject_cast<QOAuthHttpServerReplyHandler*>(m_flow.replyHandler()))
            handler->close();
        m_done(outcome);
    }

    OAuthEndpoints m_endpoints;
    std::function<void(const OAuthOutcome&)> m_done;
    QByteArray m_verifier;
    QOAuth2AuthorizationCodeFlow m_flow;
    bool m_finished = false;
};

QObject* signIn(const OAuthEndpoints& endpoints,
                const std::function<void(const QUrl&)>& openBrowser,
                const std::function<void(const OAuthOutcome&)>& done) {
    auto signIn = std::make_unique<NetworkSignIn>(endpoints, done);
    return signIn->start(openBrowser) ? signIn.release() : nullptr;
}

quint16 port(const QObject* pending) {
    return static_cast<const NetworkSignIn*>(pending)->port();
}

} // namespace

extern "C" Q_DECL_EXPORT const OAuthBackend* sekora_oauth_backend() {
    static const OAuthBackend backend{OAuthBackend::kVersion, refresh, signIn, port};
    return &backend;
}
