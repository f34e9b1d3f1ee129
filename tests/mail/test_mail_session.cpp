#include "key_cases.h"
#include "mail/config/address.h"
#include "mail/config/config.h"
#include "mail/mail_error.h"
#include "mail/roads/message.h"
#include "mail_fixtures.h"
#include "mail_test_helpers.h"
#include "platform/ini_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <sys/stat.h>

namespace {

QString maildirIni(const QString& maildir) {
    return QStringLiteral("[mail]\ntransport=maildir\nfrom=uketsuke@example.co.jp\nmaildir=%1\n")
        .arg(maildir);
}

int delivered(const QString& maildir) {
    return int(QDir(maildir + u"/new"_qs).entryList(QDir::Files).size());
}

} // namespace

class TestMailSession : public QObject {
    Q_OBJECT
  private slots:
    void contract() {
        TestConfig config;
        const QString maildir = config.dir() + u"/Maildir"_qs;
        config.write(maildirIni(maildir));
        MailSession session;
        MailMessagesService messages(session);
        qint32 count = -1;

        QCOMPARE(messages.setMsgIndex(MailMessages::ComposeBuffer), qint32(MailError::NoSession));
        QCOMPARE(messages.RecipCount(count), qint32(MailError::NoSession));
        QCOMPARE(session.setAction(MailSession::SignOff), qint32(MailError::NoSession));

        QCOMPARE(session.setDownLoadMail(false), 0);
        QCOMPARE(session.setAction(MailSession::SignOn), 0);
        QVERIFY(session.SessionID() != 0);
        QCOMPARE(session.setAction(MailSession::SignOn), qint32(MailError::SessionExists));
        QCOMPARE(session.setAction(7), qint32(MailError::NotSupported));
        QCOMPARE(messages.setSessionID(session.SessionID()), 0);

        // Compose buffer and recipients.
        QCOMPARE(messages.setMsgIndex(MailMessages::ComposeBuffer), 0);
        QCOMPARE(messages.setAction(MailMessages::Send), qint32(MailError::NoRecipients));
        QCOMPARE(messages.setRecipType(1), qint32(MailError::AmbiguousRecipient));
        QCOMPARE(messages.setAction(MailMessages::DeleteRecipient),
                 qint32(MailError::AmbiguousRecipient));
        QCOMPARE(messages.setRecipIndex(1), qint32(MailError::AmbiguousRecipient));
        QCOMPARE(messages.setRecipIndex(0), 0);
        QCOMPARE(messages.setRecipIndex(1), 0);
        QCOMPARE(messages.RecipCount(count), 0);
        QCOMPARE(count, 2);
        QCOMPARE(messages.setRecipType(4), qint32(MailError::BadRecipType));
        QCOMPARE(messages.setRecipType(0), qint32(MailError::BadRecipType));
        QCOMPARE(messages.setAction(MailMessages::DeleteRecipient), 0);
        QCOMPARE(messages.RecipCount(count), 0);
        QCOMPARE(count, 1);
        QCOMPARE(messages.setAction(MailMessages::DeleteRecipient), 0);
        QCOMPARE(messages.RecipCount(count), 0);
        QCOMPARE(count, 0);
        QCOMPARE(messages.setAction(99), qint32(MailError::NotSupported));

        // An address that is not one plain address never reaches the transport.
        QCOMPARE(
            composeAndSend(messages, u"a@example.co.jp\r\nb@example.co.jp"_qs, u"s"_qs, u"t"_qs),
            qint32(MailError::InvalidRecipients));
        QCOMPARE(composeAndSend(messages, u"a@example.co.jp b@example.co.jp"_qs, u"s"_qs, u"t"_qs),
                 qint32(MailError::InvalidRecipients));
        QCOMPARE(delivered(maildir), 0);
        QCOMPARE(messages.setAction(MailMessages::DeleteRecipient), 0);

        QCOMPARE(composeAndSend(messages, u"bucho@example.co.jp"_qs, u"件名"_qs, u"本文\r"_qs), 0);
        QCOMPARE(delivered(maildir), 1);
        QCOMPARE(messages.RecipCount(count), 0);
        QCOMPARE(count, 0);

        // Only the compose buffer exists here.
        QCOMPARE(messages.setMsgIndex(0), 0);
        QCOMPARE(messages.setMsgSubject(u"x"_qs), qint32(MailError::NotInComposeBuffer));
        QCOMPARE(messages.setRecipIndex(0), qint32(MailError::NotInComposeBuffer));
        QCOMPARE(messages.setAction(MailMessages::Send), qint32(MailError::NotInComposeBuffer));
        QCOMPARE(messages.setMsgIndex(MailMessages::ComposeBuffer), 0);

        // A stale identifier stays refused, also after a new sign-on.
        const qint32 old = session.SessionID();
        QCOMPARE(session.setAction(MailSession::SignOff), 0);
        QCOMPARE(session.SessionID(), 0);
        QCOMPARE(messages.setMsgSubject(u"x"_qs), qint32(MailError::InvalidSession));
        QCOMPARE(session.setAction(MailSession::SignOn), 0);
        QVERIFY(session.SessionID() != old);
        QCOMPARE(messages.setAction(MailMessages::Send), qint32(MailError::InvalidSession));
    }

    void badConfiguration_data() {
        QTest::addColumn<QString>("ini"); // empty: no file at all
        QTest::addColumn<QString>("key"); // named in the problem line

        QTest::newRow("no file") << QString() << u"sekora/sekora.conf"_qs;
        QTest::newRow("unknown transport")
            << u"[mail]\ntransport=mapi\nfrom=a@example.co.jp\n"_qs << u"[mail] transport"_qs;
        QTest::newRow("sender with two addresses")
            << u"[mail]\ntransport=maildir\nmaildir=/tmp/x\nfrom=\"a@example.co.jp, b@example.co.jp\"\n"_qs
            << u"[mail] from"_qs;
        QTest::newRow("url with a path")
            << u"[mail]\ntransport=smtp\nurl=smtp://mail.example.co.jp:587/pc01.example\nfrom=a@example.co.jp\n"_qs
            << u"[mail] url"_qs;
        QTest::newRow("url with a query")
            << u"[mail]\ntransport=smtp\nurl=smtp://mail.example.co.jp:587?x=1\nfrom=a@example.co.jp\n"_qs
            << u"[mail] url"_qs;
        QTest::newRow("url with a fragment")
            << u"[mail]\ntransport=smtp\nurl=smtp://mail.example.co.jp:587#a\nfrom=a@example.co.jp\n"_qs
            << u"[mail] url"_qs;
        QTest::newRow("a line that is no key")
            << u"[mail]\ntransport=maildir\nmaildir=/tmp/x\nfrom=a@example.co.jp\nbroken\n"_qs
            << u"line 5"_qs;
        QTest::newRow("url of another scheme")
            << u"[mail]\ntransport=smtp\nurl=http://mail.example.co.jp\nfrom=a@example.co.jp\n"_qs
            << u"[mail] url"_qs;
        QTest::newRow("login inside the url")
            << u"[mail]\ntransport=smtp\nurl=smtp://uketsuke:s3cret@mail.example.co.jp\nfrom=a@example.co.jp\n"_qs
            << u"[mail] url"_qs;
        QTest::newRow("tls none with smtps")
            << u"[mail]\ntransport=smtp\nurl=smtps://mail.example.co.jp\ntls=none\nfrom=a@example.co.jp\n"_qs
            << u"[mail] tls"_qs;
        QTest::newRow("tls try is not a choice")
            << u"[mail]\ntransport=smtp\nurl=smtp://mail.example.co.jp\ntls=try\nfrom=a@example.co.jp\n"_qs
            << u"[mail] tls"_qs;
        QTest::newRow("timeout not a number")
            << u"[mail]\ntransport=maildir\nmaildir=/tmp/x\nfrom=a@example.co.jp\ntimeout=soon\n"_qs
            << u"[mail] timeout"_qs;
        QTest::newRow("maildir without a folder")
            << u"[mail]\ntransport=maildir\nfrom=a@example.co.jp\n"_qs << u"[mail] maildir"_qs;
        QTest::newRow("login in clear text off this machine")
            << u"[mail]\ntransport=smtp\nurl=smtp://mail.example.co.jp:25\ntls=none\nuser=u\nfrom=a@example.co.jp\n"_qs
            << u"[mail] tls: 'none' refused"_qs;
        QTest::newRow("sender past the length of an address")
            << u"[mail]\ntransport=maildir\nmaildir=/tmp/x\nfrom="_qs + QString(2000, u'a') +
                   u"@example.co.jp\n"_qs
            << u"[mail] from"_qs;
        QTest::newRow("EHLO name without a dot")
            << u"[mail]\ntransport=smtp\nurl=smtp://mail.example.co.jp\nehlo_name=vm\nfrom=a@example.co.jp\n"_qs
            << u"[mail] ehlo_name"_qs;
        QTest::newRow("EHLO name smuggling a command")
            << u"[mail]\ntransport=smtp\nurl=smtp://mail.example.co.jp\nehlo_name=a.example\\r\\nRSET\nfrom=a@example.co.jp\n"_qs
            << u"[mail] ehlo_name"_qs;
        QTest::newRow("not INI at all") << u"\x01\x02[[[\n=\n"_qs << u"sekora.conf"_qs;
        // Graph's paths are appended to its address, which failure lines show.
        const QString graph = u"[mail]\ntransport=graph\nauth=oauth2\npassword_command=printf t\n"
                              "from=a@example.co.jp\nurl="_qs;
        QTest::newRow("Graph's url with a login")
            << graph + u"https://admin:pass@graph.example.co.jp/v1.0\n"_qs << u"[mail] url"_qs;
        QTest::newRow("Graph's url with a query")
            << graph + u"https://graph.example.co.jp/v1.0?x=\n"_qs << u"[mail] url"_qs;
        QTest::newRow("Graph's url with a fragment")
            << graph + u"https://graph.example.co.jp/v1.0#x\n"_qs << u"[mail] url"_qs;
        // GLib would end the value at the NUL without a word.
        QTest::newRow("a NUL byte")
            << u"[mail]\ntransport=maildir\nmaildir=/tmp/x\nfrom=a@example.co.jp\0.evil\n"_qs
            << u"line 4: holds a NUL byte"_qs;
    }

    // A broken file is a failed sign-on with a line that names the file and the key; nothing
    // crashes.
    void badConfiguration() {
        QFETCH(QString, ini);
        QFETCH(QString, key);
        TestConfig config;
        if (!ini.isEmpty())
            config.write(ini);
        QString problem;
        QVERIFY(!loadMailConfig(problem));
        QVERIFY2(problem.contains(key), qPrintable(problem));
        if (!ini.isEmpty())
            QVERIFY2(problem.contains(config.path()), qPrintable(problem));

        MailSession session;
        QCOMPARE(session.setAction(MailSession::SignOn), qint32(MailError::LoginFailure));
        QCOMPARE(session.SessionID(), 0);
    }

    // A refused value is named by its key and shown in part at most: never a password in a
    // proxy's URL, a command's words or a URL's login, never a whole 64 KiB mistake, neither in
    // the problem nor on standard error.
    void refusedValuesKeepSecrets_data() {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("secret");
        const QString graph = u"[mail]\ntransport=graph\nauth=oauth2\npassword_command=printf t\n"
                              "from=a@example.co.jp\n"_qs;
        QTest::newRow("an unencoded # in a proxy's password")
            << graph + u"proxy=http://officeuser:Pr0xy#Pass-8812@proxy.example.test:8080\n"_qs
            << u"[mail] proxy"_qs << u"Pr0xy"_qs;
        QTest::newRow("a socks5 proxy")
            << graph + u"proxy=socks5://officeuser:Pr0xyPass@proxy.example.test:1080\n"_qs
            << u"[mail] proxy"_qs << u"Pr0xyPass"_qs;
        QTest::newRow("Graph's url with a login")
            << graph + u"url=https://admin:GraphPa55@graph.example.co.jp/v1.0\n"_qs
            << u"[mail] url"_qs << u"GraphPa55"_qs;
        QTest::newRow("a token endpoint with a login")
            << u"[mail]\ntransport=smtp\nurl=smtp://mail.example.co.jp\nauth=oauth2\n"
               "from=a@example.co.jp\noauth_provider=custom\noauth_client_id=c\noauth_scope=s\n"
               "oauth_authorize_url=https://login.example.co.jp/a\n"
               "oauth_token_url=https://u:T0kenPa55@login.example.co.jp/t\n"_qs
            << u"[mail] oauth_token_url"_qs << u"T0kenPa55"_qs;
        QTest::newRow("64 KiB of sender")
            << u"[mail]\ntransport=maildir\nmaildir=/tmp/x\nfrom="_qs + QString(60000, u'x') +
                   u"@example.co.jp\n"_qs
            << u"[mail] from"_qs << QString(100, u'x');
        QTest::newRow("a password where a key was meant")
            << u"[mail]\ntransport=maildir\nmaildir=/tmp/x\nfrom=a@example.co.jp\n"_qs +
                   QString(200, u'-') + u"L1nePa55\n"_qs
            << u"line 5"_qs << u"L1nePa55"_qs;
    }

    void refusedValuesKeepSecrets() {
        QFETCH(QString, ini);
        QFETCH(QString, key);
        QFETCH(QString, secret);
        TestConfig config;
        config.write(ini);
        QString problem;
        QVERIFY(!loadMailConfig(problem));
        QVERIFY2(problem.contains(key), qPrintable(problem));
        QVERIFY2(!problem.contains(secret) && problem.size() < 600, qPrintable(problem));
        StderrCapture stderrLines;
        MailSession session;
        QCOMPARE(session.setAction(MailSession::SignOn), qint32(MailError::LoginFailure));
        const QByteArray said = stderrLines.text();
        QVERIFY2(said.contains(key.toUtf8()), said.constData());
        QVERIFY2(!said.contains(secret.toUtf8()) && said.size() < 800, said.constData());
    }

    // Whatever a settings file of up to 64 KiB holds, it reads in one pass: the lines GLib
    // refuses are found and named without reading the file again for each line.
    void filesOfEveryShapeReadAtOnce_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("firstProblem"); // empty: none
        QByteArray keys = "[mail]\n";
        while (keys.size() < 63 * 1024)
            keys += "key" + QByteArray::number(keys.size()) + "=value\n";
        QTest::newRow("one refused line at the end") << keys + "refused\n"
                                                     << u"line %1:"_qs.arg(keys.count('\n') + 1);
        QByteArray refused;
        while (refused.size() < 64 * 1024 - 8)
            refused += "refused\n";
        QTest::newRow("every line refused") << refused << u"line 1:"_qs;
        QTest::newRow("one long refused line")
            << "[mail]\n" + QByteArray(64 * 1024 - 8, 'x') << u"line 2:"_qs;
        QByteArray groups;
        while (groups.size() < 64 * 1024 - 20)
            groups += "[g" + QByteArray::number(groups.size()) + "]\nk=v\n";
        QTest::newRow("many groups") << groups << QString();
        QByteArray blank(64 * 1024 - 1, '\n');
        QTest::newRow("blank lines, a refused one last") << blank + "x" << u"line 65536:"_qs;
    }

    void filesOfEveryShapeReadAtOnce() {
        QFETCH(QByteArray, content);
        QFETCH(QString, firstProblem);
        TestConfig config;
        QFile file(config.path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Reading the file again for each line took a minute and more here.
        QElapsedTimer clock;
        clock.start();
        for (const IniFile::Mode mode : {IniFile::Mode::Strict, IniFile::Mode::Lenient}) {
            IniFile ini;
            QCOMPARE(ini.load(config.path(), mode), firstProblem.isEmpty());
            if (!firstProblem.isEmpty())
                QVERIFY2(ini.lastError().contains(firstProblem) && ini.lastError().size() < 400,
                         qPrintable(ini.lastError()));
        }
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    // locked= anywhere but in [mail] of a machine-wide file locks nothing, and says so.
    void misplacedLock_data() {
        QTest::addColumn<bool>("machineWide");
        QTest::addColumn<QString>("group");
        QTest::newRow("machine-wide [recipients]") << true << u"recipients"_qs;
        QTest::newRow("the user's [mail]") << false << u"mail"_qs;
        QTest::newRow("the user's [recipients]") << false << u"recipients"_qs;
    }

    void misplacedLock() {
        QFETCH(bool, machineWide);
        QFETCH(QString, group);
        TestConfig config;
        const QString ini = u"[%1]\nlocked=first, url\n"_qs.arg(group);
        if (machineWide)
            config.writeMachine(ini);
        else
            config.write(ini);
        const ConfigFiles files;
        QVERIFY(!files.isLocked("first") && !files.isLocked("url"));
        QCOMPARE(files.notices().size(), 1);
        const QString notice = files.notices().first();
        QVERIFY2(notice.contains(machineWide ? config.machinePath() : config.path()) &&
                     notice.contains(u"[%1] locked"_qs.arg(group)),
                 qPrintable(notice));
    }

    // Values are read as written: commas, quotes and non-ASCII text stay what they are.
    void readAsWritten_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("comma") << u"maildir=/srv/mail/a,b"_qs << u"/srv/mail/a,b"_qs;
        QTest::newRow("non-ASCII folder") << u"maildir=/srv/受付/控え"_qs << u"/srv/受付/控え"_qs;
        QTest::newRow("double quotes") << u"maildir=/srv/\"a b\""_qs << u"/srv/\"a b\""_qs;
        QTest::newRow("surrounding blanks") << u"maildir=  /srv/x  "_qs << u"/srv/x"_qs;
        QTest::newRow("escaped backslash") << u"maildir=/srv/a\\\\b"_qs << u"/srv/a\\b"_qs;
    }

    void readAsWritten() {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        TestConfig config;
        config.write(u"[mail]\ntransport=maildir\nfrom=a@example.co.jp\n# 備考\n"_qs + line +
                     u"\n[recipients]\nfirst=a@example.co.jp,b@example.co.jp\n"_qs);
        QString problem;
        const std::optional<MailConfig> loaded = loadMailConfig(problem);
        QVERIFY2(loaded, qPrintable(problem));
        QCOMPARE(loaded->maildir, expected);
        // Not two recipients: one entry that the send will refuse as not a plain address.
        QCOMPARE(presetRecipients().first(), u"a@example.co.jp,b@example.co.jp"_qs);
    }

    // Every key as the program takes it; a refused one is named with its file and key.
    void keyTable_data() { addKeyCases(); }

    void keyTable() {
        QFETCH(QString, ini);
        QFETCH(QString, key);
        QFETCH(bool, accepted);
        TestConfig config;
        config.write(ini);
        QString problem;
        const bool loaded = loadMailConfig(problem).has_value();
        QVERIFY2(loaded == accepted, qPrintable(problem));
        if (!accepted)
            QVERIFY2(problem.startsWith(config.path() + u" [mail] "_qs + key + u':'),
                     qPrintable(problem));
    }

    // A key left out reads as the manual page promises: fixed values, not the table's own, so
    // that a changed default shows here.
    void keyFallbacks() {
        TestConfig config;
        config.write(u"[mail]\ntransport=smtp\nurl=smtps://mail.example.co.jp\n"
                     "from=uketsuke@example.co.jp\nauth=oauth2\noauth_client_id=x\n"_qs);
        QString problem;
        const std::optional<MailConfig> loaded = loadMailConfig(problem);
        QVERIFY2(loaded, qPrintable(problem));
        QCOMPARE(loaded->timeoutSeconds, 30);
        QCOMPARE(loaded->tlsRequired, true);
        QCOMPARE(loaded->tenant, u"organizations"_qs);
        QCOMPARE(loaded->provider, MailConfig::Provider::Microsoft);
        QCOMPARE(loaded->proxy, QString());
        config.write(u"[mail]\ntransport=sendmail\nfrom=uketsuke@example.co.jp\n"_qs);
        QCOMPARE(loadMailConfig(problem)->sendmail, u"/usr/sbin/sendmail"_qs);
    }

    // Which keys apply to which account, as the table says it once for the reader and the
    // set-up's writer: fixed expectations, so that a changed column shows here.
    void keysApply_data() {
        QTest::addColumn<QString>("account");  // transport, auth, provider, + for a token helper
        QTest::addColumn<QStringList>("keys"); // those of interest that apply
        const QStringList always{u"transport"_qs, u"from"_qs, u"timeout"_qs, u"proxy"_qs};
        const QStringList server = always + QStringList{u"url"_qs, u"auth"_qs, u"user"_qs,
                                                        u"password_command"_qs, u"ca_file"_qs};
        const QStringList oauth =
            server + QStringList{u"oauth_provider"_qs, u"oauth_client_secret"_qs};
        QTest::newRow("sendmail") << u"sendmail"_qs << always + QStringList{u"sendmail"_qs};
        QTest::newRow("maildir") << u"maildir"_qs << always + QStringList{u"maildir"_qs};
        QTest::newRow("smtp, password")
            << u"smtp password"_qs << server + QStringList{u"tls"_qs, u"ehlo_name"_qs};
        QTest::newRow("graph, Microsoft's sign-in")
            << u"graph oauth2 microsoft"_qs
            << oauth + QStringList{u"oauth_client_id"_qs, u"oauth_tenant"_qs};
        QTest::newRow("smtp, Google's sign-in")
            << u"smtp oauth2 google"_qs
            << oauth + QStringList{u"tls"_qs, u"ehlo_name"_qs, u"oauth_client_id"_qs};
        QTest::newRow("smtp, a custom provider's sign-in")
            << u"smtp oauth2 custom"_qs
            << oauth + QStringList{u"tls"_qs,
                                   u"ehlo_name"_qs,
                                   u"oauth_client_id"_qs,
                                   u"oauth_authorize_url"_qs,
                                   u"oauth_token_url"_qs,
                                   u"oauth_scope"_qs,
                                   u"oauth_revocation_url"_qs};
        QTest::newRow("graph, a token helper") << u"graph oauth2 microsoft +"_qs << oauth;
    }

    void keysApply() {
        QFETCH(QString, account);
        QFETCH(QStringList, keys);
        const QStringList words = account.split(u' ');
        AccountShape shape;
        shape.transport = choiceIndex(configKey("transport"), words.value(0));
        shape.auth = words.size() > 1 ? choiceIndex(configKey("auth"), words[1]) : 0;
        shape.provider = words.size() > 2 ? choiceIndex(configKey("oauth_provider"), words[2]) : 0;
        shape.helper = words.size() > 3;
        QStringList applying;
        for (const ConfigKey& key : configKeys()) {
            if (key.group == std::string_view("mail") && qstrcmp(key.name, "locked") != 0 &&
                keyApplies(key, shape))
                applying += QLatin1String(key.name);
        }
        applying.sort();
        keys.sort();
        QCOMPARE(applying, keys);
    }

    // The manual page describes every key and no other; the example file shows each.
    void keysDocumented() {
        QFile manual(QStringLiteral(SEKORA_SOURCE_DIR "/packaging/sekora.1"));
        QFile example(QStringLiteral(SEKORA_SOURCE_DIR "/packaging/sekora.conf.example"));
        QVERIFY(manual.open(QIODevice::ReadOnly) && example.open(QIODevice::ReadOnly));
        const QString page = QString::fromUtf8(manual.readAll());
        const QString shown = QString::fromUtf8(example.readAll());
        QStringList described;
        static const QRegularExpression item(QStringLiteral(R"(^\.TP\n\.B (\w+)$)"),
                                             QRegularExpression::MultilineOption);
        for (auto it = item.globalMatch(page); it.hasNext();)
            described += it.next().captured(1);
        QStringList table;
        for (const ConfigKey& key : configKeys()) {
            table += QLatin1String(key.name);
            QVERIFY2(QRegularExpression(u"^#? ?%1="_qs.arg(QLatin1String(key.name)),
                                        QRegularExpression::MultilineOption)
                         .match(shown)
                         .hasMatch(),
                     key.name);
        }
        described.sort();
        table.sort();
        QCOMPARE(described, table);
    }

    // The proxy an HTTPS request takes: the key's, else the environment's as curl reads it.
    void httpsProxy_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("environment"); // https_proxy
        QTest::addColumn<QString>("bypass");      // no_proxy
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("proxy");
        const QString office = u"http://proxy.example.co.jp:8080"_qs;
        QTest::newRow("none set") << QString() << QString() << QString()
                                  << u"graph.microsoft.com"_qs << QString();
        QTest::newRow("environment")
            << QString() << office << QString() << u"graph.microsoft.com"_qs << office;
        QTest::newRow("with a trailing slash") << QString() << office + u"/"_qs << QString()
                                               << u"graph.microsoft.com"_qs << office + u"/"_qs;
        QTest::newRow("without a scheme") << QString() << u"proxy.example.co.jp:8080"_qs
                                          << QString() << u"login.microsoftonline.com"_qs << office;
        QTest::newRow("bypassed by domain")
            << QString() << office << u"localhost, .example.co.jp"_qs
            << u"autoconfig.example.co.jp"_qs << QString();
        QTest::newRow("not bypassed by a longer name")
            << QString() << office << u"example.co.jp"_qs << u"badexample.co.jp"_qs << office;
        QTest::newRow("bypassed for all")
            << QString() << office << u"*"_qs << u"graph.microsoft.com"_qs << QString();
        QTest::newRow("key over the environment")
            << u"http://u:p@other.example.co.jp:3128"_qs << office << u"*"_qs
            << u"graph.microsoft.com"_qs << u"http://u:p@other.example.co.jp:3128"_qs;
        QTest::newRow("key none") << u"none"_qs << office << QString() << u"graph.microsoft.com"_qs
                                  << QString();
        // As curl 7.86 and later read no_proxy: blanks separate too, and addresses match blocks.
        QTest::newRow("bypassed by a blank-separated name")
            << QString() << office << u"localhost example.co.jp"_qs << u"mail.example.co.jp"_qs
            << QString();
        QTest::newRow("bypassed by an address block")
            << QString() << office << u"127.0.0.0/8"_qs << u"127.0.0.1"_qs << QString();
        QTest::newRow("IPv6 block")
            << QString() << office << u"::1/128"_qs << u"::1"_qs << QString();
        QTest::newRow("outside the block")
            << QString() << office << u"10.0.0.0/8"_qs << u"127.0.0.1"_qs << office;
        // One that cannot be used is no road at all, never a quiet one around it.
        QTest::newRow("environment's proxy does not parse")
            << QString() << u"http://officeuser:Pr0xy#Pass@proxy.example.co.jp:8080"_qs << QString()
            << u"graph.microsoft.com"_qs << u"unusable"_qs;
        QTest::newRow("environment's proxy of another kind")
            << QString() << u"socks5://proxy.example.co.jp:1080"_qs << QString()
            << u"graph.microsoft.com"_qs << u"unusable"_qs;
    }

    void httpsProxy() {
        QFETCH(QString, key);
        QFETCH(QString, environment);
        QFETCH(QString, bypass);
        QFETCH(QString, host);
        QFETCH(QString, proxy);
        const QByteArray savedProxy = qgetenv("https_proxy"), savedBypass = qgetenv("no_proxy");
        qputenv("https_proxy", environment.toUtf8());
        qputenv("no_proxy", bypass.toUtf8());
        QString problem;
        const QUrl chosen = httpsProxyFor(key, host, problem);
        qputenv("https_proxy", savedProxy);
        qputenv("no_proxy", savedBypass);
        if (proxy == u"unusable") {
            QVERIFY(chosen.isEmpty());
            QVERIFY2(problem.contains(u"https_proxy"_qs) && !problem.contains(u"proxy.example"_qs),
                     qPrintable(problem));
            return;
        }
        QCOMPARE(problem, QString());
        QCOMPARE(chosen.toString(), proxy);
    }

    // The box for a send without a session has its line too.
    void sendWithoutSessionIsReported() {
        MailControls mail;
        StderrCapture stderrLines;
        QCOMPARE(mail.messages.setAction(MailMessages::Send), qint32(MailError::NoSession));
        QVERIFY2(stderrLines.text().startsWith("sekora: send: no signed-on session"),
                 stderrLines.text().constData());
    }

    void recipients() {
        TestConfig config;
        QCOMPARE(presetRecipients(),
                 QStringList({SEKORA_RECIPIENT_FIRST, SEKORA_RECIPIENT_SECOND}));
        config.write(u"[recipients]\nfirst=a@example.co.jp\nsecond=b@example.co.jp\n"_qs);
        QCOMPARE(presetRecipients(), QStringList({u"a@example.co.jp"_qs, u"b@example.co.jp"_qs}));
        config.write(u"[recipients]\nsecond=b@example.co.jp\n"_qs);
        QCOMPARE(presetRecipients(), QStringList({SEKORA_RECIPIENT_FIRST, u"b@example.co.jp"_qs}));
    }

    void exampleConfiguration() {
        TestConfig config;
        QFile example(QStringLiteral(SEKORA_SOURCE_DIR "/packaging/sekora.conf.example"));
        QVERIFY(example.open(QIODevice::ReadOnly));
        config.write(QString::fromUtf8(example.readAll()));
        QString problem;
        const std::optional<MailConfig> loaded = loadMailConfig(problem);
        QVERIFY2(loaded, qPrintable(problem));
        QCOMPARE(loaded->transport, MailConfig::Transport::Smtp);
        QCOMPARE(loaded->url, u"smtp://mail.example.co.jp:587"_qs);
        QCOMPARE(loaded->from, u"uketsuke@example.co.jp"_qs);
        QCOMPARE(loaded->user, u"uketsuke"_qs);
        QVERIFY(loaded->passwordCommand.isEmpty());
        QVERIFY(loaded->tlsRequired);
        QCOMPARE(loaded->timeoutSeconds, 30);
        QCOMPARE(presetRecipients(),
                 QStringList({u"bucho@example.co.jp"_qs, u"kacho@example.co.jp"_qs}));
    }

    // The files merge key by key: the user's file overrides the keys it holds and nothing else,
    // and never a key the administrator locked.
    void filesMergeKeyByKey_data() {
        QTest::addColumn<QString>("locked"); // the machine-wide file's locked=
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("first");
        const QString machineFrom = u"uketsuke@example.co.jp"_qs;
        const QString machineFirst = u"bucho@example.co.jp"_qs;
        QTest::newRow("a user's file with one key")
            << QString() << u"[recipients]\nfirst=shitencho@example.co.jp\n"_qs << machineFrom
            << u"shitencho@example.co.jp"_qs;
        QTest::newRow("an empty user's file")
            << QString() << QString() << machineFrom << machineFirst;
        QTest::newRow("a key of the user's own")
            << QString() << u"[mail]\nfrom=madoguchi@example.co.jp\n"_qs
            << u"madoguchi@example.co.jp"_qs << machineFirst;
        QTest::newRow("a locked key")
            << u"from, ca_file"_qs
            << u"[mail]\nfrom=madoguchi@example.co.jp\n[recipients]\nfirst=x@example.co.jp\n"_qs
            << machineFrom << u"x@example.co.jp"_qs;
        QTest::newRow("every key locked")
            << u"true"_qs
            << u"[mail]\nfrom=madoguchi@example.co.jp\n[recipients]\nfirst=x@example.co.jp\n"_qs
            << machineFrom << machineFirst;
    }

    void filesMergeKeyByKey() {
        QFETCH(QString, locked);
        QFETCH(QString, user);
        QFETCH(QString, from);
        QFETCH(QString, first);
        TestConfig config;
        config.writeMachine(
            u"[mail]\ntransport=maildir\nmaildir=/tmp/x\nfrom=uketsuke@example.co.jp\n"
            "locked=%1\n[recipients]\nfirst=bucho@example.co.jp\n"_qs.arg(locked));
        config.write(user);
        QString problem;
        const std::optional<MailConfig> loaded = loadMailConfig(problem);
        QVERIFY2(loaded, qPrintable(problem));
        QCOMPARE(loaded->from, from);
        QCOMPARE(presetRecipients().first(), first);
    }

    // Files that name no account yet are a first start: the set-up is shown, whatever else the
    // files hold.
    void firstStart_data() {
        QTest::addColumn<QString>("machine"); // null: no machine-wide file
        QTest::addColumn<QString>("user");    // null: no user's file; "->" a dangling link
        QTest::newRow("no file at all") << QString() << QString();
        QTest::newRow("an empty user's file") << QString() << u""_qs;
        QTest::newRow("a dangling link") << QString() << u"->"_qs;
        QTest::newRow("a machine-wide file with ca_file only")
            << u"[mail]\nca_file=/etc/ssl/office.pem\n"_qs << QString();
        QTest::newRow("recipients only")
            << QString() << u"[recipients]\nfirst=a@example.co.jp\n"_qs;
        // An office's roll-out: the administrator names the server, each user the sender.
        QTest::newRow("the administrator's server, no sender")
            << u"[mail]\ntransport=smtp\nurl=smtp://mail.example.co.jp:587\nauth=password\n"_qs
            << QString();
    }

    void firstStart() {
        QFETCH(QString, machine);
        QFETCH(QString, user);
        TestConfig config;
        QFile::remove(config.path());
        if (!machine.isNull())
            config.writeMachine(machine);
        if (user == u"->")
            QVERIFY(QFile::link(config.dir() + u"/dotfiles/sekora.conf"_qs, config.path()));
        else if (!user.isNull())
            config.write(user);
        MailSession session;
        int shown = 0;
        session.setSetupPrompt([&shown] {
            ++shown;
            return std::optional<MailSession::SetupResult>();
        });
        QCOMPARE(session.setAction(MailSession::SignOn), qint32(MailError::UserAbort));
        QCOMPARE(shown, 1);
    }

    // A login asked for without a login name logs in as the sender; without a login asked for,
    // none is made.
    void loginNameDefaultsToTheSender_data() {
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QString>("user");
        QTest::newRow("password") << u"auth=password"_qs << u"uketsuke@example.co.jp"_qs;
        QTest::newRow("oauth2") << u"auth=oauth2\noauth_client_id=x"_qs
                                << u"uketsuke@example.co.jp"_qs;
        QTest::newRow("no login") << u"auth=none"_qs << QString();
        QTest::newRow("none asked for") << QString() << QString();
    }

    void loginNameDefaultsToTheSender() {
        QFETCH(QString, auth);
        QFETCH(QString, user);
        TestConfig config;
        config.write(u"[mail]\ntransport=smtp\nurl=smtps://mail.example.co.jp\n"
                     "from=uketsuke@example.co.jp\n%1\n"_qs.arg(auth));
        QString problem;
        const std::optional<MailConfig> loaded = loadMailConfig(problem);
        QVERIFY2(loaded, qPrintable(problem));
        QCOMPARE(loaded->user, user);
    }

    // A value whose bytes are not UTF-8 (a file saved in Shift_JIS) is that key's fault, never
    // a quiet return to a default; a recipient so written is refused when sent to.
    void unreadableValues_data() {
        QTest::addColumn<QByteArray>("key");
        for (const char* key : {"transport", "from", "timeout", "user", "password_command",
                                "ehlo_name", "sendmail", "first", "second"})
            QTest::newRow(key) << QByteArray(key);
    }

    void unreadableValues() {
        QFETCH(QByteArray, key);
        TestConfig config;
        QByteArray ini = "[mail]\ntransport=smtp\nurl=smtp://127.0.0.1:1\ntls=none\n"
                         "from=a@example.co.jp\nuser=u\npassword_command=printf x\n"
                         "ehlo_name=pc.example.co.jp\ntimeout=5\nsendmail=/usr/sbin/sendmail\n"
                         "[recipients]\nfirst=a@example.co.jp\nsecond=b@example.co.jp\n";
        // "受付" in Shift_JIS, spliced into the value.
        const qsizetype at = ini.indexOf('\n' + key + '=') + key.size() + 2;
        ini.insert(at, "\x8e\xf3\x95\x74");
        QFile file(config.path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();

        StderrCapture stderrLines;
        const bool recipient = key == "first" || key == "second";
        QString problem;
        const std::optional<MailConfig> loaded = loadMailConfig(problem);
        if (!recipient) {
            QVERIFY(!loaded);
            QVERIFY2(
                problem.contains(u"[mail] "_qs + QString::fromLatin1(key) + u": cannot be read"_qs),
                qPrintable(problem));
            return;
        }
        QVERIFY2(loaded, qPrintable(problem));
        const QStringList recipients = presetRecipients();
        const QString value = recipients[key == "first" ? 0 : 1];
        QVERIFY(value != QStringLiteral(SEKORA_RECIPIENT_FIRST));
        QVERIFY(value != QStringLiteral(SEKORA_RECIPIENT_SECOND));
        QVERIFY(value.endsWith(u"@example.co.jp"_qs));
        QVERIFY2(stderrLines.text().contains("[recipients] " + key + ": cannot be read"),
                 stderrLines.text().constData());
        // Refused by the send as an invalid recipient, never delivered elsewhere.
        QVERIFY(!isPlainAddress(value));
    }

    // locked= is read without regard to case, with commas or blanks between names; a word that
    // names no key locks everything, and says so, rather than nothing.
    void lockedWords_data() {
        QTest::addColumn<QString>("locked");
        QTest::addColumn<QStringList>("lockedKeys"); // of url, tls, from
        QTest::addColumn<bool>("notice");
        const QStringList all{u"url"_qs, u"tls"_qs, u"from"_qs};
        QTest::newRow("names") << u"url, tls"_qs << QStringList{u"url"_qs, u"tls"_qs} << false;
        QTest::newRow("the README's example")
            << u"url, tls, ca_file, first, second"_qs << QStringList{u"url"_qs, u"tls"_qs} << false;
        QTest::newRow("capitals") << u"URL"_qs << QStringList{u"url"_qs} << false;
        QTest::newRow("blanks") << u"url tls"_qs << QStringList{u"url"_qs, u"tls"_qs} << false;
        QTest::newRow("TRUE") << u"TRUE"_qs << all << false;
        QTest::newRow("semicolon") << u"url;tls"_qs << all << true;
        QTest::newRow("star") << u"*"_qs << all << true;
        QTest::newRow("yes") << u"yes"_qs << all << true;
        QTest::newRow("nothing") << QString() << QStringList() << false;
    }

    void lockedWords() {
        QFETCH(QString, locked);
        QFETCH(QStringList, lockedKeys);
        QFETCH(bool, notice);
        TestConfig config;
        config.writeMachine(u"[mail]\nlocked=%1\n"_qs.arg(locked));
        const ConfigFiles files;
        for (const char* key : {"url", "tls", "from"})
            QCOMPARE(files.isLocked(key), lockedKeys.contains(QLatin1String(key)));
        QCOMPARE(files.notices().isEmpty(), !notice);
        if (notice)
            QVERIFY2(files.notices().first().contains(config.machinePath()),
                     qPrintable(files.notices().first()));
    }

    // A settings file that is no plain file of a settings file's size is that file's problem,
    // named with its path, at once: never a hang (a FIFO), never gigabytes read (/dev/zero).
    void unusualFiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("machineWide");
        for (const bool machine : {false, true}) {
            const char* whose = machine ? "machine-wide " : "user's ";
            for (const char* kind : {"FIFO", "link to /dev/zero", "folder", "70 KiB"})
                QTest::newRow(qPrintable(QString::fromLatin1(whose) + QLatin1String(kind)))
                    << QString::fromLatin1(kind) << machine;
        }
    }

    void unusualFiles() {
        QFETCH(QString, kind);
        QFETCH(bool, machineWide);
        TestConfig config;
        config.write(maildirIni(config.dir() + u"/Maildir"_qs));
        const QString path = machineWide ? config.machinePath() : config.path();
        QFile::remove(path);
        QDir().mkpath(QFileInfo(path).path());
        if (kind == u"FIFO")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == u"folder")
            QVERIFY(QDir().mkpath(path));
        else if (kind.startsWith(u"link"))
            QVERIFY(QFile::link(u"/dev/zero"_qs, path));
        else {
            QFile big(path);
            QVERIFY(big.open(QIODevice::WriteOnly));
            big.write("[mail]\n# " + QByteArray(70 * 1024, 'x') + '\n');
        }
        QElapsedTimer clock;
        clock.start();
        QString problem;
        QVERIFY(!loadMailConfig(problem));
        QVERIFY2(problem.contains(path), qPrintable(problem));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }

    // An IPv6 address is written in brackets, the only form a URL has for it.
    void ipv6Loopback() {
        TestConfig config;
        config.write(u"[mail]\ntransport=smtp\nurl=smtp://[::1]:25\ntls=none\nuser=u\n"
                     "from=a@example.co.jp\n"_qs);
        QString problem;
        QVERIFY2(loadMailConfig(problem), qPrintable(problem));
    }

    void passwordPrompt() {
        TestConfig config;
        config.write(u"[mail]\ntransport=smtp\nurl=smtp://127.0.0.1:1\nfrom=a@example.co.jp\n"
                     "user=uketsuke\n"_qs);
        MailSession session;
        QString askedServer;
        session.setPasswordPrompt([&](const PasswordRequest& request) {
            askedServer = request.server + u' ' + request.user;
            return std::optional<PasswordAnswer>();
        });
        QCOMPARE(session.setAction(MailSession::SignOn), qint32(MailError::UserAbort));
        QCOMPARE(askedServer, u"smtp://127.0.0.1:1 uketsuke"_qs);

        config.write(u"[mail]\ntransport=smtp\nurl=smtp://127.0.0.1:1\nfrom=a@example.co.jp\n"
                     "user=uketsuke\npassword_command=false\n"_qs);
        askedServer.clear();
        QCOMPARE(session.setAction(MailSession::SignOn), qint32(MailError::LoginFailure));
        QVERIFY(askedServer.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMailSession)
#include "test_mail_session.moc"
