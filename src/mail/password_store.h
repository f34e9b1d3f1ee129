#pragma once

#include <QString>

// Passwords the user asked to keep, in the desktop keyring (Secret Service or KWallet, through
// QtKeychain), each under the server and the login name. Each call waits for the keyring while
// the calling thread's event loop keeps running.
namespace PasswordStore {

enum class Status { Found, NotFound, Unavailable };

// Looks up the password for `user` at `server`. Unavailable means no keyring service answers
// (a bare X session, no D-Bus); `problem` then says why.
Status read(const QString& server, const QString& user, QString& password, QString& problem);

// Keeps the password; false with `problem` when the keyring refused it.
bool write(const QString& server, const QString& user, const QString& password, QString& problem);

// Forgets the password, if one is kept.
void forget(const QString& server, const QString& user);

} // namespace PasswordStore
