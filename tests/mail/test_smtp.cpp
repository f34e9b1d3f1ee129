#include "mail/mail_error.h"
#include "mail_fixtures.h"
#include "mail_test_helpers.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

namespace {

const QString kFrom = QStringLiteral("uketsuke@example.co.jp");
const QString kTo = QStringLiteral("bucho@example.co.jp");

// A loopback server, a configuration that points at it, and the mail controls.
struct SmtpSetUp {
    LoopbackSmtp server;
    TestConfig config;
    MailControls mail;

    // Starts the server and writes the configuration; `extra` is added to [mail], with CA and
    // PORT standing for the server's certificate and port.
    bool start(const LoopbackSmtp::Options& options, QString extra, const QString& from = kFrom) {
        if (!server.start(options))
            return false;
        extra.replace(u"CA"_qs, server.certFile())
            .replace(u"PORT"_qs, QString::number(server.port()));
        config.write(u"[mail]\ntransport=smtp\nurl=smtp://127.0.0.1:%1\nfrom=%2\ntimeout=5\n%3\n"_qs
                         .arg(server.port())
                         .arg(from, extra));
        return true;
    }
};

} // namespace

class TestSmtp : public QObject {
    Q_OBJECT
  private slots:
    void outcomes_data() {
        QTest::addColumn<QString>("tls");
        QTest::addColumn<QString>("auth");
        QTest::addColumn<bool>("greeting421");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("extra"); // added to [mail]; CA stands for the test certificate
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<qint32>("signOn");
        QTest::addColumn<qint32>("send");

        const QString none = QStringLiteral("none");
        const QString plain = QStringLiteral("tls=none");
        const QString trusted = QStringLiteral("ca_file=CA");
        const QString login = QStringLiteral("user=uketsuke\npassword_command=printf s3cret");
        QTest::newRow("plain") << none << QString() << false << false << plain << kFrom << kTo << 0
                               << 0;
        QTest::newRow("STARTTLS with AUTH")
            << QStringLiteral("starttls") << QStringLiteral("uketsuke:s3cret") << false << false
            << trusted + u'\n' + login << kFrom << kTo << 0 << 0;
        QTest::newRow("implicit TLS")
            << QStringLiteral("smtps") << QString() << false << false
            << QStringLiteral("ca_file=CA\nurl=smtps://127.0.0.1:PORT") << kFrom << kTo << 0 << 0;
        QTest::newRow("recipient refused")
            << none << QString() << false << false << plain << kFrom
            << QStringLiteral("unknown@example.co.jp") << 0 << qint32(MailError::UnknownRecipient);
        QTest::newRow("sender refused") << none << QString() << false << false << plain
                                        << QStringLiteral("blocked@example.co.jp") << kTo << 0
                                        << qint32(MailError::AccessDenied);
        QTest::newRow("password refused")
            << QStringLiteral("starttls") << QStringLiteral("uketsuke:other") << false << false
            << trusted + u'\n' + login << kFrom << kTo << qint32(MailError::LoginFailure)
            << qint32(MailError::NoSession);
        QTest::newRow("server offers no AUTH although a user is set")
            << none << QString() << false << false << plain + u'\n' + login << kFrom << kTo
            << qint32(MailError::LoginFailure) << qint32(MailError::NoSession);
        QTest::newRow("421 at greeting")
            << none << QString() << true << false << plain << kFrom << kTo
            << qint32(MailError::NetworkFailure) << qint32(MailError::NoSession);
        QTest::newRow("STARTTLS required but not offered: no plain fallback")
            << none << QString() << false << false << QString() << kFrom << kTo
            << qint32(MailError::NetworkFailure) << qint32(MailError::NoSession);
        QTest::newRow("untrusted certificate")
            << QStringLiteral("starttls") << QString() << false << false << QString() << kFrom
            << kTo << qint32(MailError::NetworkFailure) << qint32(MailError::NoSession);
        QTest::newRow("connection dropped in DATA")
            << none << QString() << false << true << plain << kFrom << kTo << 0
            << qint32(MailError::NetworkFailure);
    }

    void outcomes() {
        QFETCH(QString, tls);
        QFETCH(QString, auth);
        QFETCH(bool, greeting421);
        QFETCH(bool, drop);
        QFETCH(QString, extra);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(qint32, signOn);
        QFETCH(qint32, send);

        LoopbackSmtp::Options options;
        options.tls = tls;
        options.auth = auth;
        options.greeting421 = greeting421;
        options.drop = drop;
        SmtpSetUp s;
        QVERIFY(s.start(options, extra, from));
        QCOMPARE(s.mail.signOn(), signOn);
        QCOMPARE(composeAndSend(s.mail.messages, to, u"受付表 (電話あり) [T]"_qs, u"本文\r"_qs),
                 send);

        const QList<QJsonObject> received = s.server.messages();
        QCOMPARE(received.size(), send == 0 ? 1 : 0);
        if (send == 0) {
            QCOMPARE(received[0][u"mail_from"].toString(), from);
            QCOMPARE(received[0][u"rcpt_tos"].toArray(), QJsonArray{to});
            QCOMPARE(received[0][u"subject"].toString(), u"受付表 (電話あり) [T]"_qs);
        }
    }

    // Every refusal gets the box that names its cause.
    void refusals_data() {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<int>("size");
        QTest::addColumn<qint32>("number");
        const auto row = [](const char* name, const char* reply, qint32 number, int size = 0) {
            QTest::newRow(name) << (reply ? QStringList{QLatin1String(reply)} : QStringList())
                                << size << number;
        };
        row("declared SIZE over the limit", nullptr, MailError::TextTooLarge, 100);
        row("552 5.3.4 at MAIL", "MAIL=552 5.3.4 Message size exceeds fixed limit",
            MailError::TextTooLarge);
        row("530 at MAIL", "MAIL=530 5.7.0 Authentication required", MailError::LoginFailure);
        row("sender not owned by the login",
            "MAIL=553 5.7.1 <uketsuke@example.co.jp>: Sender address rejected: not owned by user",
            MailError::AccessDenied);
        row("sender domain unknown", "MAIL=550 5.1.8 Sender address rejected: Domain not found",
            MailError::AccessDenied);
        row("temporary failure at MAIL", "MAIL=451 4.3.0 Temporary lookup failure",
            MailError::Failure);
        row("unknown recipient", "RCPT=550 5.1.1 User unknown", MailError::UnknownRecipient);
        row("relaying denied", "RCPT=554 5.7.1 Relay access denied", MailError::AccessDenied);
        row("too many recipients", "RCPT=452 4.5.3 Too many recipients",
            MailError::TooManyRecipients);
        row("530 at RCPT", "RCPT=530 5.7.0 Authentication required", MailError::LoginFailure);
        row("421 at RCPT", "RCPT=421 4.7.0 closing connection", MailError::NetworkFailure);
        row("552 after DATA", "DATA=552 5.3.4 Message too big", MailError::TextTooLarge);
    }

    void refusals() {
        QFETCH(QStringList, replies);
        QFETCH(int, size);
        QFETCH(qint32, number);
        LoopbackSmtp::Options options;
        options.replies = replies;
        options.size = size;
        SmtpSetUp s;
        QVERIFY(s.start(options, u"tls=none"_qs));
        QCOMPARE(s.mail.signOn(), 0);
        StderrCapture stderrLines;
        QCOMPARE(composeAndSend(s.mail.messages, kTo, u"件名"_qs, u"本文"_qs), number);
        QCOMPARE(stderrLines.text().count('\n'), 1);
        QCOMPARE(s.server.messages().size(), 0);
        QTRY_COMPARE(s.server.connections().size(), 2);
        for (const QStringList& commands : s.server.connections())
            QCOMPARE(commands.last(), u"QUIT"_qs);
    }

    // Strict servers refuse a bare host name; every connection, sign-on included, says QUIT.
    void greetingAndGoodbye_data() {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("ehlo"); // empty: any name a strict server accepts
        QTest::newRow("the host's own name")
            << u"user=uketsuke\npassword_command=printf s3cret\nca_file=CA"_qs << QString();
        QTest::newRow("ehlo_name set") << u"ca_file=CA\nehlo_name=uketsuke-pc.example.co.jp"_qs
                                       << u"uketsuke-pc.example.co.jp"_qs;
    }

    void greetingAndGoodbye() {
        QFETCH(QString, extra);
        QFETCH(QString, ehlo);
        LoopbackSmtp::Options options;
        options.tls = u"starttls"_qs;
        options.strictHelo = true;
        if (extra.contains(u"user="_qs))
            options.auth = u"uketsuke:s3cret"_qs;
        SmtpSetUp s;
        QVERIFY(s.start(options, extra));
        QCOMPARE(s.mail.signOn(), 0);
        QCOMPARE(composeAndSend(s.mail.messages, kTo, u"件名"_qs, u"本文"_qs), 0);
        QCOMPARE(s.server.messages().size(), 1);

        QTRY_COMPARE(s.server.connections().size(), 2);
        for (const QStringList& commands : s.server.connections()) {
            QVERIFY2(commands.first().startsWith(u"EHLO "_qs), qPrintable(commands.join(u' ')));
            if (!ehlo.isEmpty())
                QCOMPARE(commands.first(), u"EHLO "_qs + ehlo);
            QCOMPARE(commands.last(), u"QUIT"_qs);
        }
        QVERIFY(s.server.connections()[0].contains(u"AUTH"_qs) == !options.auth.isEmpty());
    }

    // An OAuth 2.0 access token, printed by the token helper, goes out with SASL XOAUTH2.
    void oauth2_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint32>("number");
        QTest::newRow("token accepted") << u"ya29.good-token"_qs << qint32(0);
        QTest::newRow("token refused") << u"ya29.expired"_qs << qint32(MailError::LoginFailure);
    }

    void oauth2() {
        QFETCH(QString, token);
        QFETCH(qint32, number);
        LoopbackSmtp::Options options;
        options.tls = u"starttls"_qs;
        options.xoauth2 = u"uketsuke@example.co.jp:ya29.good-token"_qs;
        SmtpSetUp s;
        QVERIFY(s.start(options, u"ca_file=CA\nauth=oauth2\nuser=uketsuke@example.co.jp\n"
                                 "password_command=printf %s\\n "_qs +
                                     token));
        StderrCapture stderrLines;
        QCOMPARE(s.mail.signOn(), number);
        QVERIFY(!stderrLines.text().contains(token.toUtf8()));
        if (number == 0) {
            QCOMPARE(composeAndSend(s.mail.messages, kTo, u"件名"_qs, u"本文"_qs), 0);
            QCOMPARE(s.server.messages().size(), 1);
        }
    }

    void passwordCommand_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<qint32>("number");
        // In the file a backslash is written twice; double quotes group words.
        QTest::newRow("quoted word, CR LF line end")
            << uR"(printf "%s\r\n" "s3 cret")"_qs << qint32(0);
        QTest::newRow("failing command")
            << uR"(sh -c "echo 's3 cret'; exit 3")"_qs << qint32(MailError::LoginFailure);
        QTest::newRow("endless output") << u"cat /dev/zero"_qs << qint32(MailError::LoginFailure);
    }

    void passwordCommand() {
        QFETCH(QString, command);
        QFETCH(qint32, number);
        LoopbackSmtp::Options options;
        options.auth = u"uketsuke:s3 cret"_qs;
        SmtpSetUp s;
        QVERIFY(s.start(options, u"tls=none\nuser=uketsuke\npassword_command="_qs + command));
        StderrCapture stderrLines;
        QCOMPARE(s.mail.signOn(), number);
        QVERIFY(!stderrLines.text().contains("s3 cret"));
    }

    // A reply is quoted in the failure line, but its control characters cannot start a line of
    // their own or drive the terminal.
    void repliesAreEscaped() {
        LoopbackSmtp::Options options;
        options.replies = QStringList{uR"(RCPT=550 5.1.1 no\rsuch\x1b[31m user)"_qs};
        SmtpSetUp s;
        QVERIFY(s.start(options, u"tls=none"_qs));
        QCOMPARE(s.mail.signOn(), 0);
        StderrCapture stderrLines;
        QCOMPARE(composeAndSend(s.mail.messages, kTo, u"件名"_qs, u"本文"_qs),
                 qint32(MailError::UnknownRecipient));
        const QByteArray line = stderrLines.text();
        QVERIFY2(line.contains(R"(550 5.1.1 no\x0dsuch\x1b[31m user)"), line.constData());
        QVERIFY(!line.contains('\r') && !line.contains('\x1b'));
        QCOMPARE(line.count('\n'), 1);
    }

    // A server that never answers, at the greeting (sign-on) or after the message (send).
    void stalledServerEndsWithinTheTimeout_data() {
        QTest::addColumn<bool>("atGreeting");
        QTest::newRow("no greeting") << true;
        QTest::newRow("no reply to the message") << false;
    }

    void stalledServerEndsWithinTheTimeout() {
        QFETCH(bool, atGreeting);
        LoopbackSmtp::Options options;
        options.silent = atGreeting;
        options.stall = !atGreeting;
        SmtpSetUp s;
        QVERIFY(s.start(options, u"tls=none\ntimeout=2"_qs));

        QElapsedTimer clock;
        clock.start();
        if (atGreeting) {
            QCOMPARE(s.mail.signOn(), qint32(MailError::NetworkFailure));
        } else {
            QCOMPARE(s.mail.signOn(), 0);
            clock.restart();
            QCOMPARE(composeAndSend(s.mail.messages, kTo, u"件名"_qs, u"本文"_qs),
                     qint32(MailError::NetworkFailure));
        }
        // The configured 2 s bound the whole exchange, the QUIT at its end included; the margin
        // only absorbs a loaded machine.
        QVERIFY2(clock.elapsed() < 3500, qPrintable(QString::number(clock.elapsed())));
    }

    void everyCharacterArrives_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // the text with CR LF line breaks

        QTest::newRow("a line holding a single dot")
            << u"件名"_qs << u"前\r.\r後\r"_qs << u"前\r\n.\r\n後\r\n"_qs;
        QTest::newRow("end-of-data sequence typed in the remarks")
            << u"件名"_qs << u"(備考) a\r\n.\r\nMAIL FROM:<x@y>\r"_qs
            << u"(備考) a\r\n.\r\nMAIL FROM:<x@y>\r\n"_qs;
        const QString longLine = QString(10000, u'長');
        QTest::newRow("remarks line of 10000 characters")
            << u"受付表 (来室) [2026/12/13 9:05:01]"_qs << longLine + u'\r'
            << longLine + u"\r\n"_qs;
        QTest::newRow("emoji and half-width katakana")
            << u"ｾｺﾗ 😀 受付表 (電話あり) [2026/12/13 9:05:01] ｱｲｳｴｵ 𠮷野家"_qs
            << u"😀 ｾｺﾗ\r\n𠮷\r"_qs << u"😀 ｾｺﾗ\r\n𠮷\r\n"_qs;
    }

    void everyCharacterArrives() {
        QFETCH(QString, subject);
        QFETCH(QString, text);
        QFETCH(QString, expected);

        SmtpSetUp s;
        QVERIFY(s.start({}, u"tls=none"_qs));
        QCOMPARE(s.mail.signOn(), 0);
        QCOMPARE(composeAndSend(s.mail.messages, kTo, subject, text), 0);

        const QList<QJsonObject> received = s.server.messages();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0][u"subject"].toString(), subject);
        QCOMPARE(received[0][u"body"].toString(), expected);
        QCOMPARE(received[0][u"defects"].toArray(), QJsonArray{});
        QCOMPARE(received[0][u"bare_cr_or_lf"].toInt(), 0);
        QVERIFY(received[0][u"max_line"].toInt() <= 78);
    }
};

QTEST_GUILESS_MAIN(TestSmtp)
#include "test_smtp.moc"
