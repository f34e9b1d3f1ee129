/*
 * Unit tests for the message builder: which recipient strings count as a single plain address, how
 * a subject is folded into encoded-words, and the headers and body that buildMessage writes. Each
 * data function feeds rows to its test slot through QFETCH. subjectWords writes a built message to
 * a temporary file and has decodeMessage read it back, so encoding and decoding are checked
 * against each other. headers fixes the date and time zone so the Date line can be compared
 * exactly.
 */
#include "mail/config/address.h"
#include "mail/roads/message.h"
#include "mail_fixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

class TestMessage : public QObject {
    Q_OBJECT
  private slots:
    void plainAddress_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("plain");
        // Rows are (address, expected result); any CR, LF, space, comma, second at sign, angle
        // bracket, control character or non-ASCII character makes the string not plain.
        QTest::newRow("plain") << u"bucho@example.co.jp"_qs << true;
        QTest::newRow("dots and plus") << u"ka.cho+note@mail.example.co.jp"_qs << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("no domain") << u"bucho"_qs << false;
        QTest::newRow("CR LF smuggles a command")
            << u"bucho@example.co.jp\r\nRCPT TO:<x@evil.example>"_qs << false;
        QTest::newRow("bare LF") << u"bucho@example.co.jp\n"_qs << false;
        QTest::newRow("space") << u"bu cho@example.co.jp"_qs << false;
        QTest::newRow("two addresses") << u"a@example.co.jp,b@example.co.jp"_qs << false;
        QTest::newRow("two at signs") << u"a@b@example.co.jp"_qs << false;
        QTest::newRow("display name") << u"部長 <bucho@example.co.jp>"_qs << false;
        QTest::newRow("angle brackets") << u"<bucho@example.co.jp>"_qs << false;
        QTest::newRow("control character") << u"bu\tcho@example.co.jp"_qs << false;
        QTest::newRow("non-ASCII") << u"部長@example.co.jp"_qs << false;
        // The domain part is 1 + 185 + 14 = 200 characters, so a 54-character local part gives 254
        // in all and 55 gives 255, placing the rows on either side of a 254-character total limit.
        const QString domain = u"@"_qs + QString(185, u'd') + u".example.co.jp"_qs; // 200 long
        QTest::newRow("254 characters, local part 54") << QString(54, u'a') + domain << true;
        QTest::newRow("255 characters") << QString(55, u'a') + domain << false;
        // The local part is checked on its own as well: 64 characters pass and 65 fail, even
        // though the whole address stays short.
        QTest::newRow("local part of 64") << QString(64, u'a') + u"@example.co.jp"_qs << true;
        QTest::newRow("local part of 65") << QString(65, u'a') + u"@example.co.jp"_qs << false;
        // 1 << 20 = 1048576 characters before the domain, so the length limit must reject the
        // address however large it is.
        QTest::newRow("a mebibyte") << QString(1 << 20, u'a') + u"@example.co.jp"_qs << false;
    }

    void plainAddress() {
        QFETCH(QString, address);
        QFETCH(bool, plain);
        QCOMPARE(isPlainAddress(address), plain);
    }

    void subjectWords_data() {
        QTest::addColumn<QString>("subject");
        QTest::newRow("short") << u"受付表 (電話あり) [2026/12/13 9:05:01]"_qs;
        // Each repeat is 26 UTF-8 bytes: two 4-byte characters and six 3-byte ones. Twenty repeats
        // shift where each 4-byte character falls against an encoded-word boundary, so a split
        // inside a character would show up as a decoding defect.
        QTest::newRow("long, with four-byte characters at every offset")
            << QString(u"😀受付表𠮷ｾｺﾗ"_qs).repeated(20);
        QTest::newRow("ASCII") << u"Reception note"_qs;
    }

    // Every encoded-word stays within 75 characters and every line within 76, and an
    // independent reader gets the subject back whole.
    void subjectWords() {
        QFETCH(QString, subject);
        const QByteArray folded = "Subject: " + encodeSubject(subject);
        for (const QByteArray& line : folded.split('\n')) {
            // The folded header is split on LF, so the CR of each CR LF is dropped before the line
            // is measured.
            const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
            QVERIFY2(text.size() <= 76, text.constData());
            // With no encoded-word on the line, indexOf returns -1 and the next check becomes size
            // + 1 <= 75.
            const qsizetype word = text.indexOf("=?");
            QVERIFY2(text.size() - word <= 75, text.constData());
        }

        QTemporaryDir dir;
        QFile file(dir.filePath(u"m.eml"_qs));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The brace list gives sender, To list, Cc list, Bcc list, subject and body, in the order
        // the headers test shows.
        file.write(buildMessage(
            {u"a@example.co.jp"_qs, {u"b@example.co.jp"_qs}, {}, {}, subject, u"本文"_qs},
            QDateTime::currentDateTime()));
        file.close();
        const QJsonObject decoded = decodeMessage(file.fileName());
        QCOMPARE(decoded[u"subject"].toString(), subject);
        // An empty defects array means the reader found nothing malformed, such as a broken
        // encoded-word or a split character.
        QCOMPARE(decoded[u"defects"].toArray(), QJsonArray{});
    }

    void headers() {
        // A fixed +09:00 offset makes the Date header text exactly predictable.
        const QDateTime date(QDate(2026, 12, 13), QTime(9, 5, 1), QTimeZone(9 * 3600));
        const QByteArray message = buildMessage({u"uketsuke@example.co.jp"_qs,
                                                 {u"bucho@example.co.jp"_qs},
                                                 {u"kacho@example.co.jp"_qs},
                                                 {u"hidden@example.co.jp"_qs},
                                                 u"件名"_qs,
                                                 u"一\r二\r\n三\n"_qs},
                                                date);
        // The +2 keeps the CR LF that ends the last header line, so every header in head ends with
        // CR LF.
        const QByteArray head = message.left(message.indexOf("\r\n\r\n") + 2);
        QVERIFY(head.startsWith("From: uketsuke@example.co.jp\r\nTo: bucho@example.co.jp\r\n"
                                "Cc: kacho@example.co.jp\r\n"));
        QVERIFY(head.contains("\r\nDate: Sun, 13 Dec 2026 09:05:01 +0900\r\n"));
        QVERIFY(head.contains("\r\nMessage-ID: <"));
        QVERIFY(head.contains("@example.co.jp>\r\n"));
        QVERIFY(head.contains("\r\nContent-Type: text/plain; charset=UTF-8\r\n"));
        // The Bcc address must not appear anywhere in the output, header or body.
        QVERIFY(!message.contains("hidden"));
        const QByteArray body = message.mid(message.indexOf("\r\n\r\n") + 4);
        // The body is base64. The lone CR, the CR LF and the trailing LF in the text each come
        // back as CR LF.
        QCOMPARE(QByteArray::fromBase64(body), QByteArray("一\r\n二\r\n三\r\n"));
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication. The moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestMessage)
#include "test_message.moc"
