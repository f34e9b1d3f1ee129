#pragma once

#include "mail/config/config.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// When a sign-on or a send must be over, all of it: finding the EHLO name, a password command or
// a token refresh, the exchange. (Deadline comes with the OAuth 2.0 types.)

// The end of a sign-on or send that starts now and may take `config`'s timeout.
Deadline deadlineFor(const MailConfig& config);

// The kind of fault a sign-on met, for the set-up to explain in plain words.
enum class SignOnFault {
    None,
    Settings,      // the configuration cannot be used as written
    Helper,        // the password command, sendmail or the Maildir folder
    LoginRefused,  // the server refused the login name or password
    SenderRefused, // the server refused the sender for this login
    Unreachable,   // no connection: the name does not resolve, nothing listens
    Certificate,   // the server's certificate is not trusted for its name
    PortMismatch,  // the server never greeted, or spoke plain text to TLS: port and security
    TimedOut,      // no end within the timeout
    NotPermitted,  // the account may not do this: a permission its administrator grants
    ProxyRefused,  // the office's proxy refused its own login: the administrator's to mend
    Refused,       // the server refused something else; its reply says what
    Other,
};

// The road a message travels. Implementations may block: the session runs them off the
// window's thread.
class Transport {
  public:
    virtual ~Transport() = default;

    // Proves the settings and credentials where the transport has any, by `end`.
    // Can yield LoginFailure, NetworkFailure, AccessDenied, Failure.
    virtual qint32 signOn(Deadline end) = 0;

    // Why the last sign-on or send failed, as its failure line said: the server's reply or the
    // system's error, and the kind of fault (LoginRefused: the session's secret is refused).
    QString signOnProblem() const { return m_signOnProblem; }
    SignOnFault signOnFault() const { return m_signOnFault; }

    // Delivers one message to `recipients` (the envelope), by `end`.
    // Can yield LoginFailure, NetworkFailure, AccessDenied, UnknownRecipient, TooManyRecipients,
    // TextTooLarge, DiskFull, InsufficientMemory, Failure.
    virtual qint32 send(const QString& from, const QStringList& recipients,
                        const QByteArray& message, Deadline end) = 0;

    // A fresh password or access token for the sends to come; transports without a login have
    // no use for one.
    virtual void setSecret(const QString&) {}
    // Has signOn() also try the sender and `recipient` in an envelope it then drops, as the
    // set-up's connection test does; transports without a server have nothing to try.
    virtual void setTrialRecipient(const QString&) {}

    // Writes the failure line of a refused login that nothing more could mend: the session
    // tries a fresh secret first, and a refusal it recovered from is no failure to report.
    void reportRefusal() const;

  protected:
    // Writes the failure line of a sign-on or send and keeps its detail for signOnProblem(); a
    // refused login's line waits for reportRefusal().
    void reportSignOnFailure(const QString& operation, const QString& detail,
                             SignOnFault fault = SignOnFault::Helper);

  private:
    QString m_signOnOperation;
    QString m_signOnProblem;
    SignOnFault m_signOnFault = SignOnFault::None;
};

// How a failure's detail introduces the server's own reply ("...; server replied to AUTH: 535
// 5.7.8 ..."), and that reply alone, for a clerk to show the administrator: the whole detail
// where it has no such part (Graph's, which is its answer).
inline constexpr char kServerReplied[] = "server replied to ";
QString serverReply(const QString& detail);

// Builds the transport the configuration chooses; `secret` is the password or access token for
// smtp's login, or graph's access token.
std::unique_ptr<Transport> makeTransport(const MailConfig& config, const QString& secret);

// Runs blocking mail work on a worker thread while the calling thread's event loop keeps
// running (painting, timers), and returns the work's result. Without an application object
// the work simply runs here.
qint32 runOffThread(const std::function<qint32()>& work);
