/*
 * Keeps sign-on secrets in the platform secret store under keys built by entryKey, and maps
 * SecretStore's status onto this module's own Status. For passwords only, read falls back to the
 * key format of earlier versions and moves any entry it finds there under the current key. A
 * successful write, or a forget that removed an entry, calls announceLoginChange. watchChanges
 * registers for such notices through watchLoginChanges.
 */
#include "mail/signon/password_store.h"

#include "mail/config/config.h"
#include "platform/change_notice.h"
#include "platform/secret_store.h"

#include <QUrl>

namespace {

// The key earlier versions kept a password under, with the server's scheme and port as well.
QString formerKey(const QString& server, const QString& user) {
    const QUrl url(server);
    return QString::fromLatin1(QUrl::toPercentEncoding(user, "@+")) + u' ' + url.scheme() +
           u"://"_qs + url.host() + u':' + QString::number(smtpPort(url));
}

PasswordStore::Status statusOf(SecretStore::Status status) {
    switch (status) {
    case SecretStore::Status::Found:
        return PasswordStore::Status::Found;
    case SecretStore::Status::NotFound:
        return PasswordStore::Status::NotFound;
    case SecretStore::Status::Unavailable:
        break;
    }
    return PasswordStore::Status::Unavailable;
}

} // namespace

namespace PasswordStore {

QString entryKey(const QString& server, const QString& user, Kind kind) {
    // Put together piece by piece: a login is not a format string, whatever % it holds.
    const QString login = QString::fromLatin1(QUrl::toPercentEncoding(user, "@+"));
    // A refresh token's key keeps the whole server string after the prefix; a password's key keeps
    // only the URL's host.
    if (kind == Kind::RefreshToken)
        return u"oauth2 "_qs + login + u' ' + server;
    return login + u' ' + QUrl(server).host();
}

Status read(const QString& server, const QString& user, QString& password, QString& problem,
            Kind kind) {
    const Status status =
        statusOf(SecretStore::read(entryKey(server, user, kind), password, problem));
    // Only a Password that came back NotFound gets the second lookup; Unavailable is returned as
    // it is and nothing more is tried.
    if (status != Status::NotFound || kind != Kind::Password)
        return status;
    // Kept by an earlier version: moved under today's key, so that it outlives a port change.
    const QString former = formerKey(server, user);
    // A miss under the former key returns the first NotFound, not the former lookup's status.
    if (SecretStore::read(former, password, problem) != SecretStore::Status::Found)
        return status;
    // The former entry is forgotten only once the copy under today's key is written. If that write
    // fails, the password is still returned as Found and the former entry stays, so the next read
    // tries the move again.
    if (write(server, user, password, problem, kind))
        SecretStore::forget(former, problem);
    return Status::Found;
}

bool write(const QString& server, const QString& user, const QString& password, QString& problem,
           Kind kind) {
    const bool kept = SecretStore::write(entryKey(server, user, kind), password, problem);
    if (kept)
        announceLoginChange();
    return kept;
}

void writeInBackground(const QString& server, const QString& user, const QString& password,
                       std::function<void(const QString&)> failed, Kind kind) {
    SecretStore::writeInBackground(entryKey(server, user, kind), password,
                                   [failed = std::move(failed)](const QString& problem) {
                                       if (problem.isEmpty())
                                           announceLoginChange();
                                       else if (failed)
                                           failed(problem);
                                   });
}

bool forget(const QString& server, const QString& user, QString& problem, Kind kind) {
    const SecretStore::Status status = SecretStore::forget(entryKey(server, user, kind), problem);
    if (status == SecretStore::Status::Found)
        announceLoginChange();
    // NotFound counts as success: the keyring answered, but nothing was removed, so nothing is
    // announced.
    return status != SecretStore::Status::Unavailable;
}

bool forget(const QString& server, const QString& user, Kind kind) {
    QString ignored;
    return forget(server, user, ignored, kind);
}

void watchChanges(QObject* receiver, std::function<void()> changed) {
    watchLoginChanges(receiver, std::move(changed));
}

QString storeName() {
    return SecretStore::name();
}

} // namespace PasswordStore
