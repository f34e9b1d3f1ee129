#include "box_catcher.h"
#include "mail/config/config.h"
#include "mail/signon/password_store.h"
#include "mail_fixtures.h"
#include "window/frm_sekora.h"
#include "window_helpers.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>

namespace {

// The window on a loopback SMTP server, loaded and active.
struct SendFixture {
    LoopbackSmtp server;
    TestConfig config;
    std::unique_ptr<frmSekora> window;

    // `mail` adds to the [mail] group; CA stands for the server's certificate.
    bool start(const LoopbackSmtp::Options& options, const QString& firstRecipient, int timeout = 5,
               QString mail = u"tls=none"_qs) {
        if (!server.start(options))
            return false;
        mail.replace(u"CA"_qs, server.certFile());
        config.write(u"[recipients]\nfirst=%1\nsecond=kacho@example.co.jp\n"
                     "[mail]\ntransport=smtp\nurl=smtp://127.0.0.1:%2\n"
                     "from=uketsuke@example.co.jp\ntimeout=%3\n%4\n"_qs.arg(firstRecipient)
                         .arg(server.port())
                         .arg(timeout)
                         .arg(mail));
        window = std::make_unique<frmSekora>(presetRecipients());
        window->Form_Load();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    }

    QWidget* operator()(const char* name) const { return control(*window, QLatin1String(name)); }

    // Fills the note from the keyboard and mouse, as the receptionist does.
    void fill() {
        QWidget* combo = (*this)("Combo1");
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        QTest::keyClick(combo, Qt::Key_Tab);
        typeText((*this)("Text1(0)"), u"ABC商事"_qs);
        QTest::keyClick((*this)("Text1(0)"), Qt::Key_Tab);
        typeText((*this)("Text1(1)"), u"山田"_qs);
        QTest::mouseClick((*this)("Option1(1)"), Qt::LeftButton);
        QTest::mouseClick((*this)("Check2(1)"), Qt::LeftButton);
        QWidget* remarks = (*this)("Text1(2)");
        QTest::mouseClick(remarks, Qt::LeftButton);
        typeText(remarks, u"至急"_qs);
        QTest::keyClick(remarks, Qt::Key_Return);
        typeText(remarks, u"折り返し"_qs);
    }

    QString clock() const { return control<QLabel>(*window, u"Label2"_qs)->text(); }

    // What the receptionist filled in, to see that a failure lost nothing.
    QStringList fields() const {
        return {control<QComboBox>(*window, u"Combo1"_qs)->currentText(),
                control<QLineEdit>(*window, u"Text1(0)"_qs)->text(),
                control<QLineEdit>(*window, u"Text1(1)"_qs)->text(),
                QString::number(control<QRadioButton>(*window, u"Option1(1)"_qs)->isChecked()),
                QString::number(control<QCheckBox>(*window, u"Check2(0)"_qs)->checkState()),
                QString::number(control<QCheckBox>(*window, u"Check2(1)"_qs)->checkState()),
                QString::number(control<QCheckBox>(*window, u"Check2(2)"_qs)->checkState()),
                control<QPlainTextEdit>(*window, u"Text1(2)"_qs)->toPlainText()};
    }
};

// Drags text onto `target` and drops it there, as a user dragging from another program does.
void dropText(QWidget* target, const QString& text) {
    QMimeData data;
    data.setText(text);
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// Runs the application's own event loop, as main() does, until the last window closes; false
// when that takes longer than `limitMs`.
bool runUntilLastWindowCloses(int limitMs) {
    bool inTime = true;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&inTime] {
        inTime = false;
        QApplication::quit();
    });
    limit.start(limitMs);
    QApplication::exec();
    return inTime;
}

// A first start: no configuration anywhere, and the set-up dialog, once it appears over the
// window, filled in for the loopback server and accepted or, with an empty `auth`, cancelled.
// `auth` is "none", "password" (typed in, パスワードを保存する ticked) or "password once" (typed
// in, not kept).
struct FirstStart {
    TestConfig config;
    QTimer answering;
    bool shownOverTheWindow = false;

    FirstStart(const LoopbackSmtp& server, const QString& auth) {
        QFile::remove(config.path());
        QObject::connect(&answering, &QTimer::timeout, [this, &server, auth] {
            auto* setup = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!setup || setup->objectName() != u"SetupDialog")
                return;
            shownOverTheWindow = setup->parentWidget() && setup->parentWidget()->isVisible();
            const auto text = [setup](const char* name, const QString& value) {
                setup->findChild<QLineEdit*>(QLatin1String(name))->setText(value);
            };
            text("Host", u"127.0.0.1"_qs);
            setup->findChild<QSpinBox*>(u"Port"_qs)->setValue(server.port());
            setup->findChild<QComboBox*>(u"Security"_qs)->setCurrentIndex(2); // none
            setup->findChild<QComboBox*>(u"Auth"_qs)->setCurrentIndex(auth == u"none" ? 0 : 1);
            text("User", u"uketsuke"_qs);
            text("Password", u"s3cret"_qs);
            setup->findChild<QCheckBox*>(u"RememberPassword"_qs)->setChecked(auth == u"password");
            text("From", u"uketsuke@example.co.jp"_qs);
            text("First", u"shitencho@example.co.jp"_qs);
            text("Second", u"fukushitencho@example.co.jp"_qs);
            if (auth.isEmpty())
                setup->reject();
            else
                setup->accept();
        });
        answering.start(10);
    }
};

const QStringList kFilled{
    u"kacho@example.co.jp"_qs, u"ABC商事"_qs, u"山田"_qs, u"1"_qs, u"2"_qs, u"2"_qs, u"0"_qs,
    u"至急\n折り返し"_qs};

const QString kBody = u"　部下です。\r\n\r\n"
                      "　山田氏 (ABC商事) 来室。\r\n"
                      "　○電話します\r\n"
                      "　○電話下さい\r\n"
                      "　×来室したい\r\n"
                      "とのことです。\r\n\r\n"
                      "(備考) 至急\r\n折り返し\r\n"_qs;

} // namespace

class TestSend : public QObject {
    Q_OBJECT
  private slots:
    void noteArrivesAndWindowClears() {
        SendFixture f;
        QVERIFY(f.start({}, u"bucho@example.co.jp"_qs));
        f.fill();
        QCOMPARE(f.fields(), kFilled);
        QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);

        const QList<QJsonObject> received = f.server.messages();
        QCOMPARE(received.size(), 1);
        const QJsonObject& note = received[0];
        QCOMPARE(note[u"rcpt_tos"].toArray(), QJsonArray{u"kacho@example.co.jp"_qs});
        QCOMPARE(note[u"to"].toString(), u"kacho@example.co.jp"_qs);
        QCOMPARE(note[u"from"].toString(), u"uketsuke@example.co.jp"_qs);
        const QRegularExpression subject(
            u"\\A受付表 \\(来室\\) \\[\\d{4}/\\d\\d/\\d\\d \\d{1,2}:\\d\\d:\\d\\d\\]\\z"_qs);
        QVERIFY2(subject.match(note[u"subject"].toString()).hasMatch(),
                 qPrintable(note[u"subject"].toString()));
        QCOMPARE(note[u"body"].toString(), kBody);

        QCOMPARE(f.fields(),
                 QStringList(
                     {u"bucho@example.co.jp"_qs, {}, {}, u"0"_qs, u"2"_qs, u"0"_qs, u"0"_qs, {}}));
        QCOMPARE(QApplication::focusWidget(), f("Combo1"));
    }

    void rejectedRecipientKeepsEverything() {
        SendFixture f;
        QVERIFY(f.start({}, u"unknown@example.co.jp"_qs));
        BoxCatcher catcher;
        f.fill();
        QTest::keyClick(f("Combo1"), Qt::Key_Up); // back to the first, refused, recipient
        QStringList filled = kFilled;
        filled[0] = u"unknown@example.co.jp"_qs;
        const QString firstStamp = f.clock();
        QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);

        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(
            catcher.boxes[0].text,
            u"受信者が見つかりません。受信者がアドレス帳に含まれていません。メールは送られません。"_qs);
        QCOMPARE(f.fields(), filled);
        QCOMPARE(f.server.messages().size(), 0);

        // The same note once more, to a recipient the server takes: a later stamp.
        QTest::qWait(1100);
        QTest::keyClick(f("Combo1"), Qt::Key_Down);
        QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);
        const QList<QJsonObject> received = f.server.messages();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0][u"body"].toString(), kBody);
        const QString subject = received[0][u"subject"].toString();
        QVERIFY2(!subject.contains(firstStamp), qPrintable(subject + u" / "_qs + firstStamp));
    }

    void aliveWhileTheServerStalls() {
        SendFixture f;
        LoopbackSmtp::Options stall;
        stall.stall = true;
        QVERIFY(f.start(stall, u"bucho@example.co.jp"_qs, 2));
        BoxCatcher catcher;
        f.fill();

        // While the send waits: the clock keeps running, and clicks, keys and a close request
        // are neither acted on nor kept for later.
        QStringList clockSeen;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            if (clockSeen.isEmpty() || clockSeen.last() != f.clock())
                clockSeen.append(f.clock());
        });
        sampler.start(50);
        bool busySeen = false;
        QTimer::singleShot(300, this, [&] {
            busySeen = f.window->isBusy();
            QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);
            QTest::keyClick(f("Text1(2)"), Qt::Key_Escape);
            QTest::keyClick(f("Text1(2)"), Qt::Key_X);
            QTest::mouseClick(f("Check2(2)"), Qt::LeftButton);
            dropText(control<QPlainTextEdit>(*f.window, u"Text1(2)"_qs)->viewport(), u"落"_qs);
            f.window->close();
        });
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);
        const qint64 waited = clock.elapsed();
        sampler.stop();

        QVERIFY(busySeen);
        QVERIFY2(waited < 15000, qPrintable(QString::number(waited)));
        QVERIFY2(clockSeen.size() >= 2, qPrintable(clockSeen.join(u", "_qs)));
        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(catcher.boxes[0].text, u"ネットワーク エラーです。"_qs);
        QCOMPARE(f.fields(), kFilled);
        // The note was not sent, so the close asked for during the send is dropped.
        QVERIFY(f.window->isVisible());
    }

    void logonDialog_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("password given") << true;
        QTest::newRow("cancelled") << false;
    }

    // With a login and no password command, the password is asked for at start-up, over the
    // window; cancelling is reported and the window stays without a session.
    void logonDialog() {
        QFETCH(bool, answer);
        QStringList asked;
        QTimer answering;
        connect(&answering, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != u"LogonDialog")
                return;
            for (QLabel* label : dialog->findChildren<QLabel*>())
                asked.append(label->text().remove(QChar(0x2060))); // as shown
            // No keyring answers in the tests' environment: the box says why it cannot keep.
            auto* remember = dialog->findChild<QCheckBox*>(u"RememberPassword"_qs);
            auto* why = dialog->findChild<QLabel*>(u"WhyNotRemember"_qs);
            if (!remember->isEnabled() && why && why->accessibleName().contains(u"キーリング"_qs))
                asked.append(u"cannot remember"_qs);
            if (answer) {
                dialog->findChild<QLineEdit*>(u"Password"_qs)->setText(u"s3cret"_qs);
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        answering.start(10);
        BoxCatcher catcher;
        LoopbackSmtp::Options options;
        options.tls = u"starttls"_qs;
        options.auth = u"uketsuke:s3cret"_qs;
        SendFixture f;
        QVERIFY(f.start(options, u"bucho@example.co.jp"_qs, 5, u"ca_file=CA\nuser=uketsuke"_qs));
        QVERIFY(asked.contains(u"パスワード"_qs));
        QVERIFY(asked.contains(u"uketsuke"_qs));
        QVERIFY(asked.contains(u"cannot remember"_qs));

        if (!answer) {
            QCOMPARE(catcher.boxes.size(), 1);
            QCOMPARE(
                catcher.boxes[0].text,
                u"直前のアクションがユーザーによって中断されました。ユーザーによるプロセスのキャンセルにより、現在の動作は完了していません。"_qs);
            return;
        }
        QCOMPARE(catcher.boxes.size(), 0);
        f.fill();
        QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);
        QCOMPARE(f.server.messages().size(), 1);
    }

    void doubleClickSendsOneNote() {
        SendFixture f;
        QVERIFY(f.start({}, u"bucho@example.co.jp"_qs));
        f.fill();
        QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);
        QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);
        QTest::mouseDClick(f("Command1(0)"), Qt::LeftButton);
        QCOMPARE(f.server.messages().size(), 1);
    }

    // Typing and New go on while the mail system signs on. A send pressed meanwhile takes the
    // note as shown at the press, clock included, holds the window as a send does, and goes once
    // the sign-on has ended; a sign-on that fails leaves the note with the sign-on's box only.
    void inputDuringSignOn_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("password"); // what the password command prints
        QTest::addColumn<int>("sent");
        QTest::addColumn<QString>("left"); // 所属 once all is over
        const QString right = u"s3cret"_qs;
        QTest::newRow("send") << QStringList{u"type"_qs, u"send"_qs} << right << 1 << QString();
        QTest::newRow("send, then Esc")
            << QStringList{u"type"_qs, u"send"_qs, u"Esc"_qs} << right << 1 << QString();
        QTest::newRow("send, then typing")
            << QStringList{u"type"_qs, u"send"_qs, u"more"_qs} << right << 1 << QString();
        QTest::newRow("Esc, then typing")
            << QStringList{u"type"_qs, u"Esc"_qs, u"more"_qs} << right << 0 << u"XYZ"_qs;
        QTest::newRow("New, typing, send")
            << QStringList{u"type"_qs, u"New"_qs, u"type"_qs, u"send"_qs} << right << 1
            << QString();
        QTest::newRow("send behind a failed sign-on")
            << QStringList{u"type"_qs, u"send"_qs} << u"wrong"_qs << 0 << u"ABC商事"_qs;
    }

    void inputDuringSignOn() {
        QFETCH(QStringList, steps);
        QFETCH(QString, password);
        QFETCH(int, sent);
        QFETCH(QString, left);
        SendFixture f;
        LoopbackSmtp::Options options;
        options.auth = u"uketsuke:s3cret"_qs;
        QString clockAtPress;
        // The password command takes 1.5 s, as a keyring that unlocks does; the clock shows
        // another second by the time the note goes.
        QTimer::singleShot(300, this, [&] {
            QVERIFY(f.window->isBusy());
            for (const QString& step : steps) {
                if (step == u"type") {
                    typeText(f("Text1(0)"), u"ABC商事"_qs);
                    QTest::keyClick(f("Text1(0)"), Qt::Key_Tab);
                    typeText(f("Text1(1)"), u"山田"_qs);
                } else if (step == u"more") {
                    f("Text1(0)")->setFocus();
                    control<QLineEdit>(*f.window, u"Text1(0)"_qs)->clear();
                    typeText(f("Text1(0)"), u"XYZ"_qs);
                } else if (step == u"send") {
                    clockAtPress = control<QLabel>(*f.window, u"Label2"_qs)->text();
                    QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);
                } else if (step == u"New") {
                    QTest::mouseClick(f("Command1(1)"), Qt::LeftButton);
                } else {
                    QTest::keyClick(f("Text1(1)"), Qt::Key_Escape);
                }
            }
        });
        BoxCatcher catcher;
        QVERIFY(f.start(options, u"bucho@example.co.jp"_qs, 5, uR"(tls=none
user=uketsuke
password_command=sh -c "sleep 1.5; printf %1")"_qs.arg(password)));
        QCOMPARE(catcher.boxes.size(), password == u"s3cret" ? 0 : 1);
        const QList<QJsonObject> received = f.server.messages();
        QCOMPARE(received.size(), sent);
        if (sent) {
            QVERIFY(received[0][u"body"].toString().contains(u"山田氏 (ABC商事)"_qs));
            QVERIFY2(received[0][u"subject"].toString().contains(clockAtPress),
                     qPrintable(received[0][u"subject"].toString()));
        }
        QCOMPARE(control<QLineEdit>(*f.window, u"Text1(0)"_qs)->text(), left);
        QVERIFY(!f.window->isBusy());
    }

    // Remarks arrive as typed, non-breaking spaces included; line breaks pasted into a
    // single-line box do not break the fixed wording.
    void whatIsTypedIsSent() {
        SendFixture f;
        QVERIFY(f.start({}, u"bucho@example.co.jp"_qs));
        auto* affiliation = control<QLineEdit>(*f.window, u"Text1(0)"_qs);
        affiliation->setFocus();
        QGuiApplication::clipboard()->setText(u"ABC\r\n商事"_qs);
        affiliation->paste();
        typeText(f("Text1(1)"), u"山田"_qs);
        QWidget* remarks = f("Text1(2)");
        typeText(remarks, u"至急\u00a0です"_qs);
        QTest::keyClick(remarks, Qt::Key_Return);
        typeText(remarks, u"二行目"_qs);
        QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);
        const QList<QJsonObject> received = f.server.messages();
        QCOMPARE(received.size(), 1);
        const QString body = received[0][u"body"].toString();
        QVERIFY2(body.contains(u"\r\n　山田氏 (ABC 商事) 電話あり。\r\n"_qs), qPrintable(body));
        QVERIFY2(body.endsWith(u"(備考) 至急\u00a0です\r\n二行目\r\n"_qs), qPrintable(body));
    }

    // A close asked for during a send, inside the application's own event loop: the window goes
    // once the note is sent; when the send fails, the box says so and the note stays on screen.
    void closeDuringSend_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("send succeeds") << false;
        QTest::newRow("send fails") << true;
    }

    void closeDuringSend() {
        QFETCH(bool, fails);
        SendFixture f;
        LoopbackSmtp::Options options;
        options.stall = fails;
        options.delay = fails ? 0 : 1;
        QVERIFY(f.start(options, u"bucho@example.co.jp"_qs, 2));
        f.fill();
        BoxCatcher catcher;
        QStringList fieldsAfterBox;
        QTimer::singleShot(0, this, [&] { QTest::mouseClick(f("Command1(0)"), Qt::LeftButton); });
        QTimer::singleShot(300, this, [&] { f.window->close(); });
        // Once a box has been answered, the test itself closes the window to end the loop.
        QTimer ending;
        connect(&ending, &QTimer::timeout, this, [&] {
            if (catcher.boxes.isEmpty() || f.window->isBusy() || !fieldsAfterBox.isEmpty())
                return;
            fieldsAfterBox = f.fields();
            fieldsAfterBox.append(QString::number(f.window->isVisible()));
            f.window->close();
        });
        ending.start(50);
        QVERIFY(runUntilLastWindowCloses(20000));

        QCOMPARE(f.server.messages().size(), fails ? 0 : 1);
        QCOMPARE(catcher.boxes.size(), fails ? 1 : 0);
        if (fails) {
            QCOMPARE(catcher.boxes[0].text, u"ネットワーク エラーです。"_qs);
            QCOMPARE(fieldsAfterBox, kFilled + QStringList{u"1"_qs});
        }
    }

    // A close asked for during a sign-on that then fails: the box is shown, then the window
    // closes and the program ends, never running on without a window.
    void closeDuringFailingSignOn() {
        TestConfig config;
        config.write(uR"([mail]
transport=smtp
url=smtp://127.0.0.1:1
from=uketsuke@example.co.jp
tls=none
user=uketsuke
password_command=sh -c "sleep 1; exit 1")"_qs);
        BoxCatcher catcher;
        frmSekora window(presetRecipients());
        QMetaObject::invokeMethod(&window, &frmSekora::Form_Load, Qt::QueuedConnection);
        QTimer::singleShot(300, &window, &QWidget::close);
        QVERIFY(runUntilLastWindowCloses(20000));
        QCOMPARE(catcher.boxes.size(), 1);
        QVERIFY(catcher.boxes[0].text.startsWith(u"ログインに失敗しました。"_qs));
        QVERIFY(!window.isVisible());
    }

    // A first start without any configuration: the set-up dialog comes over the window; OK leads
    // to a signed-on window with the recipients just set, キャンセル to the cancelled-logon box.
    void firstStart_data() {
        QTest::addColumn<QString>("auth");
        QTest::newRow("OK") << u"none"_qs;
        // The password typed into the set-up serves the sign-on; no logon dialog follows.
        QTest::newRow("OK, a password typed and not kept") << u"password once"_qs;
        QTest::newRow("キャンセル") << QString();
    }

    void firstStart() {
        QFETCH(QString, auth);
        const bool accepted = !auth.isEmpty();
        LoopbackSmtp server;
        LoopbackSmtp::Options options;
        if (auth != u"none")
            options.auth = u"uketsuke:s3cret"_qs;
        QVERIFY(server.start(options));
        FirstStart start(server, auth);
        BoxCatcher catcher;
        frmSekora window(presetRecipients());
        window.Form_Load();
        QVERIFY(start.shownOverTheWindow);

        if (!accepted) {
            QCOMPARE(catcher.boxes.size(), 1);
            QVERIFY(catcher.boxes[0].text.startsWith(
                u"直前のアクションがユーザーによって中断されました。"_qs));
            QVERIFY(!QFile::exists(start.config.path()));
            return;
        }
        QCOMPARE(catcher.boxes.size(), 0);
        QCOMPARE(control<QComboBox>(window, u"Combo1"_qs)->currentText(),
                 u"shitencho@example.co.jp"_qs);
        QTest::mouseClick(control(window, u"Command1(0)"_qs), Qt::LeftButton);
        const QList<QJsonObject> received = server.messages();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0][u"rcpt_tos"].toArray(), QJsonArray{u"shitencho@example.co.jp"_qs});
    }

    // The whole first day: set up with パスワードを保存する ticked, send, start again and send
    // without being asked. Needs the Secret Service that tests/support/with_keyring.sh starts.
    void firstStartRemembersPassword() {
        if (qEnvironmentVariableIsEmpty("SEKORA_TEST_KEYRING"))
            QSKIP("runs under tests/support/with_keyring.sh (ctest: test_send_keyring)");
        LoopbackSmtp server;
        LoopbackSmtp::Options options;
        options.auth = u"uketsuke:s3cret"_qs;
        QVERIFY(server.start(options));
        FirstStart start(server, u"password"_qs);
        QStringList asked;
        QTimer logon;
        connect(&logon, &QTimer::timeout, this, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                dialog && dialog->objectName() == u"LogonDialog") {
                asked.append(dialog->objectName());
                dialog->reject();
            }
        });
        logon.start(10);
        BoxCatcher catcher;
        for (int run = 0; run < 2; ++run) {
            frmSekora window(presetRecipients());
            window.Form_Load();
            QTest::mouseClick(control(window, u"Command1(0)"_qs), Qt::LeftButton);
            window.close();
        }
        QCOMPARE(asked, QStringList());
        QCOMPARE(catcher.boxes.size(), 0);
        QCOMPARE(server.messages().size(), 2);
        QFile written(start.config.path());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(!written.readAll().contains("s3cret"));
    }

    // Any process of the session can send the notice that a login changed: one that changed
    // nothing in the keyring costs the clerk no typed password. Needs the Secret Service that
    // tests/support/with_keyring.sh starts, and its session bus.
    void spoofedNoticeKeepsTypedPassword() {
        if (qEnvironmentVariableIsEmpty("SEKORA_TEST_KEYRING"))
            QSKIP("runs under tests/support/with_keyring.sh (ctest: test_send_keyring)");
        int asked = 0;
        QTimer logon;
        connect(&logon, &QTimer::timeout, this, [&asked] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                dialog && dialog->objectName() == u"LogonDialog") {
                ++asked;
                dialog->findChild<QCheckBox*>(u"RememberPassword"_qs)->setChecked(false);
                dialog->findChild<QLineEdit*>(u"Password"_qs)->setText(u"s3cret"_qs);
                dialog->accept();
            }
        });
        logon.start(10);
        // Typed, never kept: what an earlier test saved for this login is gone first.
        QVERIFY(PasswordStore::forget(u"smtp://127.0.0.1"_qs, u"uketsuke"_qs));
        BoxCatcher catcher;
        LoopbackSmtp::Options options;
        options.auth = u"uketsuke:s3cret"_qs;
        SendFixture f;
        QVERIFY(f.start(options, u"bucho@example.co.jp"_qs, 5, u"tls=none\nuser=uketsuke"_qs));
        QCOMPARE(asked, 1);
        QCOMPARE(QProcess::execute(u"dbus-send"_qs,
                                   {u"--session"_qs, u"--type=signal"_qs, u"/org/sekora/Login"_qs,
                                    u"org.sekora.Login.Changed"_qs}),
                 0);
        QTest::qWait(500);
        f.fill();
        QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);
        QTRY_COMPARE(f.server.messages().size(), 1);
        QCOMPARE(asked, 1);
        QCOMPARE(catcher.boxes.size(), 0);
    }

    // Each box keeps its fixed sentence and adds what the clerk can do about that kind of fault;
    // the note stays as it was.
    void adviceByFault_data() {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<bool>("down"); // the server went down after the sign-on
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("advice");
        QTest::newRow("server unreachable")
            << QStringList{} << true << u"ネットワーク エラーです。"_qs
            << u"ネットワークの接続を確かめて"_qs;
        QTest::newRow("sender not allowed")
            << QStringList{u"MAIL=553 5.7.1 Sender address rejected: not owned by user"_qs} << false
            << u"アクセスが拒否されました。"_qs << u"ｾｺﾗ メール設定 で差出人アドレス"_qs;
        QTest::newRow("recipient refused")
            << QStringList{u"RCPT=550 5.1.1 User unknown"_qs} << false
            << u"受信者が見つかりません。受信者がアドレス帳に含まれていません。メールは送られません。"_qs
            << u"宛先を受け付けませんでした"_qs;
        QTest::newRow("note too large")
            << QStringList{u"DATA=552 5.3.4 Message too big"_qs} << false
            << u"テキストが長すぎます。"_qs << u"備考を短くして"_qs;
    }

    void adviceByFault() {
        QFETCH(QStringList, replies);
        QFETCH(bool, down);
        QFETCH(QString, text);
        QFETCH(QString, advice);
        LoopbackSmtp::Options options;
        options.replies = replies;
        SendFixture f;
        BoxCatcher catcher;
        QVERIFY(f.start(options, u"bucho@example.co.jp"_qs));
        QCOMPARE(catcher.boxes.size(), 0);
        if (down)
            f.server.stop();
        f.fill();
        QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);
        QCOMPARE(catcher.boxes.size(), 1);
        QVERIFY2(catcher.boxes[0].text.startsWith(text), qPrintable(catcher.boxes[0].text));
        QVERIFY2(catcher.boxes[0].advice.contains(advice), qPrintable(catcher.boxes[0].advice));
        QCOMPARE(f.fields(), kFilled);
        // Laid out at the box's own width: two or three lines, none a lone syllable, no
        // katakana word cut in two.
        const QStringList lines = catcher.boxes[0].adviceLines;
        const QString all = lines.join(u'|');
        QVERIFY2(!lines.isEmpty() && lines.size() <= 3, qPrintable(all));
        const auto katakana = [](QChar c) {
            return c.unicode() >= 0x30A1 && c.unicode() <= 0x30FC;
        };
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QVERIFY2(lines[i].trimmed().size() > 2 || lines.size() == 1, qPrintable(all));
            if (i > 0)
                QVERIFY2(!(katakana(lines[i - 1].back()) && katakana(lines[i].front())),
                         qPrintable(all));
        }
    }

    // The focus goes where it went before any send, after any number of them, sent or refused:
    // every control keeps its focus policy, Tab walks the same round entering the options at the
    // selected one, and a click puts the focus in 備考.
    void focusAfterSends_data() {
        QTest::addColumn<QList<bool>>("sends"); // true: the server takes the note
        QTest::addColumn<bool>("escape");       // Esc after the sends
        QTest::addColumn<QString>("option");    // where Tab enters the options
        QTest::newRow("at start") << QList<bool>{} << false << u"Option1(0)"_qs;
        QTest::newRow("Esc after 来室 was chosen") << QList<bool>{} << true << u"Option1(0)"_qs;
        QTest::newRow("one 来室 note sent") << QList<bool>{true} << false << u"Option1(0)"_qs;
        QTest::newRow("three sent") << QList<bool>{true, true, true} << false << u"Option1(0)"_qs;
        QTest::newRow("one refused") << QList<bool>{false} << false << u"Option1(1)"_qs;
        QTest::newRow("refused, sent, refused")
            << QList<bool>{false, true, false} << false << u"Option1(1)"_qs;
        QTest::newRow("refused, then Esc") << QList<bool>{false} << true << u"Option1(0)"_qs;
    }

    void focusAfterSends() {
        QFETCH(QList<bool>, sends);
        QFETCH(bool, escape);
        QFETCH(QString, option);
        SendFixture f;
        QVERIFY(f.start({}, u"unknown@example.co.jp"_qs));
        BoxCatcher catcher;
        const auto policies = [&f] {
            QStringList all;
            for (QWidget* w : f.window->findChildren<QWidget*>()) {
                // What was last said to a screen reader, or shown as a tip, comes and goes; it
                // never takes the focus.
                if (w->objectName() != u"Announcement" && w->objectName() != u"qtooltip_label")
                    all += u"%1 %2"_qs.arg(w->objectName()).arg(int(w->focusPolicy()));
            }
            return all;
        };
        const QStringList before = policies();
        for (bool taken : sends) {
            f.fill();
            if (!taken)
                QTest::keyClick(f("Combo1"), Qt::Key_Up);
            QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);
            QTest::qWait(QApplication::doubleClickInterval() + 50);
        }
        QCOMPARE(catcher.boxes.size(), int(sends.count(false)));
        QCOMPARE(f.server.messages().size(), int(sends.count(true)));
        if (escape) {
            f.fill();
            QTest::keyClick(f("Text1(1)"), Qt::Key_Escape);
        }
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));

        const QStringList round{u"Text1(0)"_qs,  u"Text1(1)"_qs,    option,
                                u"Check2(0)"_qs, u"Check2(1)"_qs,   u"Check2(2)"_qs,
                                u"Text1(2)"_qs,  u"Command1(0)"_qs, u"Command1(1)"_qs,
                                u"Combo1"_qs};
        f("Combo1")->setFocus();
        QStringList walked;
        for (qsizetype i = 0; i < round.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked += QApplication::focusWidget()->objectName();
        }
        QCOMPARE(walked, round);

        QWidget* remarks = f("Text1(2)");
        f("Combo1")->setFocus();
        QTest::mouseClick(control<QPlainTextEdit>(*f.window, u"Text1(2)"_qs)->viewport(),
                          Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), remarks);
        // What the option's selection decides aside, every control's policy is as before.
        const auto withoutOptions = [](QStringList all) {
            all.removeIf([](const QString& line) { return line.startsWith(u"Option1"_qs); });
            return all;
        };
        QCOMPARE(withoutOptions(policies()), withoutOptions(before));
    }

    // While a send runs, clicks and keys change nothing: after it fails, the fields, the focus,
    // the selection and the caret are those of the press, and the first key after the box goes
    // where the focus was then.
    void inputDuringFailingSend() {
        SendFixture f;
        LoopbackSmtp::Options options;
        options.stall = true;
        QVERIFY(f.start(options, u"bucho@example.co.jp"_qs, 2));
        f.fill();
        const QStringList before = f.fields();
        auto* name = control<QLineEdit>(*f.window, u"Text1(1)"_qs);
        const int caret = name->cursorPosition();
        BoxCatcher catcher;
        QTimer::singleShot(300, this, [&] {
            QTest::mouseClick(name, Qt::LeftButton);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
            typeText(name, u"かいぎ"_qs);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        });
        QTest::mouseClick(f("Command1(0)"), Qt::LeftButton);
        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(f.fields(), before);
        // The window's focus, which it has again once the box is gone.
        QCOMPARE(f.window->focusWidget(), f("Command1(0)"));
        QVERIFY(name->selectedText().isEmpty());
        QCOMPARE(name->cursorPosition(), caret);
        QTest::keyClick(f.window->focusWidget(), Qt::Key_X);
        QCOMPARE(f.fields(), before);
    }
};

QTEST_MAIN(TestSend)
#include "test_send.moc"
