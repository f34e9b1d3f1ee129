#include "discover/discovery.h"
#include "mail_fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

// The world of test domains that tests/support/test_domains.py runs this test in.
QString world() {
    return qEnvironmentVariable("SEKORA_TEST_WORLD");
}

QString readText(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

QByteArray autoconfig(const QString& outgoing, const QString& after = QString()) {
    return (u"<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\"><emailProvider id=\"x\">"
            "<incomingServer type=\"imap\"><hostname>imap.example.jp</hostname><port>993</port>"
            "<socketType>SSL</socketType></incomingServer>"_qs +
            outgoing + u"</emailProvider>"_qs + after + u"</clientConfig>"_qs)
        .toUtf8();
}

QString smtpServer(const QString& host, const QString& port, const QString& socket,
                   const QString& auth = u"password-cleartext"_qs,
                   const QString& user = u"%EMAILADDRESS%"_qs) {
    return u"<outgoingServer type=\"smtp\"><hostname>%1</hostname><port>%2</port>"
           "<socketType>%3</socketType>%4<username>%5</username></outgoingServer>"_qs.arg(
               host, port, socket, auth.isEmpty() ? QString() : auth, user);
}

QString authentication(const QString& way) {
    return u"<authentication>%1</authentication>"_qs.arg(way);
}

// An administrator's autoconfig file beside the machine-wide sekora.conf.
void writeAdministratorFile(const TestConfig& config, const QString& domain,
                            const QByteArray& xml) {
    const QString dir = QFileInfo(config.machinePath()).path() + u"/isp"_qs;
    QDir().mkpath(dir);
    QFile file(dir + u'/' + domain + u".xml"_qs);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(xml);
}

struct Result {
    Discovery::Outcome outcome = Discovery::Outcome::Cancelled;
    FoundServer found;
    QList<DiscoveryStep> steps;
    qint64 ms = 0;
};

Result lookUp(const QString& address) {
    Discovery discovery;
    QSignalSpy finished(&discovery, &Discovery::finished);
    QElapsedTimer clock;
    clock.start();
    if (!discovery.start(address))
        qFatal("no look-up for %s", qPrintable(address));
    if (!finished.wait(20000))
        qFatal("the look-up for %s never finished", qPrintable(address));
    Result result;
    result.ms = clock.elapsed();
    result.outcome = finished.first().at(0).value<Discovery::Outcome>();
    result.found = finished.first().at(1).value<FoundServer>();
    result.steps = discovery.steps();
    return result;
}

QString stepsText(const Result& result) {
    QStringList lines;
    for (const DiscoveryStep& step : result.steps)
        lines += step.asked + u": "_qs + step.outcome;
    return lines.join(u'\n');
}

} // namespace

class TestDiscover : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        qRegisterMetaType<FoundServer>();
        qRegisterMetaType<Discovery::Outcome>();
    }

    // Only a domain DNS can be asked for, in the form DNS and file names use, is looked up: an
    // address's domain ends up in a file name and in URLs.
    void lookupDomain_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("domain");
        QTest::newRow("upper case") << u"uketsuke@Example.CO.JP"_qs << u"example.co.jp"_qs;
        QTest::newRow("IDN") << u"uketsuke@例え.jp"_qs << u"xn--r8jz45g.jp"_qs;
        QTest::newRow("path") << u"uketsuke@../../etc/passwd"_qs << QString();
        QTest::newRow("slash") << u"uketsuke@example.jp/x"_qs << QString();
        QTest::newRow("one label") << u"uketsuke@localhost"_qs << QString();
        QTest::newRow("address literal") << u"uketsuke@[192.0.2.1]"_qs << QString();
        QTest::newRow("no domain") << u"uketsuke"_qs << QString();
        QTest::newRow("no local part") << u"@example.jp"_qs << QString();
    }

    void lookupDomain() {
        QFETCH(QString, address);
        QFETCH(QString, domain);
        QCOMPARE(::lookupDomain(address), domain);
        QCOMPARE(Discovery().start(address), !domain.isEmpty());
    }

    // The first outgoing SMTP server that is encrypted and takes a login Sekora knows, with the
    // placeholders of the address filled in.
    void readAutoconfig_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("expected"); // host:port tls|starttls auth user, or !problem
        const QString pw = authentication(u"password-cleartext"_qs);
        QTest::newRow("SSL") << autoconfig(
                                    smtpServer(u"smtp.example.jp"_qs, u"465"_qs, u"SSL"_qs, pw))
                             << u"smtp.example.jp:465 tls password uketsuke@example.jp"_qs;
        QTest::newRow("STARTTLS, local part")
            << autoconfig(smtpServer(u"%EMAILDOMAIN%"_qs, u"587"_qs, u"STARTTLS"_qs, pw,
                                     u"%EMAILLOCALPART%"_qs))
            << u"example.jp:587 starttls password uketsuke"_qs;
        QTest::newRow("plain skipped for the next")
            << autoconfig(smtpServer(u"smtp.example.jp"_qs, u"25"_qs, u"plain"_qs, pw) +
                          smtpServer(u"smtp.example.jp"_qs, u"587"_qs, u"STARTTLS"_qs, pw))
            << u"smtp.example.jp:587 starttls password uketsuke@example.jp"_qs;
        QTest::newRow("plain only")
            << autoconfig(smtpServer(u"smtp.example.jp"_qs, u"25"_qs, u"plain"_qs, pw))
            << u"!not encrypted"_qs;
        QTest::newRow("unknown login only")
            << autoconfig(smtpServer(u"smtp.example.jp"_qs, u"587"_qs, u"STARTTLS"_qs,
                                     authentication(u"NTLM"_qs)))
            << u"!takes no login"_qs;
        QTest::newRow("no login") << autoconfig(smtpServer(u"relay.example.jp"_qs, u"465"_qs,
                                                           u"SSL"_qs, authentication(u"none"_qs)))
                                  << u"relay.example.jp:465 tls none uketsuke@example.jp"_qs;
        QTest::newRow("Microsoft 365 by OAuth 2.0")
            << autoconfig(smtpServer(u"smtp.office365.com"_qs, u"587"_qs, u"STARTTLS"_qs,
                                     authentication(u"OAuth2"_qs) + pw))
            << u"smtp.office365.com:587 starttls microsoft uketsuke@example.jp"_qs;
        QTest::newRow("another provider's OAuth 2.0")
            << autoconfig(smtpServer(u"smtp.example.jp"_qs, u"465"_qs, u"SSL"_qs,
                                     authentication(u"OAuth2"_qs)),
                          u"<oAuth2><issuer>login.example.jp</issuer><scope>mail</scope>"
                          "<authURL>https://login.example.jp/a</authURL>"
                          "<tokenURL>https://login.example.jp/t</tokenURL></oAuth2>"_qs)
            << u"smtp.example.jp:465 tls custom https://login.example.jp/a "
               "https://login.example.jp/t mail uketsuke@example.jp"_qs;
        QTest::newRow("host with a path")
            << autoconfig(smtpServer(u"smtp.example.jp/../x"_qs, u"465"_qs, u"SSL"_qs, pw))
            << u"!no host name"_qs;
        QTest::newRow("login with a line break")
            << autoconfig(smtpServer(u"smtp.example.jp"_qs, u"465"_qs, u"SSL"_qs, pw,
                                     u"uketsuke&#10;[mail]"_qs))
            << u"!control characters"_qs;
        QTest::newRow("no port") << autoconfig(smtpServer(u"smtp.example.jp"_qs, u"70000"_qs,
                                                          u"SSL"_qs, pw))
                                 << u"!no port"_qs;
        QTest::newRow("malformed")
            << QByteArray("<clientConfig><emailProvider>") << u"!not an autoconfig file"_qs;
        QTest::newRow("a web page")
            << QByteArray("<html><body>Not found</body></html>") << u"!not clientConfig"_qs;
        QTest::newRow("empty") << QByteArray() << u"!not an autoconfig file"_qs;
    }

    void readAutoconfig() {
        QFETCH(QByteArray, xml);
        QFETCH(QString, expected);
        QString problem;
        const std::optional<FoundServer> found =
            ::readAutoconfig(xml, u"uketsuke@example.jp"_qs, problem);
        if (expected.startsWith(u'!')) {
            QVERIFY(!found);
            QVERIFY2(problem.contains(expected.mid(1)), qPrintable(problem));
            return;
        }
        QVERIFY2(found, qPrintable(problem));
        QStringList got{u"%1:%2"_qs.arg(found->host).arg(found->port),
                        found->implicitTls ? u"tls"_qs : u"starttls"_qs};
        if (found->auth == MailConfig::Auth::OAuth2)
            got += found->provider == MailConfig::Provider::Microsoft ? u"microsoft"_qs
                   : found->provider == MailConfig::Provider::Google  ? u"google"_qs
                                                                      : u"custom"_qs;
        else
            got += found->auth == MailConfig::Auth::None ? u"none"_qs : u"password"_qs;
        for (const QString& url : {found->authorizeUrl, found->tokenUrl, found->scope}) {
            if (!url.isEmpty())
                got += url;
        }
        got += found->user;
        QCOMPARE(got.join(u' '), expected);
    }

    void hostedService_data() {
        QTest::addColumn<QString>("mx");
        QTest::addColumn<int>("provider"); // -1: none
        QTest::newRow("Microsoft 365") << u"example-jp.mail.protection.outlook.com."_qs
                                       << int(MailConfig::Provider::Microsoft);
        QTest::newRow("Google") << u"ASPMX.L.GOOGLE.COM"_qs << int(MailConfig::Provider::Google);
        QTest::newRow("Google, alternate")
            << u"alt2.aspmx.l.google.com"_qs << int(MailConfig::Provider::Google);
        QTest::newRow("Google, old")
            << u"aspmx2.googlemail.com"_qs << int(MailConfig::Provider::Google);
        QTest::newRow("look-alike") << u"mail.protection.outlook.com.evil.example"_qs << -1;
        QTest::newRow("suffix without dot") << u"evilgoogle.com"_qs << -1;
        QTest::newRow("own server") << u"mx.example.jp"_qs << -1;
    }

    void hostedService() {
        QFETCH(QString, mx);
        QFETCH(int, provider);
        const auto found = ::hostedService(mx);
        QCOMPARE(found ? int(*found) : -1, provider);
    }

    // In the world of test domains: each source answers in turn, an earlier source beats a later
    // one, and what cannot be trusted or read is passed over.
    void eachSourceWins_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("expected"); // source host:port tls|starttls auth user
        QTest::newRow("administrator's file, before SRV")
            << u"admin.test"_qs << u"管理者の設定 smtp.admin.test:465 tls password uketsuke"_qs;
        QTest::newRow("autoconfig, before MX")
            << u"ac.test"_qs
            << u"ドメインの設定 (autoconfig) smtp.ac.test:587 starttls password uketsuke"_qs;
        QTest::newRow("autoconfig, well-known after a 404")
            << u"wk.test"_qs
            << u"ドメインの設定 (autoconfig) smtp.wk.test:465 tls password uketsuke@wk.test"_qs;
        QTest::newRow("SRV, submissions before submission")
            << u"srv.test"_qs << u"DNS (SRV) mail.srv.test:465 tls password uketsuke@srv.test"_qs;
        QTest::newRow("SRV, submission")
            << u"starttls.test"_qs
            << u"DNS (SRV) smtp.starttls.test:587 starttls password uketsuke@starttls.test"_qs;
        QTest::newRow("MX, Microsoft 365")
            << u"m365.test"_qs
            << u"Microsoft 365 (MX) smtp.office365.com:587 starttls oauth2 uketsuke@m365.test"_qs;
        QTest::newRow("MX, Google Workspace")
            << u"gws.test"_qs
            << u"Google Workspace (MX) smtp.gmail.com:465 tls oauth2 uketsuke@gws.test"_qs;
        QTest::newRow("MX, administrator's file for the mail host's domain")
            << u"hosted.test"_qs
            << u"管理者の設定 (MX) smtp.hoster.test:587 starttls password uketsuke@hosted.test"_qs;
        QTest::newRow("guess")
            << u"guess.test"_qs
            << u"推測 mail.guess.test:587 starttls password uketsuke@guess.test"_qs;
        QTest::newRow("autoconfig too large, then SRV")
            << u"big.test"_qs
            << u"DNS (SRV) mail.big.test:587 starttls password uketsuke@big.test"_qs;
        QTest::newRow("autoconfig malformed, then SRV")
            << u"bad.test"_qs
            << u"DNS (SRV) mail.bad.test:587 starttls password uketsuke@bad.test"_qs;
        QTest::newRow("autoconfig silent, then SRV")
            << u"slow.test"_qs
            << u"DNS (SRV) mail.slow.test:465 tls password uketsuke@slow.test"_qs;
    }

    void eachSourceWins() {
        if (world().isEmpty())
            QSKIP("runs in tests/support/test_domains.py (ctest: test_discover)");
        QFETCH(QString, domain);
        QFETCH(QString, expected);
        TestConfig config;
        writeAdministratorFile(config, u"admin.test"_qs,
                               autoconfig(smtpServer(u"smtp.%EMAILDOMAIN%"_qs, u"465"_qs, u"SSL"_qs,
                                                     QString(), u"%EMAILLOCALPART%"_qs)));
        writeAdministratorFile(
            config, u"hoster.test"_qs,
            autoconfig(smtpServer(u"smtp.hoster.test"_qs, u"587"_qs, u"STARTTLS"_qs)));
        const Result result = lookUp(u"uketsuke@"_qs + domain);
        QVERIFY2(result.outcome == Discovery::Outcome::Found, qPrintable(stepsText(result)));
        const FoundServer& f = result.found;
        const QString got =
            u"%1 %2:%3 %4 %5 %6"_qs.arg(sourceName(f), f.host)
                .arg(f.port)
                .arg(f.implicitTls ? u"tls"_qs : u"starttls"_qs,
                     f.auth == MailConfig::Auth::OAuth2 ? u"oauth2"_qs : u"password"_qs, f.user);
        QCOMPARE(got, expected);
        QVERIFY(f.warning.isEmpty());
        // Every step is bounded, and so is the whole.
        QVERIFY2(result.ms < std::chrono::milliseconds(Discovery::kWholeBound).count(),
                 qPrintable(QString::number(result.ms)));
        // A guessed server was greeted, never logged in to.
        QVERIFY(!readText(world() + u"/smtp-guess/connections.jsonl"_qs).contains(u"AUTH"_qs));
    }

    // What is not found, or refused, leaves nothing to fill in, and says why for each step.
    void refused_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("why");
        QTest::newRow("redirect to http://")
            << u"redirect.test"_qs << u"https://autoconfig.redirect.test"_qs << u"redirect"_qs;
        QTest::newRow("guessed server with a stranger's certificate")
            << u"badcert.test"_qs << u"smtps://smtp.badcert.test:465"_qs << u"certificate"_qs;
        QTest::newRow("guessed server that never greets")
            << u"hang.test"_qs << u"smtps://smtp.hang.test:465"_qs << u"said nothing"_qs;
        QTest::newRow("nothing at all")
            << u"none.test"_qs << u"MX none.test"_qs << u"no MX records"_qs;
    }

    void refused() {
        if (world().isEmpty())
            QSKIP("runs in tests/support/test_domains.py (ctest: test_discover)");
        QFETCH(QString, domain);
        QFETCH(QString, step);
        QFETCH(QString, why);
        TestConfig config;
        const Result result = lookUp(u"uketsuke@"_qs + domain);
        QCOMPARE(result.outcome, Discovery::Outcome::NothingFound);
        QVERIFY(result.ms < std::chrono::milliseconds(Discovery::kWholeBound).count());
        const auto asked =
            std::find_if(result.steps.cbegin(), result.steps.cend(),
                         [&step](const DiscoveryStep& s) { return s.asked.startsWith(step); });
        QVERIFY2(asked != result.steps.cend(), qPrintable(stepsText(result)));
        QVERIFY2(asked->outcome.contains(why, Qt::CaseInsensitive), qPrintable(asked->outcome));
        // The plain-HTTP server behind the redirect was never asked.
        QVERIFY(readText(world() + u"/http.log"_qs).isEmpty());
    }

    // RFC 6186: a server outside the address's domain may be put there by a forged answer; it is
    // shown with a warning, and nothing is sent to it meanwhile.
    void srvTargetOutsideTheDomainWarned() {
        if (world().isEmpty())
            QSKIP("runs in tests/support/test_domains.py (ctest: test_discover)");
        TestConfig config;
        const Result result = lookUp(u"uketsuke@away.test"_qs);
        QCOMPARE(result.outcome, Discovery::Outcome::Found);
        QCOMPARE(result.found.host, u"smtp.hoster.example"_qs);
        QVERIFY(result.found.warning.contains(u"smtp.hoster.example"_qs));
        QVERIFY(result.found.warning.contains(u"away.test"_qs));
    }

    // Cancelled while a server keeps it waiting: it ends at once, and the step that was waiting
    // has no late say.
    void cancel() {
        if (world().isEmpty())
            QSKIP("runs in tests/support/test_domains.py (ctest: test_discover)");
        TestConfig config;
        Discovery discovery;
        QSignalSpy finished(&discovery, &Discovery::finished);
        QSignalSpy trying(&discovery, &Discovery::trying);
        QVERIFY(discovery.start(u"uketsuke@slow.test"_qs));
        QVERIFY(trying.wait());
        QVERIFY(trying.last().first().toString().contains(u"slow.test が公開している設定"_qs));
        discovery.cancel();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<Discovery::Outcome>(),
                 Discovery::Outcome::Cancelled);
        QVERIFY(!discovery.isRunning());
        QTest::qWait(5500); // past the silent server's bound
        QCOMPARE(finished.size(), 1);
    }

    // An administrator checks a domain before rolling out: what would be found, from where, as
    // the keys the set-up would write, and nothing written.
    void printed_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("SRV") << u"uketsuke@srv.test"_qs << 0
                             << QStringList{u"# found by DNS (SRV): _submissions._tcp.srv.test"_qs,
                                            u"url=smtps://mail.srv.test:465"_qs,
                                            u"user=uketsuke@srv.test"_qs};
        QTest::newRow("Microsoft 365")
            << u"uketsuke@m365.test"_qs << 0
            << QStringList{u"transport=graph"_qs, u"url=https://graph.microsoft.com/v1.0"_qs,
                           u"auth=oauth2"_qs, u"oauth_provider=microsoft"_qs};
        // Sent on by the domain's site to another one, whose file names a server outside the
        // domain: shown with the warning an SRV target outside the domain gets.
        QTest::newRow("redirected to another site")
            << u"uketsuke@moved.test"_qs << 0
            << QStringList{u"url=smtps://smtp.hoster.test:465"_qs,
                           u"# ! サーバー smtp.hoster.test は moved.test の外にあります。メールの"
                           "管理者が案内したサーバーか確かめてから、接続テストか OK を押して"
                           "ください。"_qs};
        // A domain's file cannot plant a key (its token URL carries a line break and a
        // password_command line), nor an http:// sign-in page.
        QTest::newRow("planted") << u"uketsuke@planted.test"_qs << 0
                                 << QStringList{u"url=smtps://mail.planted.test:465"_qs,
                                                u"auth=oauth2"_qs};
        // The program ends while the other guesses still run (an AddressSanitizer build checks
        // that none of them outlives what it uses).
        QTest::newRow("guessed, others still probing")
            << u"uketsuke@guess.test"_qs << 0 << QStringList{u"url=smtp://mail.guess.test:587"_qs};
        QTest::newRow("nothing") << u"uketsuke@none.test"_qs << 1
                                 << QStringList{u"# nothing found for uketsuke@none.test"_qs};
        QTest::newRow("no domain") << u"uketsuke"_qs << 2 << QStringList();
    }

    void printed() {
        if (world().isEmpty())
            QSKIP("runs in tests/support/test_domains.py (ctest: test_discover)");
        QFETCH(QString, address);
        QFETCH(int, status);
        QFETCH(QStringList, lines);
        TestConfig config;
        QProcess settings;
        settings.start(QStringLiteral(SEKORA_SETTINGS_BINARY),
                       {u"--from-address"_qs, address, u"--print"_qs});
        QVERIFY(settings.waitForFinished(20000));
        QCOMPARE(settings.exitCode(), status);
        const QStringList printed =
            QString::fromUtf8(settings.readAllStandardOutput()).split(u'\n');
        for (const QString& line : std::as_const(lines))
            QVERIFY2(printed.contains(line), qPrintable(printed.join(u'\n')));
        for (const QString& line : printed)
            QVERIFY2(line.isEmpty() || line.startsWith(u'#') || line.startsWith(u'[') ||
                         QRegularExpression(u"^[a-z_]+=[^\\x00-\\x1f]*$"_qs).match(line).hasMatch(),
                     qPrintable(line));
        QVERIFY2(!printed.join(u'\n').contains(u"password_command"_qs),
                 qPrintable(printed.join(u'\n')));
        // Each step says why it failed; nothing more goes to standard error.
        const QByteArray errors = settings.readAllStandardError();
        QVERIFY2(errors.isEmpty() == (status != 2), errors.constData());
        QVERIFY(QDir(config.dir() + u"/sekora"_qs)
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                    .isEmpty());
    }

    // Where the administrator's file names the server, --print shows what a user gets from it,
    // and looks nothing up.
    void printedFromTheAdministratorsFile() {
        TestConfig config;
        config.writeMachine(u"[mail]\ntransport=smtp\nurl=smtp://relay.example.co.jp:25\n"
                            "tls=none\nauth=none\nlocked=url\n"_qs);
        QProcess settings;
        settings.start(QStringLiteral(SEKORA_SETTINGS_BINARY),
                       {u"--from-address"_qs, u"uketsuke@example.co.jp"_qs, u"--print"_qs});
        QVERIFY(settings.waitForFinished(10000));
        QCOMPARE(settings.exitCode(), 0);
        const QString printed = QString::fromUtf8(settings.readAllStandardOutput());
        QVERIFY2(printed.startsWith(u"# the settings files already name a server"_qs) &&
                     printed.contains(u"\nurl=smtp://relay.example.co.jp:25\n"_qs) &&
                     printed.contains(u"\nfrom=uketsuke@example.co.jp\n"_qs),
                 qPrintable(printed));
    }

    // Where the DNS server never answers, the look-up still ends within its bound and the
    // program with it.
    void printedWithSilentResolver() {
        if (qEnvironmentVariable("SEKORA_SILENT_DNS") != u"1")
            QSKIP("runs in tests/support/silent_dns.sh (ctest: test_discover_silent_dns)");
        TestConfig config;
        QProcess settings;
        QElapsedTimer clock;
        clock.start();
        settings.start(QStringLiteral(SEKORA_SETTINGS_BINARY),
                       {u"--from-address"_qs, u"uketsuke@unanswered.example"_qs, u"--print"_qs});
        QVERIFY(settings.waitForFinished(30000));
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(settings.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDiscover)
#include "test_discover.moc"
