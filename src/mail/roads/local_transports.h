#pragma once

#include "mail/roads/transport.h"

// The workstation's own mail system through its sendmail interface: no shell, the recipients
// after "--", the message on standard input. Sign-on only checks that the program exists.
class SendmailTransport : public Transport {
  public:
    explicit SendmailTransport(const MailConfig& config) : m_config(config) {}
    qint32 signOn(Deadline end) override;
    qint32 send(const QString& from, const QStringList& recipients, const QByteArray& message,
                Deadline end) override;

  private:
    MailConfig m_config;
};

// Delivery into a Maildir folder: written under tmp/, flushed to disk, renamed into new/.
// Sign-on creates the folder's tmp, new and cur where they are missing.
class MaildirTransport : public Transport {
  public:
    explicit MaildirTransport(const MailConfig& config) : m_config(config) {}
    qint32 signOn(Deadline end) override;
    qint32 send(const QString& from, const QStringList& recipients, const QByteArray& message,
                Deadline end) override;

  private:
    MailConfig m_config;
};
