#pragma once

#include "mail/config.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// Asks the user for the password of `user` at `server`; nothing means the user cancelled.
using PasswordPrompt =
    std::function<std::optional<QString>(const QString& server, const QString& user)>;

// The road a message travels. Implementations may block: the session runs them off the
// window's thread.
class Transport {
  public:
    virtual ~Transport() = default;

    // Proves the settings and credentials where the transport has any.
    // Can yield LoginFailure, NetworkFailure, AccessDenied, Failure.
    virtual qint32 signOn() = 0;

    // Delivers one message to `recipients` (the envelope).
    // Can yield LoginFailure, NetworkFailure, AccessDenied, UnknownRecipient, TooManyRecipients,
    // TextTooLarge, DiskFull, InsufficientMemory, Failure.
    virtual qint32 send(const QString& from, const QStringList& recipients,
                        const QByteArray& message) = 0;
};

// Builds the transport the configuration chooses. The prompt is asked at most once, before
// the transport exists, and only by smtp with a user and no password command; a cancel yields
// UserAbort, a failing password command LoginFailure.
qint32 makeTransport(const MailConfig& config, const PasswordPrompt& prompt,
                     std::unique_ptr<Transport>& transport);

// One line on standard error for a failure the user's warning box cannot explain. Control
// characters in either part are written as \xNN escapes.
void reportMailFailure(const QString& operation, const QString& detail);

// Runs blocking mail work on a worker thread while the calling thread's event loop keeps
// running (painting, timers), and returns the work's result. Without an application object
// the work simply runs here.
qint32 runOffThread(const std::function<qint32()>& work);
