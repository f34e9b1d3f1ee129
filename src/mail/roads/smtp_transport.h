#pragma once

#include "mail/roads/transport.h"
#include "platform/host.h"

// SMTP through libcurl: STARTTLS required (or implicit TLS with smtps://) unless the
// configuration says tls=none, certificates verified. Each exchange, the QUIT that ends it
// included, is over within the configured timeout.
class SmtpTransport : public Transport {
  public:
    SmtpTransport(const MailConfig& config, const QString& password);

    // Finds the name to greet the server with, then connects, says EHLO, starts TLS, logs in and
    // says QUIT. With a user configured, only an accepted AUTH (235) counts: a server that offers
    // no AUTH is a LoginFailure. With a trial recipient, the sender and the recipient are tried
    // too (see proveEnvelope).
    // Can yield LoginFailure, NetworkFailure, AccessDenied, UnknownRecipient, InsufficientMemory,
    // Failure.
    qint32 signOn(Deadline end) override;
    // Can yield LoginFailure, NetworkFailure, AccessDenied, UnknownRecipient, TooManyRecipients,
    // TextTooLarge, InsufficientMemory, Failure.
    qint32 send(const QString& from, const QStringList& recipients, const QByteArray& message,
                Deadline end) override;
    void setSecret(const QString& secret) override { m_password = secret; }
    void setTrialRecipient(const QString& recipient) override { m_trialRecipient = recipient; }

  private:
    MailConfig m_config;
    QString m_password;
    // What sign-on found: the EHLO name, and the address family its address literal belongs to
    // (0 when any will do), so that the connection leaves from the address the name gives.
    QString m_ehloName;
    AddressFamily m_family = AddressFamily::Any;
    QString m_trialRecipient;
};
