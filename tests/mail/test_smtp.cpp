#include "mail/mail_error.h"
#include "mail_fixtures.h"
#include "mail_test_helpers.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

namespace {

const QString kFrom = QStringLiteral("uketsuke@example.co.jp");
const QString kTo = QStringLiteral("bucho@example.co.jp");

QString smtpIni(const LoopbackSmtp& server, const QString& extra, const QString& from = kFrom) {
    return QStringLiteral(
               "[mail]\ntransport=smtp\nurl=smtp://127.0.0.1:%1\nfrom=%2\ntimeout=5\n%3\n")
        .arg(server.port())
        .arg(from, extra);
}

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

        LoopbackSmtp server;
        LoopbackSmtp::Options options;
        options.tls = tls;
        options.auth = auth;
        options.greeting421 = greeting421;
        options.drop = drop;
        QVERIFY(server.start(options));
        extra.replace(QStringLiteral("CA"), server.certFile())
            .replace(QStringLiteral("PORT"), QString::number(server.port()));
        TestConfig config;
        config.write(smtpIni(server, extra, from));

        MailControls mail;
        QCOMPARE(mail.signOn(), signOn);
        QCOMPARE(composeAndSend(mail.messages, to, u"受付表 (電話あり) [T]"_qs, u"本文\r"_qs),
                 send);

        const QList<QJsonObject> received = server.messages();
        QCOMPARE(received.size(), send == 0 ? 1 : 0);
        if (send == 0) {
            QCOMPARE(received[0][u"mail_from"].toString(), from);
            QCOMPARE(received[0][u"rcpt_tos"].toArray(), QJsonArray{to});
            QCOMPARE(received[0][u"subject"].toString(), u"受付表 (電話あり) [T]"_qs);
        }
    }

    void stalledServerEndsWithinTheTimeout() {
        LoopbackSmtp server;
        LoopbackSmtp::Options options;
        options.stall = true;
        QVERIFY(server.start(options));
        TestConfig config;
        config.write(smtpIni(server, QStringLiteral("tls=none\ntimeout=2")));
        MailControls mail;
        QCOMPARE(mail.signOn(), 0);

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(composeAndSend(mail.messages, kTo, u"件名"_qs, u"本文"_qs),
                 qint32(MailError::NetworkFailure));
        // Bounded by the configured 2 s and not by a 120 s wait for the QUIT reply; the margin
        // only absorbs a loaded machine.
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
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

        LoopbackSmtp server;
        QVERIFY(server.start({}));
        TestConfig config;
        config.write(smtpIni(server, QStringLiteral("tls=none")));
        MailControls mail;
        QCOMPARE(mail.signOn(), 0);
        QCOMPARE(composeAndSend(mail.messages, kTo, subject, text), 0);

        const QList<QJsonObject> received = server.messages();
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
