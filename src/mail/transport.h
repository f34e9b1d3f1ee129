#pragma once

#include "mail/config.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// What the logon dialog shows: the server and login, why it asks again (empty the first time),
// and whether the password can be kept in the keyring (with the reason when it cannot).
struct PasswordRequest {
    QString server;
    QString user;
    QString reason;
    bool canRemember = false;
    QString whyNotRemember;
};

struct PasswordAnswer {
    QString password;
    bool remember = false;
};

// Asks the user for a password; nothing means the user cancelled.
using PasswordPrompt = std::function<std::optional<PasswordAnswer>(const PasswordRequest&)>;

// The road a message travels. Implementations may block: the session runs them off the
// window's thread.
class Transport {
  public:
    virtual ~Transport() = default;

    // Proves the settings and credentials where the transport has any.
    // Can yield LoginFailure, NetworkFailure, AccessDenied, Failure.
    virtual qint32 signOn() = 0;

    // Why the last sign-on failed, as its failure line said: the server's reply or the system's
    // error.
    QString signOnProblem() const { return m_signOnProblem; }

    // Delivers one message to `recipients` (the envelope).
    // Can yield LoginFailure, NetworkFailure, AccessDenied, UnknownRecipient, TooManyRecipients,
    // TextTooLarge, DiskFull, InsufficientMemory, Failure.
    virtual qint32 send(const QString& from, const QStringList& recipients,
                        const QByteArray& message) = 0;

  protected:
    // Writes the sign-on's failure line and keeps its detail for signOnProblem().
    void reportSignOnFailure(const QString& operation, const QString& detail);

  private:
    QString m_signOnProblem;
};

// Builds the transport the configuration chooses; `secret` is the password or access token for
// smtp's login.
std::unique_ptr<Transport> makeTransport(const MailConfig& config, const QString& secret);

// One line on standard error for a failure the user's warning box cannot explain. Control
// characters in either part are written as \xNN escapes.
void reportMailFailure(const QString& operation, const QString& detail);

// Runs blocking mail work on a worker thread while the calling thread's event loop keeps
// running (painting, timers), and returns the work's result. Without an application object
// the work simply runs here.
qint32 runOffThread(const std::function<qint32()>& work);
