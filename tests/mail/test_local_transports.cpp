#include "mail/mail_error.h"
#include "mail_fixtures.h"
#include "mail_test_helpers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>

namespace {

const QString kNote = u"　部下です。\r\r　山田氏 (ABC商事) 電話あり。\r(備考) 至急\r\n二行目\r"_qs;
const QString kNoteCrLf =
    u"　部下です。\r\n\r\n　山田氏 (ABC商事) 電話あり。\r\n(備考) 至急\r\n二行目\r\n"_qs;

// A stand-in for /usr/sbin/sendmail that records its arguments and input, then exits with the
// status written in its folder's "status" file.
QString writeStandIn(const QString& dir) {
    const QString path = dir + u"/sendmail"_qs;
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\n"
                 "here=$(dirname \"$0\")\n"
                 "printf '%s\\n' \"$@\" > \"$here/args\"\n"
                 "cat > \"$here/input\"\n"
                 "[ -e \"$here/noisy\" ] && head -c 50000000 /dev/zero | tr '\\0' x >&2\n"
                 "exit $(cat \"$here/status\")\n");
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

class TestLocalTransports : public QObject {
    Q_OBJECT
  private slots:
    void maildir() {
        TestConfig config;
        // A comma and non-ASCII text in the path are what they are.
        const QString maildir = config.dir() + u"/受付,控え/Maildir"_qs;
        config.write(u"[mail]\ntransport=maildir\nfrom=uketsuke@example.co.jp\nmaildir="_qs +
                     maildir);
        MailControls mail;
        QCOMPARE(mail.signOn(), 0);
        QCOMPARE(composeAndSend(mail.messages, u"bucho@example.co.jp"_qs,
                                u"受付表 (電話あり) [T]"_qs, kNote),
                 0);

        QCOMPARE(QDir(maildir + u"/tmp"_qs).entryList(QDir::Files), QStringList());
        const QStringList delivered = QDir(maildir + u"/new"_qs).entryList(QDir::Files);
        QCOMPARE(delivered.size(), 1);
        const QJsonObject decoded = decodeMessage(maildir + u"/new/"_qs + delivered[0]);
        QCOMPARE(decoded[u"subject"].toString(), u"受付表 (電話あり) [T]"_qs);
        QCOMPARE(decoded[u"from"].toString(), u"uketsuke@example.co.jp"_qs);
        QCOMPARE(decoded[u"to"].toString(), u"bucho@example.co.jp"_qs);
        QCOMPARE(decoded[u"body"].toString(), kNoteCrLf);
        QCOMPARE(decoded[u"defects"].toArray(), QJsonArray{});
    }

    void sendmail_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("noisy"); // 50 MB on standard error
        QTest::addColumn<qint32>("number");
        QTest::newRow("delivered") << 0 << false << qint32(0);
        QTest::newRow("delivered, noisy") << 0 << true << qint32(0);
        QTest::newRow("no such user") << 67 << false << qint32(MailError::UnknownRecipient);
        QTest::newRow("try again later") << 75 << false << qint32(MailError::NetworkFailure);
        QTest::newRow("try again later, noisy") << 75 << true << qint32(MailError::NetworkFailure);
        QTest::newRow("permission") << 77 << false << qint32(MailError::AccessDenied);
        QTest::newRow("other") << 1 << false << qint32(MailError::Failure);
    }

    void sendmail() {
        QFETCH(int, status);
        QFETCH(bool, noisy);
        QFETCH(qint32, number);
        TestConfig config;
        const QString program = writeStandIn(config.dir());
        if (noisy)
            QFile(config.dir() + u"/noisy"_qs).open(QIODevice::WriteOnly);
        QFile statusFile(config.dir() + u"/status"_qs);
        QVERIFY(statusFile.open(QIODevice::WriteOnly));
        statusFile.write(QByteArray::number(status));
        statusFile.close();
        config.write(u"[mail]\ntransport=sendmail\nfrom=uketsuke@example.co.jp\nsendmail="_qs +
                     program + u" -oem \"-R full\""_qs);

        MailControls mail;
        QCOMPARE(mail.signOn(), 0);
        StderrCapture stderrLines;
        // A recipient that looks like an option stays a recipient after "--".
        QCOMPARE(composeAndSend(mail.messages, u"-oQ@example.co.jp"_qs, u"件名"_qs, kNote), number);
        QCOMPARE(
            readAll(config.dir() + u"/args"_qs),
            QByteArray("-oem\n-R full\n-i\n-f\nuketsuke@example.co.jp\n--\n-oQ@example.co.jp\n"));
        // One line at most, and a short one, however much sendmail said.
        QVERIFY(stderrLines.text().size() < 5000);
        QCOMPARE(stderrLines.text().count('\n'), number == 0 ? 0 : 1);
        const QString input = config.dir() + u"/input"_qs;
        QCOMPARE(decodeMessage(input)[u"body"].toString(), kNoteCrLf);
    }

    void sendmailMissing() {
        TestConfig config;
        config.write(
            u"[mail]\ntransport=sendmail\nfrom=a@example.co.jp\nsendmail=/nonexistent/sendmail"_qs);
        MailSession session;
        QCOMPARE(session.setAction(MailSession::SignOn), qint32(MailError::LoginFailure));
    }
};

QTEST_GUILESS_MAIN(TestLocalTransports)
#include "test_local_transports.moc"
