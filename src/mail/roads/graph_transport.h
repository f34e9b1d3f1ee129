#pragma once

#include "mail/roads/transport.h"

// Microsoft Graph's sendMail, for Microsoft 365 tenants that keep SMTP AUTH switched off: the
// very message the smtp transport would send, base64-encoded as text/plain, posted with the
// signed-in account's access token over HTTPS (through the office's proxy where it has one).
// Exchange files a copy in the account's Sent Items.
//
// How Graph's answers map to error numbers:
//   2xx (202 sent, 200 GET /me), whatever       Success: Graph took the request
//   its body or the connection after it
//   401                                        LoginFailure (the session renews the token once
//                                              and tries again)
//   403 (ErrorAccessDenied, ErrorSendAsDenied) AccessDenied
//   400 ErrorInvalidRecipients                 UnknownRecipient
//   413, ErrorMessageSizeExceeded              TextTooLarge
//   404 (MailboxNotEnabledForRESTAPI, …)       LoginFailure: the account has no mailbox
//   429, 503, 504                              waited out once (Retry-After) where that fits in the
//                                              time left, else NetworkFailure
//   other 5xx; connection, DNS, TLS, proxy     NetworkFailure (a proxy refusing its own login:
//                                              ProxyRefused, the administrator's to mend)
//   anything else                              Failure
// Every failure writes one line with the status, Graph's error code and message, and the
// request-id and client-request-id that Microsoft's support asks for; never the token.
class GraphTransport : public Transport {
  public:
    GraphTransport(const MailConfig& config, const QString& token);

    // Proves the token: GET {url}/me. Can yield LoginFailure, NetworkFailure, AccessDenied,
    // InsufficientMemory, Failure.
    qint32 signOn(Deadline end) override;
    // POST {url}/me/sendMail, or {url}/users/{from}/sendMail for a mailbox the account sends
    // for. The envelope's recipients are the message's own To header. Can yield LoginFailure,
    // NetworkFailure, AccessDenied, UnknownRecipient, TextTooLarge, InsufficientMemory, Failure.
    qint32 send(const QString& from, const QStringList& recipients, const QByteArray& message,
                Deadline end) override;
    void setSecret(const QString& token) override { m_token = token; }

  private:
    struct Answer;
    // One request, and once more after the wait a 429, 503 or 504 asks for where it fits.
    Answer exchange(const char* method, const QString& path, const QByteArray& body, Deadline end);
    qint32 failure(const QString& operation, const Answer& answer);

    MailConfig m_config;
    QString m_token;
};

// How long a Retry-After header asks to wait, as RFC 9110 reads it: whole seconds, or an HTTP
// date (now, for one past); nothing for anything else, which is not waited for.
std::optional<std::chrono::seconds> retryAfter(const QByteArray& value);

// What Graph's status and error code mean, as the table above says (without the retry).
qint32 graphErrorNumber(long status, const QString& code);
