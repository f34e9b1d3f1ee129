/*
 * End-to-end SMTP tests that run MailControls against a loopback server configured per row through
 * LoopbackSmtp::Options. SmtpSetUp starts the server and writes a [mail] configuration pointing at
 * it. Each test then calls signOn, then composeAndSend through the mail controls, and compares the
 * MailError numbers they return, with 0 meaning success. Results are read back from the server's
 * record of delivered messages and of the commands seen on each connection, and from captured
 * stderr, which must hold exactly one escaped failure line.
 */
#include "mail/mail_error.h"
#include "mail_fixtures.h"
#include "mail_test_helpers.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

namespace {

// Default envelope sender and recipient; the server accepts both unless a row overrides them.
const QString kFrom = QStringLiteral("uketsuke@example.co.jp");
const QString kTo = QStringLiteral("bucho@example.co.jp");

// A loopback server, a configuration that points at it, and the mail controls.
struct SmtpSetUp {
    // Members are destroyed in reverse order, so the mail controls go first and the server last.
    LoopbackSmtp server;
    TestConfig config;
    MailControls mail;

    // Starts the server and writes the configuration; `extra` is added to [mail], with CA and
    // PORT standing for the server's certificate and port.
    bool start(const LoopbackSmtp::Options& options, QString extra, const QString& from = kFrom) {
        // Nothing is written when the server fails to start, and callers treat false as a failed
        // test.
        if (!server.start(options))
            return false;
        // Every occurrence of CA and PORT in extra is replaced, so those letters cannot otherwise
        // appear in a row's extra text.
        extra.replace(u"CA"_qs, server.certFile())
            .replace(u"PORT"_qs, QString::number(server.port()));
        // The two-argument arg fills %2 and %3 in one pass, so placeholder-like text inside from
        // or extra is not substituted again. timeout=5 comes before extra, so a row can add its
        // own timeout line after it.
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
    // signOn and send hold the MailError numbers expected from signOn and composeAndSend, with 0
    // for success. When sign-on fails, the send is expected to return NoSession.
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
        // Despite its name, this is the extra text that turns off TLS, not a server option.
        const QString plain = QStringLiteral("tls=none");
        const QString trusted = QStringLiteral("ca_file=CA");
        // The password comes from a shell command's output, matching the server's auth option of
        // user:password.
        const QString login = QStringLiteral("user=uketsuke\npassword_command=printf s3cret");
        QTest::newRow("plain") << none << QString() << false << false << plain << kFrom << kTo << 0
                               << 0;
        QTest::newRow("STARTTLS with AUTH")
            << QStringLiteral("starttls") << QStringLiteral("uketsuke:s3cret") << false << false
            << trusted + u'\n' + login << kFrom << kTo << 0 << 0;
        QTest::newRow("implicit TLS")
            << QStringLiteral("smtps") << QString() << false << false
            << QStringLiteral("ca_file=CA\nurl=smtps://127.0.0.1:PORT") << kFrom << kTo << 0 << 0;
        // Sign-on succeeds, and only the refused RCPT turns into UnknownRecipient.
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
        // A configured user with no AUTH offered by the server fails sign-on instead of sending
        // unauthenticated.
        QTest::newRow("server offers no AUTH although a user is set")
            << none << QString() << false << false << plain + u'\n' + login << kFrom << kTo
            << qint32(MailError::LoginFailure) << qint32(MailError::NoSession);
        QTest::newRow("421 at greeting")
            << none << QString() << true << false << plain << kFrom << kTo
            << qint32(MailError::NetworkFailure) << qint32(MailError::NoSession);
        // extra is empty, so no tls=none line is written. Against a server offering no STARTTLS,
        // this row expects a network failure, not a plain-text session.
        QTest::newRow("STARTTLS required but not offered: no plain fallback")
            << none << QString() << false << false << QString() << kFrom << kTo
            << qint32(MailError::NetworkFailure) << qint32(MailError::NoSession);
        // No ca_file is given, so the loopback server's certificate is not trusted and the TLS
        // session is refused.
        QTest::newRow("untrusted certificate")
            << QStringLiteral("starttls") << QString() << false << false << QString() << kFrom
            << kTo << qint32(MailError::NetworkFailure) << qint32(MailError::NoSession);
        // drop cuts the connection during DATA, after sign-on has already succeeded.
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
        // The trailing CR in the body exercises line-end handling on the way to the server.
        QCOMPARE(composeAndSend(s.mail.messages, to, u"受付表 (電話あり) [T]"_qs, u"本文\r"_qs),
                 send);

        const QList<QJsonObject> received = s.server.messages();
        // The server holds exactly one message only when the send returned 0, and none otherwise.
        QCOMPARE(received.size(), send == 0 ? 1 : 0);
        if (send == 0) {
            QCOMPARE(received[0][u"mail_from"].toString(), from);
            // The envelope must name exactly the one recipient given, nothing more.
            QCOMPARE(received[0][u"rcpt_tos"].toArray(), QJsonArray{to});
            QCOMPARE(received[0][u"subject"].toString(), u"受付表 (電話あり) [T]"_qs);
        }
    }

    // Every refusal gets the box that names its cause.
    void refusals_data() {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<int>("size");
        QTest::addColumn<qint32>("number");
        QTest::addColumn<QString>("key"); // the key the failure line names, if any
        // Each reply is a script entry of the form COMMAND=reply that the server answers with at
        // that command. A null reply leaves the script empty, and size sets the server's declared
        // SIZE limit.
        const auto row = [](const char* name, const char* reply, qint32 number, int size = 0,
                            const QString& key = QString()) {
            QTest::newRow(name) << (reply ? QStringList{QLatin1String(reply)} : QStringList())
                                << size << number << key;
        };
        // No reply is scripted. A limit of 100 bytes is below the message's size, so the client
        // must refuse on the declared SIZE alone.
        row("declared SIZE over the limit", nullptr, MailError::TextTooLarge, 100);
        row("552 5.3.4 at MAIL", "MAIL=552 5.3.4 Message size exceeds fixed limit",
            MailError::TextTooLarge);
        row("530 at MAIL", "MAIL=530 5.7.0 Authentication required", MailError::LoginFailure);
        // Sender refusals name the [mail] from key in the failure line, since the configured
        // sender is the cause.
        row("sender not owned by the login",
            "MAIL=553 5.7.1 <uketsuke@example.co.jp>: Sender address rejected: not owned by user",
            MailError::AccessDenied, 0, u"[mail] from"_qs);
        row("sender domain unknown", "MAIL=550 5.1.8 Sender address rejected: Domain not found",
            MailError::AccessDenied, 0, u"[mail] from"_qs);
        // A 4xx reply at MAIL maps to the generic Failure, not to AccessDenied.
        row("temporary failure at MAIL", "MAIL=451 4.3.0 Temporary lookup failure",
            MailError::Failure);
        row("unknown recipient", "RCPT=550 5.1.1 User unknown", MailError::UnknownRecipient);
        row("relaying denied", "RCPT=554 5.7.1 Relay access denied", MailError::AccessDenied);
        row("too many recipients", "RCPT=452 4.5.3 Too many recipients",
            MailError::TooManyRecipients);
        row("530 at RCPT", "RCPT=530 5.7.0 Authentication required", MailError::LoginFailure);
        // 421 means the server is closing, so it counts as a network failure even at RCPT.
        row("421 at RCPT", "RCPT=421 4.7.0 closing connection", MailError::NetworkFailure);
        row("552 after DATA", "DATA=552 5.3.4 Message too big", MailError::TextTooLarge);
    }

    void refusals() {
        QFETCH(QStringList, replies);
        QFETCH(int, size);
        QFETCH(qint32, number);
        QFETCH(QString, key);
        LoopbackSmtp::Options options;
        options.replies = replies;
        options.size = size;
        SmtpSetUp s;
        QVERIFY(s.start(options, u"tls=none"_qs));
        QCOMPARE(s.mail.signOn(), 0);
        StderrCapture stderrLines;
        QCOMPARE(composeAndSend(s.mail.messages, kTo, u"件名"_qs, u"本文"_qs), number);
        // Exactly one line is written to stderr for the failure.
        QCOMPARE(stderrLines.text().count('\n'), 1);
        QVERIFY2(stderrLines.text().contains(key.toUtf8()), stderrLines.text().constData());
        QCOMPARE(s.server.messages().size(), 0);
        // Two connections are expected, one for signOn and one for the send. QTRY_COMPARE retries
        // until the server has logged the second.
        QTRY_COMPARE(s.server.connections().size(), 2);
        for (const QStringList& commands : s.server.connections())
            QCOMPARE(commands.last(), u"QUIT"_qs);
    }

    // Only a lasting refusal at AUTH says the password is wrong; a temporary one says nothing of
    // it (so a saved password is kept), and 421 is the network's.
    void authRefusals_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<qint32>("number");
        // 535 is a permanent refusal and the only one that reports a wrong password.
        QTest::newRow("535") << u"535 5.7.8 Authentication credentials invalid"_qs
                             << qint32(MailError::LoginFailure);
        QTest::newRow("454") << u"454 4.7.0 Temporary authentication failure"_qs
                             << qint32(MailError::Failure);
        QTest::newRow("421") << u"421 4.7.0 Try again later, closing connection"_qs
                             << qint32(MailError::NetworkFailure);
    }

    void authRefusals() {
        QFETCH(QString, reply);
        QFETCH(qint32, number);
        LoopbackSmtp::Options options;
        options.auth = u"uketsuke:s3cret"_qs;
        // Only the AUTH command gets the scripted reply; everything else follows the server's
        // defaults.
        options.replies = QStringList{u"AUTH="_qs + reply};
        SmtpSetUp s;
        QVERIFY(s.start(options, u"tls=none\nuser=uketsuke\npassword_command=printf s3cret"_qs));
        StderrCapture stderrLines;
        QCOMPARE(s.mail.signOn(), number);
        // The server's reply text must be quoted in the failure output.
        QVERIFY2(stderrLines.text().contains(reply.toUtf8()), stderrLines.text().constData());
    }

    // Strict servers refuse a bare host name; every connection, sign-on included, says QUIT.
    void greetingAndGoodbye_data() {
        QTest::addColumn<QString>("extra");
        // An empty ehlo column only requires that the greeting starts with EHLO.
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
        // strictHelo makes the server refuse a greeting name it considers bare.
        options.strictHelo = true;
        // The server expects credentials only in the row whose extra configures a user.
        if (extra.contains(u"user="_qs))
            options.auth = u"uketsuke:s3cret"_qs;
        SmtpSetUp s;
        QVERIFY(s.start(options, extra));
        QCOMPARE(s.mail.signOn(), 0);
        QCOMPARE(composeAndSend(s.mail.messages, kTo, u"件名"_qs, u"本文"_qs), 0);
        QCOMPARE(s.server.messages().size(), 1);

        QTRY_COMPARE(s.server.connections().size(), 2);
        for (const QStringList& commands : s.server.connections()) {
            // The first recorded command on every connection must be an EHLO.
            QVERIFY2(commands.first().startsWith(u"EHLO "_qs), qPrintable(commands.join(u' ')));
            if (!ehlo.isEmpty())
                QCOMPARE(commands.first(), u"EHLO "_qs + ehlo);
            QCOMPARE(commands.last(), u"QUIT"_qs);
        }
        // AUTH appears on the sign-on connection exactly when the server was given credentials.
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
        // The server accepts XOAUTH2 only for this user and token pair.
        options.xoauth2 = u"uketsuke@example.co.jp:ya29.good-token"_qs;
        SmtpSetUp s;
        QVERIFY(s.start(options, u"ca_file=CA\nauth=oauth2\nuser=uketsuke@example.co.jp\n"
                                 "password_command=printf %s\\n "_qs +
                                     token));
        StderrCapture stderrLines;
        QCOMPARE(s.mail.signOn(), number);
        // The token must never appear in stderr, whether it was accepted or not.
        QVERIFY(!stderrLines.text().contains(token.toUtf8()));
        // The server's reason, decoded from its challenge.
        if (number != 0)
            QVERIFY2(stderrLines.text().contains("token refused: schemes bearer, scope smtp, "
                                                 "status 401"),
                     stderrLines.text().constData());
        // Only after an accepted token is the send tried, and it must deliver one message.
        if (number == 0) {
            QCOMPARE(composeAndSend(s.mail.messages, kTo, u"件名"_qs, u"本文"_qs), 0);
            QCOMPARE(s.server.messages().size(), 1);
        }
    }

    void passwordCommand_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<qint32>("number");
        QTest::addColumn<QString>("said"); // in the failure line
        // In the file a backslash is written twice; double quotes group words.
        QTest::newRow("quoted word, CR LF line end")
            << uR"(printf "%s\r\n" "s3 cret")"_qs << qint32(0) << QString();
        QTest::newRow("failing command")
            << uR"(sh -c "echo 's3 cret'; exit 3")"_qs << qint32(MailError::LoginFailure)
            << u"exited with status 3"_qs;
        QTest::newRow("failing command with its reason")
            << uR"(sh -c "echo 'token expired: sign in again' >&2; echo second >&2; exit 1")"_qs
            << qint32(MailError::LoginFailure) << u"status 1: token expired: sign in again ("_qs;
        // true exits 0 with empty output, which still counts as a sign-on failure.
        QTest::newRow("prints nothing")
            << u"true"_qs << qint32(MailError::LoginFailure) << u"printed no password or token"_qs;
        // The command's output is cut off at a limit instead of being read forever.
        QTest::newRow("endless output")
            << u"cat /dev/zero"_qs << qint32(MailError::LoginFailure) << u"printed more than"_qs;
    }

    void passwordCommand() {
        QFETCH(QString, command);
        QFETCH(qint32, number);
        QFETCH(QString, said);
        LoopbackSmtp::Options options;
        // The password contains a space, so the command's quoting must keep it as one word.
        options.auth = u"uketsuke:s3 cret"_qs;
        SmtpSetUp s;
        QVERIFY(s.start(options, u"tls=none\nuser=uketsuke\npassword_command="_qs + command));
        StderrCapture stderrLines;
        QCOMPARE(s.mail.signOn(), number);
        const QByteArray line = stderrLines.text();
        // The password itself must never be echoed in the failure output.
        QVERIFY(!line.contains("s3 cret"));
        QVERIFY2(line.contains(said.toUtf8()), line.constData());
        QVERIFY(!line.contains("second"));
        // A command that failed never reaches the server: nothing was sent as a password.
        if (number != 0)
            QTRY_COMPARE(s.server.connections().size(), 0);
    }

    // A reply is quoted in the failure line, but its control characters cannot start a line of
    // their own or drive the terminal, nor can a direction override reorder the line as shown.
    void repliesAreEscaped_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("CR and ESC") << uR"(RCPT=550 5.1.1 no\rsuch\x1b[31m user)"_qs
                                    << QByteArray(R"(550 5.1.1 no\x0dsuch\x1b[31m user)");
        QTest::newRow("right-to-left override")
            << uR"(RCPT=550 5.1.1 user \u202eftp.exe unknown)"_qs
            << QByteArray(R"(550 5.1.1 user \u202eftp.exe unknown)");
    }

    void repliesAreEscaped() {
        QFETCH(QString, reply);
        QFETCH(QByteArray, written);
        LoopbackSmtp::Options options;
        options.replies = QStringList{reply};
        SmtpSetUp s;
        QVERIFY(s.start(options, u"tls=none"_qs));
        QCOMPARE(s.mail.signOn(), 0);
        StderrCapture stderrLines;
        QCOMPARE(composeAndSend(s.mail.messages, kTo, u"件名"_qs, u"本文"_qs),
                 qint32(MailError::UnknownRecipient));
        const QByteArray line = stderrLines.text();
        QVERIFY2(line.contains(written), line.constData());
        // These literals are the raw bytes: CR, ESC and the UTF-8 encoding of U+202E. None of them
        // may reach stderr.
        QVERIFY(!line.contains('\r') && !line.contains('\x1b') && !line.contains("\u202e"));
        QCOMPARE(line.count('\n'), 1);
    }

    // A server that never answers, at the greeting (sign-on) or after the message (send), over
    // TLS too; a slow password command's time counts against the same timeout.
    // A DNS server that never answers: the sign-on still ends within its timeout, and says the
    // name did not resolve, not that the port or security may be wrong.
    void silentResolver() {
        // Skipped unless the environment variable is set, since the test needs a resolver that
        // never answers.
        if (qEnvironmentVariable("SEKORA_SILENT_DNS") != u"1")
            QSKIP("runs in tests/support/silent_dns.sh (ctest: test_smtp_silent_dns)");
        TestConfig config;
        // timeout=3 is the bound the check below measures against.
        config.write(u"[mail]\ntransport=smtp\nurl=smtp://mail.unanswered.example:587\n"
                     "from=uketsuke@example.co.jp\nauth=none\ntimeout=3\n"_qs);
        MailControls mail;
        StderrCapture stderrLines;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(mail.signOn(), qint32(MailError::NetworkFailure));
        // 4500 ms allows 1.5 s beyond the 3 s timeout.
        QVERIFY2(clock.elapsed() < 4500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(stderrLines.text().contains("mail.unanswered.example could not be resolved"),
                 stderrLines.text().constData());
    }

    void stalledServerEndsWithinTheTimeout_data() {
        QTest::addColumn<bool>("atGreeting");
        QTest::addColumn<QString>("tls");
        QTest::addColumn<QString>("extra");
        // silent keeps the server from sending any greeting, so signOn must time out.
        QTest::newRow("no greeting") << true << u"none"_qs << u"tls=none"_qs;
        // The command sleeps 1.2 s of the 2 s timeout, so the wait for the greeting has only the
        // remainder left.
        QTest::newRow("no greeting after a slow password command")
            << true << u"none"_qs
            << u"tls=none\nuser=uketsuke\npassword_command=sh -c \"sleep 1.2; echo s3cret\""_qs;
        QTest::newRow("no reply to the message") << false << u"none"_qs << u"tls=none"_qs;
        QTest::newRow("no reply to the message over TLS")
            << false << u"starttls"_qs << u"ca_file=CA"_qs;
    }

    void stalledServerEndsWithinTheTimeout() {
        QFETCH(bool, atGreeting);
        QFETCH(QString, tls);
        QFETCH(QString, extra);
        LoopbackSmtp::Options options;
        options.silent = atGreeting;
        // stall lets the sign-on succeed but gives no reply after the message is sent.
        options.stall = !atGreeting;
        options.tls = tls;
        SmtpSetUp s;
        // This timeout line comes after the default timeout=5 in the written configuration.
        QVERIFY(s.start(options, extra + u"\ntimeout=2"_qs));

        QElapsedTimer clock;
        clock.start();
        if (atGreeting) {
            QCOMPARE(s.mail.signOn(), qint32(MailError::NetworkFailure));
        } else {
            QCOMPARE(s.mail.signOn(), 0);
            // The clock restarts after sign-on, so only the send is timed in the stalled-reply
            // rows.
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

        // A line holding only a dot must be sent in a way that does not end the DATA section
        // early.
        QTest::newRow("a line holding a single dot")
            << u"件名"_qs << u"前\r.\r後\r"_qs << u"前\r\n.\r\n後\r\n"_qs;
        // A typed end-of-data sequence followed by an SMTP command must arrive as body text, not
        // as a command.
        QTest::newRow("end-of-data sequence typed in the remarks")
            << u"件名"_qs << u"(備考) a\r\n.\r\nMAIL FROM:<x@y>\r"_qs
            << u"(備考) a\r\n.\r\nMAIL FROM:<x@y>\r\n"_qs;
        const QString longLine = QString(10000, u'長');
        // 10000 characters on one line, yet every transmitted line must stay within 78 characters.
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
        // Default-constructed Options give a plain server that accepts everything.
        QVERIFY(s.start({}, u"tls=none"_qs));
        QCOMPARE(s.mail.signOn(), 0);
        QCOMPARE(composeAndSend(s.mail.messages, kTo, subject, text), 0);

        const QList<QJsonObject> received = s.server.messages();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0][u"subject"].toString(), subject);
        QCOMPARE(received[0][u"body"].toString(), expected);
        QCOMPARE(received[0][u"defects"].toArray(), QJsonArray{});
        // The message as received must contain no lone CR or LF.
        QCOMPARE(received[0][u"bare_cr_or_lf"].toInt(), 0);
        QVERIFY(received[0][u"max_line"].toInt() <= 78);
    }
};

// Runs the slots without a GUI; the moc include is needed for the Q_OBJECT class defined in this
// .cpp file.
QTEST_GUILESS_MAIN(TestSmtp)
#include "test_smtp.moc"
