#pragma once

#include "mail/transport.h"

// SMTP through libcurl: STARTTLS required (or implicit TLS with smtps://) unless the
// configuration says tls=none, certificates verified, every wait bounded by the timeout.
class SmtpTransport : public Transport {
  public:
    SmtpTransport(const MailConfig& config, const QString& password);

    // Connects, says EHLO, starts TLS and logs in, then quits. With a user configured, only an
    // accepted AUTH (235) counts: a server that offers no AUTH is a LoginFailure.
    qint32 signOn() override;
    qint32 send(const QString& from, const QStringList& recipients,
                const QByteArray& message) override;

  private:
    MailConfig m_config;
    QString m_password;
};
