/*
 * Drives SendController through scripted sequences of user and mail-system events and checks the
 * order of everything it asks for. Script answers as the mail control, the view and the message
 * calls at once, and appends each request to one shared log. Events listed in duringSignOn and
 * duringSend are run from inside signOn() and setAction(Send), so they reach the controller while
 * a sign-on or send is still in progress. Each sequences row gives the sign-on results, the send
 * result, the events and the expected log, and the controller must end idle.
 * keyringChangedSignsOff covers a keyring change that ends the session.
 */
#include "mail/mail_error.h"
#include "window/send_controller.h"

#include <QTest>
#include <functional>

namespace {

// The mail controls and the window, scripted: each records what it is asked to do, in one log.
// Events "during" the sign-on or the send stand for what the user does while the window's
// event loop runs under them.
struct Script : MailControl, SendView, MailMessages {
    // One log for requests from both sides, so each expected list fixes their relative order: for
    // example, freeze comes before the subject is set, and thaw before any box.
    QStringList log;
    // Consumed from the front by each signOn(); once empty, every sign-on returns 0 and succeeds.
    // With {UserAbort}, the first sign-on fails and the next, finding the list empty, succeeds.
    QList<qint32> signOns; // what each sign-on yields, in order; then 0
    // Returned by setAction(Send): 0 lets the send go, and any other number ends in a box logged
    // with that number.
    qint32 sendNumber = 0;
    bool stale = false; // what keyringChanged() says
    QStringList duringSignOn, duringSend;
    // Copied into the note's stamp by shownFields(). "type B" changes it to B, so a subject that
    // still names A shows the note was taken before the typing.
    QString shown = u"A"_qs; // the clock's text the window shows, which the subject repeats
    // Must be set before run() is called, since every event goes straight to it.
    SendController* controller = nullptr;
    // Set by signOn() only when it returns 0, and cleared by signOff(); signedOn() reports it.
    bool on = false;

    void run(const QString& event) {
        if (event == u"press")
            controller->command(0);
        else if (event == u"new")
            controller->command(1);
        else if (event == u"close")
            log += controller->closeRequested() ? u"closes now"_qs : u"close waits"_qs;
        else if (event == u"settings")
            controller->configurationChanged();
        else if (event == u"keyring")
            controller->keyringChanged();
        else if (event.startsWith(u"type "))
            shown = event.mid(5);
    }
    // std::exchange empties the list before its events run, so a later sign-on or send within the
    // same row finds nothing left to run.
    void runAll(QStringList& events) {
        for (const QString& event : std::exchange(events, {}))
            run(event);
    }

    // MailControl
    qint32 signOn() override {
        log += u"sign on"_qs;
        // The events run before the result is taken, so they meet the controller in the middle of
        // the sign-on.
        runAll(duringSignOn);
        const qint32 number = signOns.isEmpty() ? 0 : signOns.takeFirst();
        on = number == 0;
        return number;
    }
    void signOff() override {
        log += u"sign off"_qs;
        on = false;
    }
    bool signedOn() const override { return on; }
    // Answers with the stale flag: false keeps the session, while true, as in
    // keyringChangedSignsOff, is expected to end it with a sign-off.
    bool keyringChanged() override { return stale; }
    FailureCause lastFailureCause() const override { return FailureCause::Other; }
    MailMessages& messages() override { return *this; }

    // SendView
    NoteFields shownFields() const override {
        NoteFields fields;
        fields.stamp = shown;
        return fields;
    }
    QString shownRecipient() const override { return u"bucho@example.co.jp"_qs; }
    // In the expected logs, freeze and thaw bracket each send attempt; a warning box is logged
    // only after thaw.
    void freezeInput() override { log += u"freeze"_qs; }
    void thawInput() override { log += u"thaw"_qs; }
    void setBusy(bool) override {}
    // Logs only the number, as "box N", so rows compare the reported number and not the message
    // text.
    void showWarning(qint32 number, FailureCause) override { log += u"box %1"_qs.arg(number); }
    void clearNote() override { log += u"clear"_qs; }
    void confirmSent() override { log += u"sent"_qs; }
    void reloadRecipients() override { log += u"recipients"_qs; }
    void closeWindow() override { log += u"closed"_qs; }
    int doubleClickMs() const override { return 400; }

    // MailMessages: only the send itself is of interest here.
    qint32 setMsgIndex(qint32) override { return 0; }
    qint32 RecipCount(qint32& count) override {
        count = 0;
        return 0;
    }
    // Only the Send action runs the during-send events and returns sendNumber; every other action
    // succeeds with 0.
    qint32 setAction(qint16 action) override {
        if (action != Send)
            return 0;
        runAll(duringSend);
        log += u"send"_qs;
        return sendNumber;
    }
    qint32 setRecipIndex(qint32) override { return 0; }
    qint32 setRecipType(qint16) override { return 0; }
    qint32 setRecipDisplayName(const QString&) override { return 0; }
    qint32 setMsgSubject(const QString& subject) override {
        // Records only whether the subject holds the shown text in brackets, "[A]"; the rest of
        // the subject goes unchecked.
        log += u"subject names "_qs + (subject.contains(u"[A]"_qs) ? u"A"_qs : u"other"_qs);
        return 0;
    }
    qint32 setMsgNoteText(const QString&) override { return 0; }
};

} // namespace

class TestSendController : public QObject {
    Q_OBJECT
  private slots:
    // The window's send logic as sequences of events, without a window: what runs, in which
    // order, and what waits for the mail system to be idle.
    void sequences_data() {
        QTest::addColumn<QList<qint32>>("signOns");
        QTest::addColumn<qint32>("sendNumber");
        QTest::addColumn<QStringList>("duringSignOn"); // the start-up's sign-on
        QTest::addColumn<QStringList>("events");       // after it
        QTest::addColumn<QStringList>("duringSend");
        QTest::addColumn<QStringList>("log");
        // A send that goes through. The confirmation and clearing come between send and thaw, so
        // rows where the send fails lack both.
        const QStringList sent{u"freeze"_qs, u"subject names A"_qs, u"send"_qs,
                               u"sent"_qs,   u"clear"_qs,           u"thaw"_qs};
        QTest::newRow("sent") << QList<qint32>{} << 0 << QStringList() << QStringList{u"press"_qs}
                              << QStringList() << QStringList{u"sign on"_qs} + sent;
        // With the send refused, nothing is confirmed or cleared, so the note is kept; the box
        // follows thaw.
        QTest::newRow("send refused: the box after the window thaws")
            << QList<qint32>{} << qint32(MailError::NetworkFailure) << QStringList()
            << QStringList{u"press"_qs} << QStringList()
            << QStringList{u"sign on"_qs, u"freeze"_qs, u"subject names A"_qs,
                           u"send"_qs,    u"thaw"_qs,   u"box 32023"_qs};
        // The press arrives during the sign-on and "type B" after it, yet the subject names A: the
        // fields are read at the press.
        QTest::newRow("pressed during the sign-on: the note as it was at the press")
            << QList<qint32>{} << 0 << QStringList{u"press"_qs, u"type B"_qs} << QStringList()
            << QStringList() << QStringList{u"sign on"_qs} + sent;
        QTest::newRow("New during the sign-on runs at once")
            << QList<qint32>{} << 0 << QStringList{u"new"_qs} << QStringList() << QStringList()
            << QStringList{u"sign on"_qs, u"clear"_qs};
        // The start-up sign-on fails while a press waits. The waiting send is frozen and thawed
        // without a second sign-on, and one box reports the failure.
        QTest::newRow("the sign-on fails with a note waiting: one box, the note kept")
            << QList<qint32>{MailError::LoginFailure} << 0 << QStringList{u"press"_qs}
            << QStringList() << QStringList()
            << QStringList{u"sign on"_qs, u"freeze"_qs, u"thaw"_qs, u"box 32003"_qs};
        // The start-up sign-on fails with its box; the press then signs on again before setting
        // the subject.
        QTest::newRow("without a session, 送信 signs on first")
            << QList<qint32>{MailError::UserAbort} << 0 << QStringList() << QStringList{u"press"_qs}
            << QStringList() << QStringList{u"sign on"_qs, u"box 32001"_qs,       u"freeze"_qs,
                                            u"sign on"_qs, u"subject names A"_qs, u"send"_qs,
                                            u"sent"_qs,    u"clear"_qs,           u"thaw"_qs};
        QTest::newRow("a second sign-on that fails: its box once, the note kept")
            << QList<qint32>{MailError::UserAbort, MailError::NetworkFailure} << 0 << QStringList()
            << QStringList{u"press"_qs} << QStringList()
            << QStringList{u"sign on"_qs, u"box 32001"_qs, u"freeze"_qs,
                           u"sign on"_qs, u"thaw"_qs,      u"box 32023"_qs};
        // These events reach the controller mid-send, yet the log is exactly that of one send.
        QTest::newRow("during the send, New, a second press and typing change nothing")
            << QList<qint32>{} << 0 << QStringList() << QStringList{u"press"_qs}
            << QStringList{u"new"_qs, u"press"_qs, u"type B"_qs}
            << QStringList{u"sign on"_qs} + sent;
        // "close waits" is logged inside setAction, before "send"; "closed" comes last, after
        // thaw.
        QTest::newRow("closed during a send that goes: closes after it")
            << QList<qint32>{} << 0 << QStringList() << QStringList{u"press"_qs}
            << QStringList{u"close"_qs}
            << QStringList{u"sign on"_qs,     u"freeze"_qs, u"subject names A"_qs,
                           u"close waits"_qs, u"send"_qs,   u"sent"_qs,
                           u"clear"_qs,       u"thaw"_qs,   u"closed"_qs};
        QTest::newRow("closed during a send that fails: stays, with the box")
            << QList<qint32>{} << qint32(MailError::NetworkFailure) << QStringList()
            << QStringList{u"press"_qs} << QStringList{u"close"_qs}
            << QStringList{u"sign on"_qs, u"freeze"_qs, u"subject names A"_qs, u"close waits"_qs,
                           u"send"_qs,    u"thaw"_qs,   u"box 32023"_qs};
        // The recipients are reloaded and the session signed off only once the send is done.
        QTest::newRow("settings changed during the send: taken after it")
            << QList<qint32>{} << 0 << QStringList() << QStringList{u"press"_qs}
            << QStringList{u"settings"_qs}
            << QStringList{u"sign on"_qs} + sent + QStringList{u"recipients"_qs, u"sign off"_qs};
        QTest::newRow("a keyring notice with the keyring unchanged keeps the session")
            << QList<qint32>{} << 0 << QStringList() << QStringList{u"keyring"_qs, u"press"_qs}
            << QStringList() << QStringList{u"sign on"_qs} + sent;
        // closeRequested() returns true while idle, so the log reads "closes now".
        QTest::newRow("closed while idle: at once")
            << QList<qint32>{} << 0 << QStringList() << QStringList{u"close"_qs} << QStringList()
            << QStringList{u"sign on"_qs, u"closes now"_qs};
        QTest::newRow("the second click of a double click sends nothing")
            << QList<qint32>{} << 0 << QStringList() << QStringList{u"press"_qs, u"press"_qs}
            << QStringList() << QStringList{u"sign on"_qs} + sent;
    }

    void sequences() {
        QFETCH(QList<qint32>, signOns);
        QFETCH(qint32, sendNumber);
        QFETCH(QStringList, duringSignOn);
        QFETCH(QStringList, events);
        QFETCH(QStringList, duringSend);
        QFETCH(QStringList, log);
        // The same object is passed for both constructor arguments.
        Script script;
        SendController controller(script, script);
        script.controller = &controller;
        script.signOns = signOns;
        script.sendNumber = sendNumber;
        script.duringSignOn = duringSignOn;
        script.duringSend = duringSend;
        // The start-up sign-on runs first, with the duringSignOn events fired inside it. settle()
        // is called before the row's events, and the rows expect work queued during that sign-on
        // to have run by then.
        controller.signOn();
        controller.settle();
        for (const QString& event : std::as_const(events))
            script.run(event);
        QCOMPARE(script.log, log);
        // However the sequence went, the controller must end idle.
        QVERIFY(!controller.isBusy());
    }

    // A keyring that no longer holds the session's secret ends the session; the next send signs
    // on again.
    void keyringChangedSignsOff() {
        Script script;
        SendController controller(script, script);
        script.controller = &controller;
        controller.signOn();
        // Only now does keyringChanged() report a change, so the session from the start-up sign-on
        // exists when the notice arrives.
        script.stale = true;
        controller.keyringChanged();
        script.run(u"press"_qs);
        QCOMPARE(script.log, (QStringList{u"sign on"_qs, u"sign off"_qs, u"freeze"_qs,
                                          u"sign on"_qs, u"subject names A"_qs, u"send"_qs,
                                          u"sent"_qs, u"clear"_qs, u"thaw"_qs}));
    }
};

// No widget is created, so a GUI-less test main is enough.
QTEST_GUILESS_MAIN(TestSendController)
#include "test_send_controller.moc"
