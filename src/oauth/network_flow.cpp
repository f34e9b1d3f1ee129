#include "oauth/backend.h"
#include "oauth/network_proxy.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthOobReplyHandler>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <optional>

namespace {

using namespace std::chrono_literals;

// A token endpoint's answer is a few kilobytes; anything larger is a misdirected page or an
// attack on memory.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;
// The browser's request line and headers.
constexpr qint64 kMaxRequestBytes = 8 * 1024;
// How long one browser connection may take to send its request.
constexpr auto kRequestBound = 10s;
// How long a sign-in waits for the user in the browser.
constexpr auto kSignInBound = 5min;

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// `bytes` random bytes from the system's cryptographic source, base64url-encoded.
QByteArray randomText(int bytes) {
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return random.toBase64(kBase64Url);
}

QByteArray challengeOf(const QByteArray& verifier) {
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);
}

// Whether `text` can be shown as the signed-in account: one plain address, nothing that could
// start a line of its own or reorder the text around it.
bool isShowableAccount(const QString& text) {
    if (text.size() > 254 || text.count(u'@') != 1 || text.startsWith(u'@') || text.endsWith(u'@'))
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control ||
               c.category() == QChar::Other_Format;
    });
}

// The address an ID token names, where the provider sent one (Microsoft's work accounts may
// name it only as the preferred user name), as it stands: the account check compares every name,
// showable or not. Its signature is not checked: it came straight from the token endpoint over
// the connection the program opened, as OpenID Connect allows.
QString accountOf(const QVariantMap& extra) {
    const QList<QByteArray> parts =
        extra.value(QStringLiteral("id_token")).toByteArray().split('.');
    if (parts.size() != 3)
        return QString();
    const QJsonObject claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding))
            .object();
    for (const char* claim : {"email", "preferred_username"}) {
        const QString account = claims.value(QLatin1String(claim)).toString();
        if (!account.isEmpty())
            return account;
    }
    return QString();
}

// An account name as a window or page may show it: what could start a line, reorder the text
// around it or hide in a blank is shown as U+FFFD, and a long one is cut.
QString shownAccount(const QString& account) {
    if (isShowableAccount(account))
        return account;
    QString shown = account.left(254);
    for (QChar& c : shown) {
        if (c.isSpace() || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format)
            c = QChar::ReplacementCharacter;
    }
    return shown;
}

// The account is as shown: a name that cannot be shown as it is never equals a login either.
OAuthTokens tokensOf(const QOAuth2AuthorizationCodeFlow& flow) {
    return {flow.token(), flow.refreshToken(), flow.expirationAt(),
            shownAccount(accountOf(flow.extraTokens()))};
}

OAuthOutcome failure(OAuthOutcome::Kind kind, const QString& error,
                     const QString& description = QString()) {
    return {kind, {}, error, description};
}

// A token request answered with a redirect: never followed, since the request carries a refresh
// token, or a code and its verifier, meant for the token endpoint alone.
std::optional<OAuthOutcome> redirected(QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 300 || status >= 400)
        return std::nullopt;
    const QUrl target = reply->url().resolved(
        reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    return failure(OAuthOutcome::Kind::Failed,
                   QStringLiteral("%1 answered HTTP %2 with a redirect to %3; a token request "
                                  "never follows one")
                       .arg(reply->url().host())
                       .arg(status)
                       .arg(target.host().isEmpty() ? u"nowhere"_qs : target.host()));
}

// A token request the provider refused, or that never got an answer.
OAuthOutcome failedRequest(QNetworkReply* reply) {
    if (const std::optional<OAuthOutcome> elsewhere = redirected(reply))
        return *elsewhere;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The office's proxy, named by its host and port, never its login.
    const QNetworkProxy proxy = reply->manager()->proxy();
    const QString proxyName = u"%1:%2"_qs.arg(proxy.hostName()).arg(proxy.port());
    switch (reply->error()) {
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return failure(OAuthOutcome::Kind::ProxyRefused,
                       QStringLiteral("the proxy %1 refused its login (HTTP 407)").arg(proxyName));
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return failure(OAuthOutcome::Kind::Unreachable,
                       QStringLiteral("the proxy %1 cannot be reached: %2")
                           .arg(proxyName, reply->errorString()));
    default:
        break;
    }
    if (reply->property("tooLarge").toBool())
        return failure(OAuthOutcome::Kind::Failed,
                       QStringLiteral("the token endpoint's answer is larger than %1 KiB")
                           .arg(kMaxAnswerBytes / 1024));
    if (status == 0)
        return failure(OAuthOutcome::Kind::Unreachable,
                       QStringLiteral("%1: %2").arg(reply->url().host(), reply->errorString()));
    const QJsonObject body = QJsonDocument::fromJson(reply->read(kMaxAnswerBytes)).object();
    OAuthOutcome outcome =
        failure(OAuthOutcome::Kind::Failed,
                body.value(QStringLiteral("error")).toString(QStringLiteral("HTTP %1").arg(status)),
                body.value(QStringLiteral("error_description")).toString());
    if (outcome.error == u"invalid_grant")
        outcome.kind = OAuthOutcome::Kind::Refused;
    return outcome;
}

// Every token request is bounded in time (the configured timeout) and in the size of its
// answer, and follows no redirect.
class BoundedNetwork : public QNetworkAccessManager {
  public:
    // Through the office's proxy, where it has one.
    BoundedNetwork(std::chrono::milliseconds bound, const QUrl& proxy) {
        setTransferTimeout(int(bound.count()));
        setProxy(networkProxy(proxy));
        setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

  protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& original,
                                 QIODevice* data) override {
        // Whatever the request itself asked for.
        QNetworkRequest request = original;
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, data);
        // Stopped as soon as the announced length or the bytes that came say it is too large.
        const auto check = [reply] {
            if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() >
                    kMaxAnswerBytes ||
                reply->bytesAvailable() > kMaxAnswerBytes) {
                reply->setProperty("tooLarge", true);
                reply->abort();
            }
        };
        connect(reply, &QNetworkReply::metaDataChanged, reply, check);
        connect(reply, &QNetworkReply::readyRead, reply, check);
        return reply;
    }
};

// The token endpoint's answers, read here rather than by Qt, whose own handler only logs what it
// cannot use (an HTML page, broken JSON, no access token) and leaves the flow waiting.
class TokenAnswers : public QOAuthOobReplyHandler {
  public:
    using QOAuthOobReplyHandler::QOAuthOobReplyHandler;
    std::function<void(const OAuthOutcome&)> failed;

  protected:
    void networkReplyFinished(QNetworkReply* reply) override {
        if (reply->error() != QNetworkReply::NoError || redirected(reply)) {
            failed(failedRequest(reply));
            return;
        }
        QJsonParseError error;
        const QJsonDocument answer = QJsonDocument::fromJson(reply->read(kMaxAnswerBytes), &error);
        if (!answer.isObject()) {
            failed(failure(OAuthOutcome::Kind::Failed,
                           QStringLiteral("the token endpoint's answer is not JSON (%1)")
                               .arg(reply->header(QNetworkRequest::ContentTypeHeader).toString()),
                           error.errorString()));
            return;
        }
        const QVariantMap values = answer.object().toVariantMap();
        if (values.value(QStringLiteral("access_token")).toString().isEmpty()) {
            failed(failure(OAuthOutcome::Kind::Failed,
                           QStringLiteral("the token endpoint's answer holds no access token")));
            return;
        }
        if (!isBearerToken(values.value(QStringLiteral("access_token")).toString())) {
            failed(failure(OAuthOutcome::Kind::Failed,
                           QStringLiteral("the token endpoint's access token is not an RFC 6750 "
                                          "token (letters, digits and -._~+/ only)")));
            return;
        }
        emit tokensReceived(values);
    }
};

// Sets up `flow` for `endpoints`, with PKCE's verifier added where each stage needs it, the
// sign-in's `redirect` address and the login it is for.
void configure(QOAuth2AuthorizationCodeFlow& flow, const OAuthEndpoints& endpoints,
               const QByteArray& verifier, const QString& redirect, const QString& login) {
    flow.setAuthorizationUrl(endpoints.authorize);
    flow.setAccessTokenUrl(endpoints.token);
    flow.setClientIdentifier(endpoints.clientId);
    flow.setClientIdentifierSharedKey(endpoints.clientSecret);
    flow.setScope(endpoints.scope);
    flow.setModifyParametersFunction(
        [verifier, endpoints, redirect, login](QAbstractOAuth::Stage stage,
                                               QMultiMap<QString, QVariant>* params) {
            switch (stage) {
            case QAbstractOAuth::Stage::RequestingAuthorization:
                params->replace(QStringLiteral("code_challenge"), challengeOf(verifier));
                params->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
                if (!login.isEmpty())
                    params->replace(QStringLiteral("login_hint"), login);
                break;
            case QAbstractOAuth::Stage::RequestingAccessToken:
                params->replace(QStringLiteral("code_verifier"), verifier);
                // The address the sign-in redirected to, as it was: Qt 6.4 encodes it twice here.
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
            // A public client has no secret, and a provider that sees an empty one refuses the
            // request (Microsoft: AADSTS700025).
            if (endpoints.clientSecret.isEmpty())
                params->remove(QStringLiteral("client_secret"));
        });
}

OAuthOutcome refresh(const OAuthEndpoints& endpoints, const QString& refreshToken, Deadline end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    OAuthOutcome outcome = failure(OAuthOutcome::Kind::Unreachable,
                                   QStringLiteral("no answer from %1 in time ([mail] timeout)")
                                       .arg(shownUrl(endpoints.token)));
    if (left.count() <= 0)
        return outcome;

    BoundedNetwork network(left, endpoints.proxy);
    QOAuth2AuthorizationCodeFlow flow;
    flow.setNetworkAccessManager(&network);
    auto* handler = new TokenAnswers(&flow);
    flow.setReplyHandler(handler);
    configure(flow, endpoints, QByteArray(), QString(), QString());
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

QString revoke(const OAuthEndpoints& endpoints, const QString& refreshToken) {
    BoundedNetwork network(endpoints.answerBound, endpoints.proxy);
    QNetworkRequest request(endpoints.revocation);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("token"),
                      QString::fromLatin1(QUrl::toPercentEncoding(refreshToken)));
    form.addQueryItem(QStringLiteral("token_type_hint"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("client_id"),
                      QString::fromLatin1(QUrl::toPercentEncoding(endpoints.clientId)));
    if (!endpoints.clientSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"),
                          QString::fromLatin1(QUrl::toPercentEncoding(endpoints.clientSecret)));
    QNetworkReply* reply = network.post(request, form.query(QUrl::FullyEncoded).toLatin1());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    if (reply->error() == QNetworkReply::NoError && !redirected(reply))
        return QString();
    const OAuthOutcome failed = failedRequest(reply);
    return failed.description.isEmpty() ? failed.error
                                        : failed.error + QStringLiteral(": ") + failed.description;
}

// What the browser tab says of a sign-in that failed; the program's own window says more.
QString pageProblem(const OAuthOutcome& outcome, const QString& login) {
    switch (outcome.kind) {
    case OAuthOutcome::Kind::Denied:
        return QStringLiteral("サインインが許可されませんでした。");
    case OAuthOutcome::Kind::WrongAccount:
        return QStringLiteral("%1 でサインインされましたが、ｾｺﾗ の設定のログイン名は %2 です。")
            .arg(outcome.tokens.account, login);
    default:
        return QStringLiteral("理由は ｾｺﾗ の画面に表示されます。");
    }
}

// The page the browser tab shows at the end, in the user's language.
QByteArray endPage(const OAuthOutcome& outcome, const QString& login) {
    const QString said = outcome.kind == OAuthOutcome::Kind::Granted
                             ? QStringLiteral("<h1>サインインしました</h1>")
                             : QStringLiteral("<h1>サインインできませんでした</h1><p>%1</p>")
                                   .arg(pageProblem(outcome, login).toHtmlEscaped());
    return QStringLiteral("<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\">"
                          "<title>ｾｺﾗ</title></head><body>%1"
                          "<p>このタブを閉じて ｾｺﾗ に戻ってください。</p></body></html>")
        .arg(said)
        .toUtf8();
}

void answer(QTcpSocket* socket, const char* status, const QByteArray& page) {
    // The answer is written out even when the sign-in, and its listener, end first.
    socket->setParent(nullptr);
    socket->write(QByteArray("HTTP/1.1 ") + status +
                  "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                  "Connection: close\r\nContent-Length: " +
                  QByteArray::number(page.size()) + "\r\n\r\n" + page);
    socket->disconnectFromHost();
}

// The redirect's listener, on the loopback interface only (RFC 8252): it reads each request's
// line and headers within bounds, answers a request without this sign-in's state with a short
// page and goes on waiting, and hands the one with it to the flow, keeping its connection to
// answer once the sign-in has ended.
class RedirectListener : public TokenAnswers {
  public:
    RedirectListener(bool localhost, const QString& state, QObject* parent)
        : TokenAnswers(parent), m_state(state) {
        // Microsoft takes only "localhost" as a redirect to any port, which the browser may
        // resolve to either loopback address: both listen, on one port. Where this machine has
        // no ::1 (IPv6 switched off), localhost is 127.0.0.1 alone.
        for (int tries = 0; tries < 10 && m_servers.isEmpty(); ++tries) {
            if (listen(QHostAddress::LocalHost, 0) != QAbstractSocket::UnknownSocketError ||
                !localhost)
                continue;
            if (listen(QHostAddress::LocalHostIPv6, m_servers.first()->serverPort()) ==
                QAbstractSocket::AddressInUseError)
                qDeleteAll(std::exchange(m_servers, {}));
        }
        if (!m_servers.isEmpty())
            m_redirect =
                QStringLiteral("http://%1:%2/")
                    .arg(localhost ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"))
                    .arg(port());
    }

    bool isListening() const { return !m_servers.isEmpty(); }
    quint16 port() const { return m_servers.isEmpty() ? 0 : m_servers.first()->serverPort(); }
    QString callback() const override { return m_redirect; }

    // The redirect of this sign-in: its query's values, and why the flow cannot use them (empty
    // when it can).
    std::function<void(const QVariantMap&, const QString&)> redirected;

    void close() { qDeleteAll(std::exchange(m_servers, {})); }

    // Answers the browser's tab with how the sign-in for `login` ended.
    void tell(const OAuthOutcome& outcome, const QString& login) {
        close();
        if (QTcpSocket* tab = m_tab)
            answer(tab, "200 OK", endPage(outcome, login));
    }

  private:
    // UnknownSocketError when it listens, else why not.
    QAbstractSocket::SocketError listen(const QHostAddress& address, quint16 port) {
        auto* server = new QTcpServer(this);
        if (!server->listen(address, port)) {
            const QAbstractSocket::SocketError error = server->serverError();
            delete server;
            return error == QAbstractSocket::UnknownSocketError ? QAbstractSocket::SocketAccessError
                                                                : error;
        }
        connect(server, &QTcpServer::newConnection, this, [this, server] {
            while (QTcpSocket* socket = server->nextPendingConnection())
                take(socket);
        });
        m_servers.append(server);
        return QAbstractSocket::UnknownSocketError;
    }

    void take(QTcpSocket* socket) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kRequestBound, socket, [socket] { socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    }

    void read(QTcpSocket* socket) {
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        QByteArray head = socket->property("head").toByteArray();
        head += socket->read(kMaxRequestBytes + 1 - head.size());
        if (!head.contains("\r\n\r\n")) {
            if (head.size() > kMaxRequestBytes) {
                socket->setProperty("answered", true);
                answer(socket, "431 Request Header Fields Too Large", QByteArray());
            } else {
                socket->setProperty("head", head);
            }
            return;
        }
        socket->setProperty("answered", true);
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        const QUrl target = requestLine.size() == 3 && requestLine[0] == "GET"
                                ? QUrl(QString::fromLatin1(requestLine[1]))
                                : QUrl();
        const QUrlQuery query(target);
        const QStringList states =
            query.allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded);
        if (m_tab || target.path() != u"/" || !states.contains(m_state)) {
            answer(socket, "404 Not Found",
                   QStringLiteral("<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\">"
                                  "</head><body><p>ｾｺﾗ のサインインのページではありません。</p>"
                                  "</body></html>")
                       .toUtf8());
            return;
        }
        m_tab = socket;
        close();
        // This sign-in's redirect ends the wait whatever it holds: one the flow cannot use says
        // so at once, rather than leaving the user before a silent window.
        const QStringList codes =
            query.allQueryItemValues(QStringLiteral("code"), QUrl::FullyDecoded);
        QString unusable;
        if (states.size() != 1)
            unusable = QStringLiteral("the provider's redirect names the state %1 times")
                           .arg(states.size());
        else if (!query.hasQueryItem(QStringLiteral("error")) &&
                 (codes.size() != 1 || codes.first().isEmpty()))
            unusable = QStringLiteral("the provider's redirect carries no code");
        QVariantMap values;
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
            values.insert(key, value);
        redirected(values, unusable);
    }

    QString m_state;
    QString m_redirect;
    QList<QTcpServer*> m_servers;
    QPointer<QTcpSocket> m_tab; // the browser's tab that brought this sign-in's redirect
};

// A sign-in in the browser, waiting for the provider's redirect: the code grant with PKCE
// (S256), a state from the system's random source, and the redirect listener.
class NetworkSignIn : public QObject {
  public:
    NetworkSignIn(const OAuthEndpoints& endpoints, const QString& login,
                  const std::function<void(const OAuthOutcome&)>& done)
        : m_endpoints(endpoints), m_login(login), m_done(done), m_verifier(randomText(32)),
          m_network(endpoints.answerBound, endpoints.proxy) {}

    // False, with `done` called, when nothing can listen on the loopback address.
    bool start(const std::function<void(const QUrl&)>& openBrowser) {
        const QString state = QString::fromLatin1(randomText(16));
        m_listener = new RedirectListener(m_endpoints.localhostRedirect, state, &m_flow);
        if (!m_listener->isListening()) {
            finish(failure(OAuthOutcome::Kind::Failed,
                           QStringLiteral("cannot listen on the loopback address")));
            return false;
        }
        m_listener->failed = [this](const OAuthOutcome& failed) { finish(failed); };
        m_listener->redirected = [this](const QVariantMap& values, const QString& unusable) {
            if (!unusable.isEmpty()) {
                finish(failure(OAuthOutcome::Kind::Failed, unusable));
            } else if (values.contains(QStringLiteral("error"))) {
                finish(failure(OAuthOutcome::Kind::Denied,
                               values.value(QStringLiteral("error")).toString(),
                               values.value(QStringLiteral("error_description")).toString()));
            } else {
                // The code's exchange is bounded as a whole, however slowly the answer comes.
                QTimer::singleShot(m_endpoints.answerBound, this, [this] {
                    finish(failure(OAuthOutcome::Kind::Unreachable,
                                   QStringLiteral("no answer from %1 in time ([mail] timeout)")
                                       .arg(shownUrl(m_endpoints.token))));
                });
                emit m_listener->callbackReceived(values);
            }
        };
        m_flow.setNetworkAccessManager(&m_network);
        m_flow.setReplyHandler(m_listener);
        m_flow.setState(state);
        configure(m_flow, m_endpoints, m_verifier, m_listener->callback(), m_login);
        connect(&m_flow, &QAbstractOAuth::granted, this, [this] { granted(); });
        connect(&m_flow, &QAbstractOAuth::authorizeWithBrowser, this,
                [openBrowser](const QUrl& url) { openBrowser(url); });
        // Nobody signs in for ever: a tab left open ends the wait.
        QTimer::singleShot(kSignInBound, this, [this] {
            finish(failure(
                OAuthOutcome::Kind::Failed,
                QStringLiteral("no sign-in within %1 minutes")
                    .arg(std::chrono::duration_cast<std::chrono::minutes>(kSignInBound).count())));
        });
        // A provider that is down or silent would leave the user before a browser's error page
        // and this window waiting: its sign-in page is asked for first, and any answer at all
        // (a login page, a refusal of the bare address) says it is there.
        QNetworkReply* probe = m_network.head(QNetworkRequest(m_endpoints.authorize));
        connect(probe, &QNetworkReply::finished, this, [this, probe] {
            probe->deleteLater();
            if (probe->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 0)
                finish(failedRequest(probe));
            else
                m_flow.grant();
        });
        return true;
    }

    quint16 port() const {
        return m_listener && m_listener->isListening() ? m_listener->port() : 0;
    }

  private:
    void granted() {
        OAuthOutcome outcome{OAuthOutcome::Kind::Granted, tokensOf(m_flow), {}, {}};
        if (!m_login.isEmpty() && !outcome.tokens.account.isEmpty() &&
            outcome.tokens.account.compare(m_login, Qt::CaseInsensitive) != 0)
            outcome = {
                OAuthOutcome::Kind::WrongAccount,
                {{}, {}, {}, outcome.tokens.account},
                QStringLiteral("signed in as %1 instead of the login").arg(outcome.tokens.account),
                m_login};
        finish(outcome);
    }

    void finish(const OAuthOutcome& outcome) {
        if (std::exchange(m_finished, true))
            return;
        if (m_listener)
            m_listener->tell(outcome, m_login);
        m_done(outcome);
    }

    OAuthEndpoints m_endpoints;
    QString m_login;
    std::function<void(const OAuthOutcome&)> m_done;
    QByteArray m_verifier;
    BoundedNetwork m_network;
    QOAuth2AuthorizationCodeFlow m_flow;
    QPointer<RedirectListener> m_listener;
    bool m_finished = false;
};

QObject* signIn(const OAuthEndpoints& endpoints, const QString& login,
                const std::function<void(const QUrl&)>& openBrowser,
                const std::function<void(const OAuthOutcome&)>& done) {
    auto signIn = std::make_unique<NetworkSignIn>(endpoints, login, done);
    return signIn->start(openBrowser) ? signIn.release() : nullptr;
}

quint16 port(const QObject* pending) {
    return static_cast<const NetworkSignIn*>(pending)->port();
}

} // namespace

extern "C" Q_DECL_EXPORT const OAuthBackend* sekora_oauth_backend() {
    static const OAuthBackend backend{OAuthBackend::kVersion, refresh, signIn, port, revoke};
    return &backend;
}
