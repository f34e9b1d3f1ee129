#pragma once

#include <QString>
#include <functional>

// The system's store of secrets (on Linux the desktop keyring: Secret Service or KWallet), each
// secret under a key of the caller's. Each call waits for the store while the calling thread's
// event loop keeps running, and gives up after a few seconds: a store that does not answer, or
// waits for an unlock prompt nobody answers, never holds the program up.
namespace SecretStore {

enum class Status { Found, NotFound, Unavailable };

// Looks up the secret kept under `key`. Unavailable means no store answers in time; `problem`
// then says why.
Status read(const QString& key, QString& secret, QString& problem);

// Keeps `secret` under `key`; false with `problem` when the store refused or did not answer.
bool write(const QString& key, const QString& secret, QString& problem);

// Keeps `secret` without waiting for the store; `done` is called on this thread once it has
// answered, with an empty text when it kept it, else the reason.
void writeInBackground(const QString& key, const QString& secret,
                       std::function<void(const QString&)> done);

// Forgets the secret under `key`. Found: it was forgotten; NotFound: there was none; Unavailable,
// with `problem`, when the store refused or did not answer.
Status forget(const QString& key, QString& problem);

// What the user knows the store as, for the sentence that says it cannot be used.
QString name();

} // namespace SecretStore
