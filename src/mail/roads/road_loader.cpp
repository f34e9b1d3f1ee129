/*
 * Chooses the transport for a configuration: sendmail and maildir are built here, while graph and
 * smtp are made by the network module, which is loaded only when one of them is asked for. When
 * that module cannot be loaded, a MissingRoad is returned, so each sign-on and send reports the
 * loader's problem and yields Failure.
 */
#include "mail/mail_error.h"
#include "mail/report/report.h"
#include "mail/roads/local_transports.h"
#include "mail/roads/network_backend.h"
#include "mail/roads/transport.h"
#include "platform/modules.h"

namespace {

// A road whose module cannot be loaded: every sign-on and send says why.
class MissingRoad : public Transport {
  public:
    explicit MissingRoad(const QString& problem) : m_problem(problem) {}
    qint32 signOn(Deadline) override { return fail(QStringLiteral("sign-on")); }
    qint32 send(const QString&, const QStringList&, const QByteArray&, Deadline) override {
        return fail(QStringLiteral("send"));
    }

  private:
    qint32 fail(const QString& operation) {
        reportSignOnFailure(operation, m_problem, SignOnFault::Other);
        return MailError::Failure;
    }
    QString m_problem;
};

} // namespace

std::unique_ptr<Transport> makeTransport(const MailConfig& config, const QString& secret) {
    switch (config.transport) {
    case MailConfig::Transport::Sendmail:
        return std::make_unique<SendmailTransport>(config);
    case MailConfig::Transport::Maildir:
        return std::make_unique<MaildirTransport>(config);
    case MailConfig::Transport::Graph:
    case MailConfig::Transport::Smtp:
        break;
    }
    QString problem;
    const NetworkRoadsBackend* module = moduleBackend<NetworkRoadsBackend>(
        SEKORA_MAIL_MODULE_FROM_BINDIR, SEKORA_MAIL_MODULE_FILE, "sekora_mail_backend", problem);
    if (!module)
        return std::make_unique<MissingRoad>(problem);
    // Passing failuresSilenced() lets the module silence its own failure lines too; the unique_ptr
    // takes ownership of the raw pointer make returns.
    return std::unique_ptr<Transport>(module->make(config, secret, failuresSilenced()));
}
