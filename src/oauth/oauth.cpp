/*
 * Forwards each OAuth request to a backend loaded from a module, and turns a missing module into a
 * Failed outcome or a problem string. BrowserSignIn owns the module's pending sign-in. start
 * creates it with a callback that reaches finish. finish can also be reached from cancel or from a
 * missing module; it emits finished once and hands the pending object to deleteLater.
 */
#include "oauth/oauth.h"

#include "oauth/backend.h"
#include "platform/modules.h"

#include <QPointer>

namespace {

// The module, beside the program; looked for once.
const OAuthBackend* backend(QString& problem) {
    return moduleBackend<OAuthBackend>(SEKORA_OAUTH_MODULE_FROM_BINDIR, SEKORA_OAUTH_MODULE_FILE,
                                       "sekora_oauth_backend", problem);
}

OAuthOutcome unavailable(const QString& problem) {
    return {OAuthOutcome::Kind::Failed, {}, problem, {}};
}

} // namespace

QString signInPlace(const OAuthEndpoints& endpoints) {
    return endpoints.token.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment) +
           u' ' + QString::fromLatin1(QUrl::toPercentEncoding(endpoints.clientId));
}

OAuthOutcome refreshTokens(const OAuthEndpoints& endpoints, const QString& refreshToken,
                           Deadline end) {
    QString problem;
    const OAuthBackend* module = backend(problem);
    // Without the module, the refresh fails with the loader's problem as its error.
    return module ? module->refresh(endpoints, refreshToken, end) : unavailable(problem);
}

QString revokeToken(const OAuthEndpoints& endpoints, const QString& refreshToken) {
    QString problem;
    const OAuthBackend* module = backend(problem);
    return module ? module->revoke(endpoints, refreshToken) : problem;
}

BrowserSignIn::BrowserSignIn(const OAuthEndpoints& endpoints, const QString& login, QObject* parent)
    : QObject(parent), m_endpoints(endpoints), m_login(login) {}

BrowserSignIn::~BrowserSignIn() = default;

quint16 BrowserSignIn::port() const {
    QString problem;
    const OAuthBackend* module = backend(problem);
    // Zero before start, after finish (which releases m_pending), or without the module.
    return module && m_pending ? module->port(m_pending.get()) : 0;
}

bool BrowserSignIn::start(const std::function<void(const QUrl&)>& openBrowser) {
    QString problem;
    const OAuthBackend* module = backend(problem);
    if (!module) {
        finish(unavailable(problem));
        return false;
    }
    // The module's sign-in may outlive this object by a moment (deleted later, see finish()).
    m_pending.reset(
        module->signIn(m_endpoints, m_login, openBrowser,
                       [self = QPointer<BrowserSignIn>(this)](const OAuthOutcome& outcome) {
                           // The QPointer empties when this object is destroyed first, so a late
                           // outcome is then dropped.
                           if (self)
                               self->finish(outcome);
                       }));
    // False when the module returned no pending sign-in.
    return m_pending != nullptr;
}

void BrowserSignIn::cancel() {
    finish({OAuthOutcome::Kind::Cancelled, {}, QStringLiteral("sign-in cancelled"), {}});
}

void BrowserSignIn::finish(const OAuthOutcome& outcome) {
    // std::exchange marks the sign-in done and returns the earlier flag, so a cancel after the
    // outcome (or the reverse) emits nothing more.
    if (std::exchange(m_done, true))
        return;
    // The listener closes with the module's sign-in, later: this may run inside its own call.
    if (QObject* pending = m_pending.release())
        pending->deleteLater();
    emit finished(outcome);
}
