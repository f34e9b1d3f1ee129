#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

// Where a provider signs users in and hands out tokens, and who asks: the office's own
// registration of the program with its provider.
struct OAuthEndpoints {
    QUrl authorize;
    QUrl token;
    QString scope;
    QString clientId;
    QString clientSecret; // only where the provider issues one to desktop programs (Google)
    // Whether the redirect goes to http://localhost:<port>/ (Microsoft's rule for desktop
    // programs) rather than http://127.0.0.1:<port>/.
    bool localhostRedirect = false;
    // Where a sign-out revokes the refresh token (RFC 7009); empty where the provider offers no
    // such place (Microsoft), and the token is only forgotten.
    QUrl revocation{};
    // How long the token endpoint may take to answer (the configured timeout).
    std::chrono::milliseconds answerBound{30000};
    // The HTTP proxy the requests to the provider go through; empty for none.
    QUrl proxy{};
};

// Where a refresh token belongs: the provider's token endpoint and the client it was issued to.
// The keyring keeps a token under this, so that it is never sent to another provider, nor for
// another client.
QString signInPlace(const OAuthEndpoints& endpoints);

// What a sign-in or a refresh yields. The access token lives in memory only; the refresh token
// goes to the desktop keyring. Neither is ever written to a file, a log line or a window.
struct OAuthTokens {
    QString access;
    QString refresh;
    QDateTime expiry;
    QString account; // the signed-in address, where the provider says it (an ID token's email)
};

// What a token request came to.
struct OAuthOutcome {
    enum class Kind {
        Granted,
        Refused,      // the provider refused (invalid_grant: revoked, expired, password changed)
        Denied,       // the user denied consent, or the provider's page reported an error
        WrongAccount, // signed in as another account than the login (tokens.account)
        Unreachable,  // the provider could not be reached in time
        ProxyRefused, // the office's proxy refused its own login
        Cancelled,
        Failed, // any other answer
    };
    Kind kind = Kind::Failed;
    OAuthTokens tokens;
    // The provider's error code and description, or the network's error; never a token.
    QString error;
    QString description;
};

using Deadline = std::chrono::steady_clock::time_point;

// Whether `token` is an access token as RFC 6750 writes one (b64token: letters, digits,
// "-._~+/", then "=" only at the end). Anything else is never put into a request: a CR LF in it
// would start a header of its own.
inline bool isBearerToken(const QString& token) {
    qsizetype end = token.size();
    while (end > 0 && token[end - 1] == u'=')
        --end;
    if (end == 0)
        return false;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = token[i].unicode();
        const bool letterOrDigit =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!letterOrDigit && !QStringView(u"-._~+/").contains(QChar(c)))
            return false;
    }
    return true;
}

// `url` as a line may show it: a password in it replaced by ***.
inline QString shownUrl(QUrl url) {
    if (!url.password().isEmpty())
        url.setPassword(QStringLiteral("***"));
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Exchanges `refreshToken` for fresh tokens by `end`, the event loop running meanwhile. A
// provider that rotates refresh tokens gives a new one in the result; otherwise the old one is
// kept there. Qt Network and its OAuth 2.0 support are loaded with the first call of this or of
// BrowserSignIn::start.
OAuthOutcome refreshTokens(const OAuthEndpoints& endpoints, const QString& refreshToken,
                           Deadline end);

// Revokes `refreshToken` at the provider's revocation endpoint (RFC 7009), with the grant it
// belongs to, within `endpoints.answerBound`, the event loop running meanwhile. Empty when the
// provider confirmed it; else what went wrong.
QString revokeToken(const OAuthEndpoints& endpoints, const QString& refreshToken);

// The authorization code grant in the user's browser, as RFC 8252 has native programs do it:
// PKCE (S256), a state from the system's random source, and a redirect to a listener on the
// loopback interface only, at a free port. Requests without this sign-in's state get a short page
// and are otherwise ignored; the one with it gets a page saying how the sign-in ended, and the
// listener closes. The provider's page is asked to sign `login` in (login_hint), and a sign-in as
// another account is refused (WrongAccount). The wait ends after five minutes. Neither copied
// nor moved.
class BrowserSignIn : public QObject {
    Q_OBJECT
  public:
    BrowserSignIn(const OAuthEndpoints& endpoints, const QString& login, QObject* parent = nullptr);
    ~BrowserSignIn() override;

    // Starts listening and calls `openBrowser` with the provider's page; false, with finished()
    // already emitted, when nothing can listen on the loopback interface.
    bool start(const std::function<void(const QUrl&)>& openBrowser);
    // Ends the wait; finished() says Cancelled.
    void cancel();
    // The port the redirect comes to while the sign-in waits.
    quint16 port() const;

  signals:
    void finished(const OAuthOutcome& outcome);

  private:
    void finish(const OAuthOutcome& outcome);

    OAuthEndpoints m_endpoints;
    QString m_login;
    std::unique_ptr<QObject> m_pending; // the module's sign-in while it waits
    bool m_done = false;
};
