/*
 * Drives sendNote against a scripted messages service and a fake form, checking the order of
 * calls, the return value and how the form reacts. sendNote sets MsgIndex to -1 and reads the
 * recipient count. It deletes recipients while any remain, then sets one recipient, the subject
 * and the text, and sends. A failing step does not stop the later ones. The failing number is
 * returned and shown as a warning; on zero the form is cleared instead.
 */
#include "mail/mail_error.h"
#include "note/mail_error_text.h"
#include "note/send_command.h"

#include <QHash>
#include <QTest>

namespace {

// A messages service that fails at chosen steps and records every call.
class ScriptedMessages : public MailMessages {
  public:
    QHash<QString, qint32> failAt; // step name -> error number
    int leftRecipients = 0;
    bool countUnreadable = false;
    QStringList calls;
    QString recipient, subject, text;

    // Every scripted step passes through here, so calls records the order and failAt decides the
    // result. Steps not listed in failAt return 0.
    qint32 step(const QString& name) {
        calls.append(name);
        return failAt.value(name, 0);
    }
    qint32 setMsgIndex(qint32 index) override { return step(u"MsgIndex=%1"_qs.arg(index)); }
    qint32 RecipCount(qint32& count) override {
        count = leftRecipients;
        // When the count is unreadable, the count is still written but the call is not recorded,
        // and an error is returned. sendNote must not act on that count.
        return countUnreadable ? qint32(MailError::NoSession) : step(u"RecipCount"_qs);
    }
    qint32 setAction(qint16 action) override {
        const qint32 number = step(u"Action=%1"_qs.arg(action));
        // Only a successful delete lowers the count. A failing delete therefore leaves recipients
        // that would keep a loop going if sendNote kept deleting.
        if (action == DeleteRecipient && number == 0)
            --leftRecipients;
        return number;
    }
    qint32 setRecipIndex(qint32 index) override { return step(u"RecipIndex=%1"_qs.arg(index)); }
    qint32 setRecipType(qint16 type) override { return step(u"RecipType=%1"_qs.arg(type)); }
    qint32 setRecipDisplayName(const QString& address) override {
        recipient = address;
        return step(u"RecipDisplayName"_qs);
    }
    qint32 setMsgSubject(const QString& s) override {
        subject = s;
        return step(u"MsgSubject"_qs);
    }
    qint32 setMsgNoteText(const QString& t) override {
        text = t;
        return step(u"MsgNoteText"_qs);
    }
};

class FakeForm : public NoteForm {
  public:
    NoteFields fields;
    QList<qint32> warnings;
    int cleared = 0;

    NoteFields readFields() const override { return fields; }
    QString selectedRecipient() const override { return u"bucho@example.co.jp"_qs; }
    void showWarning(qint32 number) override { warnings.append(number); }
    void runNew() override { ++cleared; }
};

// The calls of a send with no old recipients, in order, ending with Action=3, the send itself.
const QStringList kSteps{u"MsgIndex=-1"_qs, u"RecipCount"_qs,       u"RecipIndex=0"_qs,
                         u"RecipType=1"_qs, u"RecipDisplayName"_qs, u"MsgSubject"_qs,
                         u"MsgNoteText"_qs, u"Action=3"_qs};

} // namespace

class TestSendCommand : public QObject {
    Q_OBJECT
  private slots:
    void sequence_data() {
        QTest::addColumn<QString>("failingStep");
        QTest::addColumn<qint32>("number");
        QTest::addColumn<int>("leftRecipients");
        QTest::addColumn<QStringList>("calls");

        // With two old recipients, the count is read before each delete and once more when it
        // reaches zero. The rest of kSteps then runs.
        const QStringList twoDeleted =
            QStringList{u"MsgIndex=-1"_qs, u"RecipCount"_qs, u"Action=14"_qs, u"RecipCount"_qs,
                        u"Action=14"_qs} +
            kSteps.mid(1);
        QTest::newRow("sent") << QString() << 0 << 0 << kSteps;
        QTest::newRow("two old recipients are both deleted first")
            << QString() << 0 << 2 << twoDeleted;
        // Each step after the clearing loop is made to fail alone. The call list is still the full
        // kSteps, so nothing after the failure is skipped.
        for (const QString& step : kSteps.mid(2))
            QTest::newRow(qPrintable(u"failure at "_qs + step))
                << step << qint32(MailError::Failure) << 0 << kSteps;
        QTest::newRow("failure at MsgIndex: later steps still run")
            << u"MsgIndex=-1"_qs << qint32(MailError::NoSession) << 0 << kSteps;
        QTest::newRow("failed delete ends the clearing loop, the send still runs")
            << u"Action=14"_qs << qint32(MailError::AmbiguousRecipient) << 2
            << QStringList{u"MsgIndex=-1"_qs, u"RecipCount"_qs, u"Action=14"_qs} + kSteps.mid(2);
        QTest::newRow("recipient refused at the send")
            << u"Action=3"_qs << qint32(MailError::UnknownRecipient) << 0 << kSteps;
        // The number is returned and warned as given, with no narrowing to 16 bits.
        QTest::newRow("number beyond 16 bits") << u"Action=3"_qs << qint32(70000) << 0 << kSteps;
        QTest::newRow("negative number beyond 16 bits")
            << u"Action=3"_qs << qint32(-2147024809) << 0 << kSteps;
    }

    void sequence() {
        QFETCH(QString, failingStep);
        QFETCH(qint32, number);
        QFETCH(int, leftRecipients);
        QFETCH(QStringList, calls);

        ScriptedMessages messages;
        if (!failingStep.isEmpty())
            messages.failAt.insert(failingStep, number);
        messages.leftRecipients = leftRecipients;
        FakeForm form;
        form.fields.kind0Selected = true;
        form.fields.kind0Caption = u"電話あり"_qs;
        form.fields.stamp = u"T"_qs;

        // The return value is the number of the one failing step, or 0 when no step fails.
        QCOMPARE(sendNote(form, messages), number);
        QCOMPARE(messages.calls, calls);
        QCOMPARE(messages.recipient, u"bucho@example.co.jp"_qs);
        QCOMPARE(messages.subject, u"受付表 (電話あり) [T]"_qs);
        // The form sets no name or affiliation, so the contact line keeps only its fixed parts.
        QVERIFY(messages.text.startsWith(u"　部下です。\r\r　氏 () 電話あり。\r"_qs));
        if (number == 0) {
            QCOMPARE(form.cleared, 1);
            QCOMPARE(form.warnings, QList<qint32>());
        } else {
            QCOMPARE(form.cleared, 0);
            QCOMPARE(form.warnings, QList<qint32>{number});
        }
    }

    void texts() {
        QCOMPARE(
            warningText(MailError::UnknownRecipient),
            u"受信者が見つかりません。受信者がアドレス帳に含まれていません。メールは送られません。"_qs);
        QCOMPARE(warningText(70000), u"定義されていないエラーが発生しました。"_qs);
        // -32769 lies just below the qint16 range and still gets the fallback text.
        QCOMPARE(warningText(-32769), u"定義されていないエラーが発生しました。"_qs);
        // Narrowing keeps the value; it never wraps onto a table entry.
        QCOMPARE(warningText(32006 + 65536), u"定義されていないエラーが発生しました。"_qs);
    }

    void unreadableCountDoesNotHang() {
        ScriptedMessages messages;
        messages.countUnreadable = true;
        messages.leftRecipients = 3;
        FakeForm form;
        QCOMPARE(sendNote(form, messages), qint32(MailError::NoSession));
        // The expected list has no RecipCount because the fake leaves an unreadable count
        // unrecorded. It also has no deletes, even though the count reads 3.
        QCOMPARE(messages.calls, QStringList{u"MsgIndex=-1"_qs} + kSteps.mid(2));
        QCOMPARE(form.warnings.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSendCommand)
#include "test_send_command.moc"
