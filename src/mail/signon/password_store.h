#pragma once

#include <QObject>
#include <QString>
#include <functional>

// Passwords the user asked to keep, in the system's store of secrets (platform/secret_store.h),
// each under the server and the login name. Each call waits for the keyring while
// the calling thread's event loop keeps running, and gives up after a few seconds: a keyring that
// does not answer, or waits for an unlock prompt nobody answers, never holds the program up.
namespace PasswordStore {

enum class Status { Found, NotFound, Unavailable };

// What is kept: a password, or the refresh token of an OAuth 2.0 sign-in.
enum class Kind { Password, RefreshToken };

// Looks up the password for `user` at `server`. Unavailable means no keyring service answers in
// time (a bare X session, no D-Bus, a prompt left open); `problem` then says why.
Status read(const QString& server, const QString& user, QString& password, QString& problem,
            Kind kind = Kind::Password);

// Keeps the password; false with `problem` when the keyring refused it or did not answer.
bool write(const QString& server, const QString& user, const QString& password, QString& problem,
           Kind kind = Kind::Password);

// Keeps the password without waiting for the keyring; `failed` is called with the reason, on
// this thread, if it could not be kept.
void writeInBackground(const QString& server, const QString& user, const QString& password,
                       std::function<void(const QString&)> failed, Kind kind = Kind::Password);

// Forgets the password, if one is kept; false with `problem` when the keyring refused or did not
// answer.
bool forget(const QString& server, const QString& user, QString& problem,
            Kind kind = Kind::Password);
bool forget(const QString& server, const QString& user, Kind kind = Kind::Password);

// Calls `changed` on `receiver`'s thread, within moments, whenever another Sekora process (the
// set-up's サインイン, サインアウト, a password saved) changes what the keyring holds; every write
// and forget here tells the others so on the session bus. Ends with `receiver`.
void watchChanges(QObject* receiver, std::function<void()> changed);

// What the user knows the store as, for the sentence that says it cannot be used.
QString storeName();

// The key a password is kept under: the login name (percent-encoded, so that no character of it
// can change the key's shape) and the server's host, so that a password outlives a change of
// port or security. One kept under an earlier version's key (scheme, host and port) is moved
// under this one when it is first read. A refresh token's `server` is its signInPlace(), and
// its key has "oauth2 " before the login.
QString entryKey(const QString& server, const QString& user, Kind kind = Kind::Password);

} // namespace PasswordStore
