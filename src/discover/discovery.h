#pragma once

#include "mail/config/config.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

// Where the settings of an outgoing server were found, in the order they are looked for: the
// first that answers wins.
enum class FoundBy {
    Administrator, // an autoconfig file in sekora/isp/ of a system config folder (/etc/xdg)
    Autoconfig,    // the domain's own autoconfig file, over HTTPS
    Srv,           // the domain's SRV records for submission (RFC 8314, RFC 6186)
    Mx,            // the domain's mail exchanger belongs to a hosted service
    Guess,         // a usual name and port that greeted, spoke EHLO and showed a valid certificate
};

// The outgoing server found for an address: what the set-up fills in.
struct FoundServer {
    FoundBy source = FoundBy::Guess;
    QString where; // what answered: the file, the URL, the record or the name tried
    QString host;
    int port = 0;
    bool implicitTls = false; // TLS from the first byte (smtps), else STARTTLS
    MailConfig::Auth auth = MailConfig::Auth::Password;
    MailConfig::Provider provider = MailConfig::Provider::Custom; // for auth=oauth2
    QString authorizeUrl, tokenUrl, scope; // a custom provider's, where the file names them
    QString user;
    QString warning; // in plain Japanese, for a server outside the address's domain
};

// The name of a source as the set-up shows it.
QString sourceName(const FoundServer& found);

// The domain of `address` in the form DNS and file names use (lower case, IDNA), or nothing when
// the address has no domain a look-up can use.
QString lookupDomain(const QString& address);

// The outgoing SMTP server that an autoconfig file (clientConfig version 1.1, as mail clients
// share them) names for `address`: the first one over TLS or STARTTLS. Nothing, with the reason
// in `problem`, when the file is malformed or names none that can be used.
std::optional<FoundServer> readAutoconfig(const QByteArray& xml, const QString& address,
                                          QString& problem);

// The hosted mail service an MX host belongs to (Microsoft 365, Google Workspace), if any.
std::optional<MailConfig::Provider> hostedService(const QString& mxHost);

// One step the look-up took, for an administrator: what it asked, and what came of it.
struct DiscoveryStep {
    QString asked;
    QString outcome;
};

// Looks for the outgoing server of an address's domain, off the window's thread: every step
// bounded, the whole within kWholeBound, cancellable. Steps run side by side; the answer of an
// earlier source waits for nothing later. Nothing is sent to a server found: a guessed server is
// only greeted, never given a login.
class Discovery : public QObject {
    Q_OBJECT
  public:
    enum class Outcome { Found, NothingFound, Cancelled };
    static constexpr std::chrono::seconds kWholeBound{14};

    explicit Discovery(QObject* parent = nullptr);
    ~Discovery() override;

    // Starts looking for `address`'s server; false when the address has no domain to look up.
    // A look-up still running is abandoned first, without a finished() of its own.
    bool start(const QString& address);
    // Ends the look-up; finished() says Cancelled.
    void cancel();
    bool isRunning() const;
    // Every step so far, in the order of the sources.
    QList<DiscoveryStep> steps() const;

  signals:
    // What is being waited for, in plain Japanese.
    void trying(const QString& what);
    void finished(Discovery::Outcome outcome, const FoundServer& found);

  private:
    struct Step;
    void begin(Step& step);
    void settle();
    void finish(Outcome outcome, const FoundServer& found);
    // Ends the look-up's work; what each running step came to is `why`.
    void stop(const QString& why);

    std::vector<std::unique_ptr<Step>> m_steps;
    QTimer* m_wholeBound = nullptr; // the timer of the whole look-up, while it runs
    int m_generation = 0;           // which look-up a step's late answer belongs to
    bool m_guessing = false;
};
