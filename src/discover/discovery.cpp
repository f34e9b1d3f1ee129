#include "discover/discovery.h"

#include "discover/lookup_backend.h"
#include "mail/roads/transport.h"
#include "platform/durable_file.h"
#include "platform/modules.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

using namespace std::chrono_literals;

// Answers larger than this are no autoconfig file: a misdirected page, or an attack on memory.
constexpr qint64 kMaxAutoconfigBytes = 100 * 1024;
constexpr std::chrono::milliseconds kFetchBound = 4s;
constexpr std::chrono::milliseconds kDnsBound = 4s;
// A guessed server's greeting, EHLO and TLS handshake; a server that needs longer is better typed
// in by hand.
constexpr std::chrono::seconds kProbeBound = 4s;

const DiscoveryBackend* backend(QString& problem) {
    return moduleBackend<DiscoveryBackend>(SEKORA_DISCOVER_MODULE_FROM_BINDIR,
                                           SEKORA_DISCOVER_MODULE_FILE, "sekora_discovery_backend",
                                           problem);
}

bool hasControl(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
    });
}

// A server found outside the address's domain may be an attacker's, put in by a forged answer:
// the user confirms it before anything is sent.
QString outsideWarning(const QString& host, const QString& domain) {
    return u"サーバー %1 は %2 の外にあります。メールの管理者が案内したサーバーか確かめてから、"
           "接続テストか OK を押してください。"_qs.arg(host, domain);
}

bool isDomainName(const QString& name) {
    return !name.startsWith(u'[') && isEhloName(name);
}

// A host name as DNS gives it back: lower case, without the root's dot.
QString plainHost(QString host) {
    if (host.endsWith(u'.'))
        host.chop(1);
    return host.toLower();
}

bool isWithin(const QString& host, const QString& domain) {
    return host == domain || host.endsWith(u'.' + domain);
}

// The administrator's autoconfig file for `domain`, in the first system config folder that has
// one; the user's own folder is not asked, as the file speaks for the whole machine.
QString administratorFile(const QString& domain) {
    const QStringList paths = configFilePaths().mid(1);
    for (const QString& path : paths) {
        const QString file = QFileInfo(path).path() + u"/isp/"_qs + domain + u".xml"_qs;
        if (QFileInfo::exists(file))
            return file;
    }
    return QString();
}

std::optional<FoundServer> readAdministratorFile(const QString& file, const QString& address,
                                                 QString& problem) {
    QByteArray xml;
    if (!readRegularFile(file, kMaxAutoconfigBytes, xml, problem))
        return std::nullopt;
    return readAutoconfig(xml, address, problem);
}

// Runs blocking probes side by side; the pool outlives every look-up, so that closing the set-up
// never waits for a guessed server to answer. Only the program's end waits, at most a probe's
// bound, for a probe still running: while the application object goes, before any static that a
// probe uses (the SMTP layer's) is destroyed.
QThreadPool& probePool() {
    static QThreadPool pool;
    static const bool drainedAtEnd = [] {
        pool.setMaxThreadCount(6); // every guess at once
        qAddPostRoutine([] { pool.waitForDone(); });
        return true;
    }();
    Q_UNUSED(drainedAtEnd);
    return pool;
}

// The provider whose mail service `host` is, as the sign-in presets name them.
std::optional<MailConfig::Provider> providerServing(const QString& host) {
    for (const auto provider : {MailConfig::Provider::Microsoft, MailConfig::Provider::Google}) {
        if (QUrl(MailConfig::providerUrl(provider)).host() == host)
            return provider;
    }
    return std::nullopt;
}

using Done = std::function<void(std::optional<FoundServer>, QString)>;
using Run = std::function<QObject*(const Done&)>;

// Starts `work` with the module, or tells `done` why there is none.
template <typename Work> QObject* withModule(const Done& done, Work work) {
    QString problem;
    const DiscoveryBackend* module = backend(problem);
    if (!module) {
        done(std::nullopt, problem);
        return nullptr;
    }
    return work(*module);
}

Run readAdministrator(const QString& file, const QString& address) {
    return [file, address](const Done& done) -> QObject* {
        QString problem = u"no such file in the system config folders"_qs;
        std::optional<FoundServer> found;
        if (!file.isEmpty())
            found = readAdministratorFile(file, address, problem);
        if (found) {
            found->source = FoundBy::Administrator;
            found->where = file;
        }
        done(found, problem);
        return nullptr;
    };
}

// Through `proxy`; an office's proxy that cannot be used (`unusable`) fails the step rather than
// going around it.
Run fetchAutoconfig(const QUrl& url, const QString& address, const QUrl& proxy,
                    const QString& unusable) {
    return [url, address, proxy, unusable](const Done& done) -> QObject* {
        if (!unusable.isEmpty()) {
            done(std::nullopt, unusable);
            return nullptr;
        }
        return withModule(done, [&](const DiscoveryBackend& module) {
            return module.fetch(
                url, kMaxAutoconfigBytes, proxy,
                [url, address, done](const QByteArray& body, QString error, const QUrl& answered) {
                    std::optional<FoundServer> found;
                    if (error.isEmpty())
                        found = readAutoconfig(body, address, error);
                    if (found) {
                        found->source = FoundBy::Autoconfig;
                        found->where = url.toString();
                        // Sent on to another site, the answer is that site's word, no longer the
                        // domain's: a server outside the domain is confirmed, as an SRV target's.
                        const QString domain = lookupDomain(address);
                        if (answered.host() != url.host() && !isWithin(found->host, domain) &&
                            found->warning.isEmpty())
                            found->warning = outsideWarning(found->host, domain);
                    }
                    done(found, error);
                });
        });
    };
}

Run lookUpSrv(const QString& name, bool implicitTls, const QString& domain,
              const QString& address) {
    return [=](const Done& done) {
        return withModule(done, [&](const DiscoveryBackend& module) {
            return module.lookUp(DiscoveryBackend::Record::Srv, name,
                                 [=](const QList<DnsAnswer>& answers, const QString& error) {
                                     // A target of "." says the service is decidedly not offered
                                     // (RFC 2782).
                                     const QString host = answers.isEmpty()
                                                              ? QString()
                                                              : plainHost(answers.first().host);
                                     if (!error.isEmpty() || host.isEmpty() ||
                                         !isDomainName(host) || answers.first().port == 0)
                                         return done(std::nullopt, error.isEmpty()
                                                                       ? u"no submission service"_qs
                                                                       : error);
                                     FoundServer found;
                                     found.source = FoundBy::Srv;
                                     found.where = name;
                                     found.host = host;
                                     found.port = answers.first().port;
                                     found.implicitTls = implicitTls;
                                     found.user = address;
                                     // RFC 6186: outside the domain, the target may be a forged
                                     // answer's.
                                     if (!isWithin(host, domain))
                                         found.warning = outsideWarning(host, domain);
                                     done(found, QString());
                                 });
        });
    };
}

// The server an smtp:// or smtps:// URL names, logged in to as `user`.
FoundServer serverAt(FoundBy source, const QString& where, const QUrl& url, const QString& user) {
    FoundServer found;
    found.source = source;
    found.where = where;
    found.host = url.host();
    found.port = url.port();
    found.implicitTls = url.scheme() == u"smtps";
    found.user = user;
    return found;
}

// The server of the first mail exchanger whose domain has an administrator's file, or that
// belongs to a hosted service.
std::optional<FoundServer> serverOfExchangers(const QList<DnsAnswer>& answers,
                                              const QString& address) {
    for (const DnsAnswer& answer : answers) {
        const QString mx = plainHost(answer.host);
        // The name becomes part of a file name: only a host name will do.
        if (!isDomainName(mx))
            continue;
        for (QStringList labels = mx.split(u'.'); labels.size() >= 2; labels.removeFirst()) {
            const QString file = administratorFile(labels.join(u'.'));
            QString why;
            std::optional<FoundServer> found =
                file.isEmpty() ? std::nullopt : readAdministratorFile(file, address, why);
            if (found) {
                found->source = FoundBy::Mx;
                found->where = u"MX %1: %2"_qs.arg(mx, file);
                return found;
            }
        }
        if (const auto provider = hostedService(mx)) {
            FoundServer found = serverAt(FoundBy::Mx, u"MX "_qs + mx,
                                         QUrl(MailConfig::providerUrl(*provider)), address);
            found.auth = MailConfig::Auth::OAuth2;
            found.provider = *provider;
            return found;
        }
    }
    return std::nullopt;
}

Run lookUpMx(const QString& domain, const QString& address) {
    return [=](const Done& done) {
        return withModule(done, [&](const DiscoveryBackend& module) {
            return module.lookUp(DiscoveryBackend::Record::Mx, domain,
                                 [=](const QList<DnsAnswer>& answers, const QString& error) {
                                     if (const auto found = serverOfExchangers(answers, address))
                                         return done(found, QString());
                                     QStringList hosts;
                                     for (const DnsAnswer& answer : answers)
                                         hosts += plainHost(answer.host);
                                     done(std::nullopt, !error.isEmpty() ? error
                                                        : hosts.isEmpty()
                                                            ? u"no MX records"_qs
                                                            : u"no hosted service known for "_qs +
                                                                  hosts.join(u", "));
                                 });
        });
    };
}

// Greets the server at `url` with TLS and EHLO and no login, on a thread of probePool(); its
// answer comes back to this thread, unless the object returned was deleted first.
Run probe(const QString& url, const QString& address) {
    return [url, address](const Done& done) {
        MailConfig config;
        config.transport = MailConfig::Transport::Smtp;
        config.url = url;
        config.auth = MailConfig::Auth::None;
        config.tlsRequired = true;
        config.timeoutSeconds = int(kProbeBound.count());
        auto* inbox = new QObject;
        probePool().start([config, address, done, alive = QPointer<QObject>(inbox)] {
            const auto transport = makeTransport(config, QString());
            const bool greeted =
                transport->signOn(std::chrono::steady_clock::now() + kProbeBound) == 0;
            const QString problem = transport->signOnProblem();
            // At the program's end the answer has nobody to go to.
            QCoreApplication* app = QCoreApplication::instance();
            if (!app)
                return;
            QMetaObject::invokeMethod(app, [=] {
                if (!alive)
                    return;
                if (!greeted)
                    return done(std::nullopt, problem);
                done(serverAt(FoundBy::Guess, config.url, QUrl(config.url), address), QString());
            });
        });
        return inbox;
    };
}

} // namespace

QString sourceName(const FoundServer& found) {
    switch (found.source) {
    case FoundBy::Administrator:
        return u"管理者の設定"_qs;
    case FoundBy::Autoconfig:
        return u"ドメインの設定 (autoconfig)"_qs;
    case FoundBy::Srv:
        return u"DNS (SRV)"_qs;
    case FoundBy::Mx:
        if (found.auth == MailConfig::Auth::OAuth2 &&
            found.provider == MailConfig::Provider::Microsoft)
            return u"Microsoft 365 (MX)"_qs;
        if (found.auth == MailConfig::Auth::OAuth2 &&
            found.provider == MailConfig::Provider::Google)
            return u"Google Workspace (MX)"_qs;
        return u"管理者の設定 (MX)"_qs;
    case FoundBy::Guess:
        break;
    }
    return u"推測"_qs;
}

QString lookupDomain(const QString& address) {
    const qsizetype at = address.lastIndexOf(u'@');
    if (at <= 0)
        return QString();
    const QString domain = plainHost(QUrl::toAce(address.mid(at + 1).trimmed()));
    return isDomainName(domain) ? domain : QString();
}

std::optional<FoundServer> readAutoconfig(const QByteArray& xml, const QString& address,
                                          QString& problem) {
    const QString domain = lookupDomain(address);
    const auto fill = [&](QString text) {
        return text.replace(u"%EMAILADDRESS%"_qs, address)
            .replace(u"%EMAILLOCALPART%"_qs, address.section(u'@', 0, -2))
            .replace(u"%EMAILDOMAIN%"_qs, domain)
            .trimmed();
    };
    struct Server {
        QString host, port, socket, user;
        QStringList auth;
    };
    std::optional<FoundServer> chosen;
    Server server;
    QString authorizeUrl, tokenUrl, scope;
    bool inOutgoing = false, inOAuth = false;
    QStringList skipped;
    QXmlStreamReader reader(xml);
    if (reader.readNextStartElement() && reader.name() != u"clientConfig")
        reader.raiseError(QStringLiteral("the root element is not clientConfig"));
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        const QString name = reader.name().toString();
        if (reader.isStartElement()) {
            if (name == u"outgoingServer" && reader.attributes().value(u"type"_qs) == u"smtp") {
                inOutgoing = true;
                server = {};
            } else if (name == u"oAuth2") {
                inOAuth = true;
            } else if (inOutgoing || inOAuth) {
                const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
                if (inOAuth) {
                    if (name == u"authURL")
                        authorizeUrl = text;
                    else if (name == u"tokenURL")
                        tokenUrl = text;
                    else if (name == u"scope")
                        scope = text;
                } else if (name == u"hostname")
                    server.host = text;
                else if (name == u"port")
                    server.port = text;
                else if (name == u"socketType")
                    server.socket = text;
                else if (name == u"username")
                    server.user = text;
                else if (name == u"authentication")
                    server.auth += text.trimmed();
            }
        } else if (reader.isEndElement() && name == u"oAuth2") {
            inOAuth = false;
        } else if (reader.isEndElement() && name == u"outgoingServer" && inOutgoing) {
            inOutgoing = false;
            if (chosen)
                continue;
            FoundServer found;
            found.host = plainHost(fill(server.host));
            bool number = false;
            found.port = server.port.toInt(&number);
            found.implicitTls = server.socket == u"SSL";
            found.user = fill(server.user);
            // The first way to log in that Sekora knows, in the file's order of preference.
            std::optional<MailConfig::Auth> auth =
                server.auth.isEmpty() ? std::optional(MailConfig::Auth::Password) : std::nullopt;
            for (const QString& way : std::as_const(server.auth)) {
                if (way == u"OAuth2")
                    auth = MailConfig::Auth::OAuth2;
                else if (way == u"password-cleartext" || way == u"plain" ||
                         way == u"password-encrypted" || way == u"secure")
                    auth = MailConfig::Auth::Password;
                else if (way == u"none" || way == u"client-IP-address")
                    auth = MailConfig::Auth::None;
                if (auth)
                    break;
            }
            if (!isDomainName(found.host))
                skipped += QStringLiteral("'%1' is no host name").arg(found.host);
            else if (!number || found.port < 1 || found.port > 65535)
                skipped += QStringLiteral("%1: '%2' is no port").arg(found.host, server.port);
            else if (server.socket != u"SSL" && server.socket != u"STARTTLS")
                skipped += QStringLiteral("%1:%2 is not encrypted (socketType %3)")
                               .arg(found.host, server.port, server.socket);
            else if (hasControl(found.user))
                skipped += QStringLiteral("%1:%2 names a login with control characters")
                               .arg(found.host, server.port);
            else if (!auth)
                skipped += QStringLiteral("%1:%2 takes no login Sekora knows (%3)")
                               .arg(found.host, server.port, server.auth.join(u", "));
            else {
                found.auth = *auth;
                chosen = found;
            }
        }
    }
    if (reader.hasError()) {
        problem = QStringLiteral("not an autoconfig file: %1 (line %2)")
                      .arg(reader.errorString())
                      .arg(reader.lineNumber());
        return std::nullopt;
    }
    if (!chosen) {
        skipped.prepend(u"no outgoing SMTP server Sekora can use"_qs);
        problem = skipped.join(u"; ");
        return std::nullopt;
    }
    if (chosen->user.isEmpty())
        chosen->user = address;
    if (chosen->auth == MailConfig::Auth::OAuth2) {
        chosen->provider = providerServing(chosen->host).value_or(MailConfig::Provider::Custom);
        // Where a sign-in sends the user's password and where tokens come from: only over https,
        // and only as one plain URL, whatever the file says.
        const auto https = [](const QString& text) {
            const QUrl url(text.trimmed(), QUrl::StrictMode);
            return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() &&
                   !hasControl(text.trimmed());
        };
        if (https(authorizeUrl) && https(tokenUrl) && !hasControl(scope.trimmed())) {
            chosen->authorizeUrl = authorizeUrl.trimmed();
            chosen->tokenUrl = tokenUrl.trimmed();
            chosen->scope = scope.trimmed();
        } else if (!authorizeUrl.isEmpty() || !tokenUrl.isEmpty() || !scope.isEmpty()) {
            chosen->warning = QStringLiteral("ドメインの設定にあるサインインの接続先は安全でない"
                                             "ため、使いませんでした。メールの管理者に確かめて"
                                             "ください。");
        }
    }
    return chosen;
}

std::optional<MailConfig::Provider> hostedService(const QString& mxHost) {
    struct Hosted {
        QStringView host; // the host itself, or with a leading dot any host under it
        MailConfig::Provider provider;
    };
    static constexpr Hosted kHosted[] = {
        {u".mail.protection.outlook.com", MailConfig::Provider::Microsoft},
        {u"aspmx.l.google.com", MailConfig::Provider::Google},
        {u".googlemail.com", MailConfig::Provider::Google},
        {u".google.com", MailConfig::Provider::Google},
    };
    const QString host = plainHost(mxHost);
    for (const Hosted& hosted : kHosted) {
        if (hosted.host.startsWith(u'.') ? host.endsWith(hosted.host) : host == hosted.host)
            return hosted.provider;
    }
    return std::nullopt;
}

// One source asked: its work, while it runs, and what came of it.
struct Discovery::Step {
    enum class State { Waiting, Running, Nothing, Found };
    QString asked;  // what is asked, as an administrator reads it
    QString trying; // what is being done, as a sentence in plain Japanese
    std::chrono::milliseconds bound;
    // Starts the work; `done` is called with the server found or the reason there is none. The
    // object returned, deleted, abandons the work.
    Run run;
    State state = State::Waiting;
    QString outcome;
    FoundServer found;
    QPointer<QObject> work;
    bool guess = false;
};

Discovery::Discovery(QObject* parent) : QObject(parent) {}

Discovery::~Discovery() {
    for (const auto& step : m_steps)
        delete step->work.data();
}

bool Discovery::isRunning() const {
    return m_wholeBound != nullptr;
}

QList<DiscoveryStep> Discovery::steps() const {
    QList<DiscoveryStep> steps;
    for (const auto& step : m_steps) {
        if (step->state != Step::State::Waiting)
            steps += {step->asked, step->outcome};
    }
    return steps;
}

bool Discovery::start(const QString& typed) {
    if (isRunning())
        stop(u"replaced by a look-up for another address"_qs);
    const QString address = typed.trimmed();
    const QString domain = lookupDomain(address);
    if (domain.isEmpty())
        return false;
    for (const auto& step : m_steps)
        delete step->work.data();
    m_steps.clear();
    m_guessing = false;
    const auto add = [this](const QString& asked, const QString& trying,
                            std::chrono::milliseconds bound, Run run, bool guess = false) {
        auto step = std::make_unique<Step>();
        step->asked = asked;
        step->trying = trying;
        step->bound = bound;
        step->run = std::move(run);
        step->guess = guess;
        m_steps.push_back(std::move(step));
    };
    const QString file = administratorFile(domain);
    // The office's proxy, as the program's own requests take it.
    const QString proxyKey = ConfigFiles(IniFile::Mode::Lenient).value("mail", "proxy").text;
    add(file.isEmpty() ? u"sekora/isp/%1.xml"_qs.arg(domain) : file,
        u"メールの管理者が用意した設定を調べています…"_qs, 0ms, readAdministrator(file, address));
    QUrl autoconfig(u"https://autoconfig.%1/mail/config-v1.1.xml"_qs.arg(domain));
    autoconfig.setQuery(u"emailaddress="_qs +
                        QString::fromLatin1(QUrl::toPercentEncoding(address)));
    const QUrl wellKnown(u"https://%1/.well-known/autoconfig/mail/config-v1.1.xml"_qs.arg(domain));
    for (const QUrl& url : {autoconfig, wellKnown}) {
        QString unusable;
        const QUrl proxy = httpsProxyFor(proxyKey, url.host(), unusable);
        add(url.toString(), u"%1 が公開している設定を調べています…"_qs.arg(domain), kFetchBound,
            fetchAutoconfig(url, address, proxy, unusable));
    }
    // Submission with TLS from the first byte is preferred over STARTTLS (RFC 8314).
    for (const bool implicitTls : {true, false}) {
        const QString name =
            (implicitTls ? u"_submissions._tcp."_qs : u"_submission._tcp."_qs) + domain;
        add(u"SRV "_qs + name, u"%1 のメール送信サーバーの登録を調べています…"_qs.arg(domain),
            kDnsBound, lookUpSrv(name, implicitTls, domain, address));
    }
    add(u"MX "_qs + domain, u"%1 のメールを受け取るサーバーを調べています…"_qs.arg(domain),
        kDnsBound, lookUpMx(domain, address));
    for (const QString& host : {u"smtp."_qs + domain, u"mail."_qs + domain, domain}) {
        for (const bool implicitTls : {true, false}) {
            const QString url =
                (implicitTls ? u"smtps://%1:465"_qs : u"smtp://%1:587"_qs).arg(host);
            add(url, u"よく使われる名前のサーバー (%1 など) に問い合わせています…"_qs.arg(host),
                kProbeBound + 1s, probe(url, address), true);
        }
    }

    m_wholeBound = new QTimer(this);
    m_wholeBound->setSingleShot(true);
    connect(m_wholeBound, &QTimer::timeout, this, [this] {
        for (const auto& step : m_steps) {
            if (step->state == Step::State::Running) {
                step->state = Step::State::Nothing;
                step->outcome = u"no answer before the whole look-up's end"_qs;
            }
        }
        finish(Outcome::NothingFound, {});
    });
    m_wholeBound->start(kWholeBound);
    // The answers come after start() returns, even those read from a file at once.
    QTimer::singleShot(0, this, [this, generation = m_generation] {
        if (generation != m_generation)
            return;
        // The administrator's file answers at once: when it has the server, nothing else is
        // asked of the network.
        for (const auto& step : m_steps) {
            if (!step->guess)
                begin(*step);
            if (step->state == Step::State::Found)
                break;
        }
        settle();
    });
    return true;
}

void Discovery::begin(Step& step) {
    step.state = Step::State::Running;
    const int generation = m_generation;
    Step* const running = &step;
    const auto done = [this, generation, running](std::optional<FoundServer> found,
                                                  QString problem) {
        // A step of a look-up that was cancelled or has ended, or that ran out of time.
        if (generation != m_generation || running->state != Step::State::Running)
            return;
        running->state = found ? Step::State::Found : Step::State::Nothing;
        running->outcome = found ? u"found %1:%2"_qs.arg(found->host).arg(found->port) : problem;
        if (found)
            running->found = *found;
        settle();
    };
    step.work = step.run(done);
    if (step.state != Step::State::Running || step.bound == 0ms)
        return;
    QTimer::singleShot(step.bound, this, [this, generation, running] {
        if (generation != m_generation || running->state != Step::State::Running)
            return;
        running->state = Step::State::Nothing;
        running->outcome = u"no answer within %1 s"_qs.arg(
            std::chrono::duration_cast<std::chrono::seconds>(running->bound).count());
        if (running->work)
            running->work->deleteLater();
        settle();
    });
}

void Discovery::settle() {
    for (const auto& step : m_steps) {
        if (step->guess && !m_guessing)
            break;
        switch (step->state) {
        case Step::State::Found:
            return finish(Outcome::Found, step->found);
        case Step::State::Waiting:
        case Step::State::Running:
            emit trying(step->trying);
            return;
        case Step::State::Nothing:
            break;
        }
    }
    // Guessing sends a greeting to servers no one named: only once every source is silent.
    if (!m_guessing) {
        m_guessing = true;
        for (const auto& step : m_steps) {
            if (step->guess)
                begin(*step);
        }
        return settle();
    }
    finish(Outcome::NothingFound, {});
}

void Discovery::cancel() {
    if (isRunning())
        finish(Outcome::Cancelled, {});
}

void Discovery::finish(Outcome outcome, const FoundServer& found) {
    if (!isRunning())
        return;
    stop(outcome == Outcome::Cancelled ? u"cancelled"_qs
                                       : u"not needed: an earlier source answered"_qs);
    emit finished(outcome, found);
}

void Discovery::stop(const QString& why) {
    ++m_generation;
    std::exchange(m_wholeBound, nullptr)->deleteLater();
    for (const auto& step : m_steps) {
        if (step->state == Step::State::Running) {
            step->state = Step::State::Nothing;
            step->outcome = why;
        }
        if (step->work)
            step->work->deleteLater();
    }
}
