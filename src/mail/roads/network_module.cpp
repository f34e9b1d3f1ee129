/*
 * Exports, under a C name the loader looks up, one static table holding the version and a function
 * that builds the smtp or graph transport.
 */
#include "mail/report/report.h"
#include "mail/roads/graph_transport.h"
#include "mail/roads/network_backend.h"
#include "mail/roads/smtp_transport.h"

namespace {

Transport* make(const MailConfig& config, const QString& secret, bool silent) {
    if (silent)
        silenceMailFailures();
    // Any transport other than Graph gets SMTP.
    if (config.transport == MailConfig::Transport::Graph)
        return new GraphTransport(config, secret);
    return new SmtpTransport(config, secret);
}

} // namespace

extern "C" Q_DECL_EXPORT const NetworkRoadsBackend* sekora_mail_backend() {
    static const NetworkRoadsBackend backend{NetworkRoadsBackend::kVersion, make};
    return &backend;
}
