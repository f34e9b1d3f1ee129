#include "key_cases.h"
#include "mail/config/config.h"
#include "mail/mail_error.h"
#include "mail/signon/password_store.h"
#include "mail_fixtures.h"
#include "platform/ini_file.h"
#include "setup/model/account.h"
#include "setup/sentences.h"
#include "setup/setup_dialog.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <sys/stat.h>

namespace {

template <typename T> T* field(const QDialog& dialog, const char* name) {
    T* widget = dialog.findChild<T*>(QLatin1String(name));
    if (!widget)
        qFatal("no field %s", name);
    return widget;
}

// What the dialog last said to a screen reader, wherever the focus was: a notification's name.
QString announced(const QDialog& dialog) {
    auto* notice = dialog.findChild<QWidget*>(u"Announcement"_qs);
    if (!notice)
        return QString();
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(notice);
    return spoken->role() == QAccessible::Notification ? spoken->text(QAccessible::Name)
                                                       : QString();
}

QString readText(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

// Answers the questions the dialog asks in message boxes, recording them.
class Answering : public QObject {
  public:
    explicit Answering(QMessageBox::StandardButton answer) {
        connect(&m_poll, &QTimer::timeout, this, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            asked.append(box->text());
            QAbstractButton* button = box->button(answer);
            (button ? button : box->buttons().first())->click();
        });
        m_poll.start(10);
    }
    QStringList asked;

  private:
    QTimer m_poll;
};

// A set-up dialog on screen over no files, for the world of test domains.
struct WorldSetup {
    TestConfig config;
    SetupDialog dialog;

    WorldSetup() { dialog.show(); }

    // Types `address` as the sender and leaves the field; true once the look-up has ended.
    bool lookUp(const QString& address) {
        auto* from = field<QLineEdit>(dialog, "From");
        auto* stop = field<QPushButton>(dialog, "StopDiscovery");
        from->setText(address);
        emit from->editingFinished();
        return stop->isVisible() && QTest::qWaitFor([stop] { return !stop->isVisible(); });
    }
};

// The fields a dialog needs to be accepted for the loopback test server.
void fillForLoopback(const QDialog& dialog, int port) {
    field<QLineEdit>(dialog, "Host")->setText(u"127.0.0.1"_qs);
    field<QSpinBox>(dialog, "Port")->setValue(port);
    field<QLineEdit>(dialog, "User")->setText(u"uketsuke"_qs);
    field<QLineEdit>(dialog, "From")->setText(u"uketsuke@example.co.jp"_qs);
    field<QLineEdit>(dialog, "First")->setText(u"bucho@example.co.jp"_qs);
    field<QLineEdit>(dialog, "Second")->setText(u"kacho@example.co.jp"_qs);
}

const QString kNoClientIdSample =
    u"サインインに必要なクライアント ID が設定されていません。メールの管理者に伝えてください。"_qs;

const QString kKnown = u"# 受付のメール設定\n"
                       "[recipients]\n"
                       "first=bucho@example.co.jp\n"
                       "second=kacho@example.co.jp\n"
                       "[mail]\n"
                       "transport=smtp\n"
                       "url=smtp://mail.example.co.jp:587\n"
                       "from=uketsuke@example.co.jp\n"
                       "user=uketsuke\n"
                       "# our own CA\n"
                       "ca_file=/etc/ssl/office-ca.pem\n"
                       "timeout=20\n"
                       "[site]\n"
                       "note=kept, as written\n"_qs;

} // namespace

class TestSetup : public QObject {
    Q_OBJECT
  private slots:
    // What the dialog does not show survives: comments, unknown keys and groups, commas.
    void roundTrip() {
        TestConfig config;
        config.write(kKnown);
        struct stat before {};
        ::stat(QFile::encodeName(config.path()).constData(), &before);

        SetupDialog dialog;
        QCOMPARE(field<QLineEdit>(dialog, "Host")->text(), u"mail.example.co.jp"_qs);
        QCOMPARE(field<QSpinBox>(dialog, "Port")->value(), 587);
        QCOMPARE(field<QComboBox>(dialog, "Security")->currentIndex(), 0);
        QCOMPARE(field<QComboBox>(dialog, "Auth")->currentIndex(), 1);
        QCOMPARE(field<QLineEdit>(dialog, "User")->text(), u"uketsuke"_qs);
        QCOMPARE(field<QLineEdit>(dialog, "First")->text(), u"bucho@example.co.jp"_qs);
        field<QLineEdit>(dialog, "Host")->setText(u"smtp.example.co.jp"_qs);
        field<QComboBox>(dialog, "Security")->setCurrentIndex(1); // SSL/TLS: the port follows
        field<QLineEdit>(dialog, "Second")->setText(u"kakaricho@example.co.jp"_qs);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        const QString written = readText(config.path());
        for (const char* kept :
             {"# 受付のメール設定", "# our own CA", "ca_file=/etc/ssl/office-ca.pem", "timeout=20",
              "[site]", "note=kept, as written"})
            QVERIFY2(written.contains(QString::fromUtf8(kept)), kept);
        QVERIFY(written.contains(u"url=smtps://smtp.example.co.jp:465"_qs));
        QVERIFY(written.contains(u"second=kakaricho@example.co.jp"_qs));
        QVERIFY(!written.contains(u"password="_qs));
        QString problem;
        QVERIFY2(loadMailConfig(problem), qPrintable(problem));

        // Replaced, not rewritten in place, and readable by the owner only.
        struct stat after {};
        ::stat(QFile::encodeName(config.path()).constData(), &after);
        QVERIFY(after.st_ino != before.st_ino);
        QCOMPARE(after.st_mode & 0777, mode_t(0600));
        QCOMPARE(QDir(config.dir() + u"/sekora"_qs).entryList(QDir::Files),
                 QStringList{u"sekora.conf"_qs});
    }

    // With only the machine's file, OK writes into the user's own only what differs from it, and
    // leaves the machine's alone.
    void systemFileUntouched() {
        TestConfig config;
        config.writeMachine(kKnown);
        SetupDialog dialog;
        QCOMPARE(field<QLineEdit>(dialog, "Host")->text(), u"mail.example.co.jp"_qs);
        field<QLineEdit>(dialog, "From")->setText(u"madoguchi@example.co.jp"_qs);
        dialog.accept();
        QCOMPARE(readText(config.machinePath()), kKnown);
        QCOMPARE(readText(config.path()), u"[mail]\nfrom=madoguchi@example.co.jp\n"_qs);
    }

    // A URL without a port keeps the port the program uses for it (25 or 465), so OK does not
    // move the office to another one.
    void portFromTheUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("port");
        QTest::newRow("smtp://") << u"smtp://mail.example.co.jp"_qs << 25;
        QTest::newRow("smtps://") << u"smtps://mail.example.co.jp"_qs << 465;
        QTest::newRow("with its own port") << u"smtp://mail.example.co.jp:2525"_qs << 2525;
        QTest::newRow("no url yet") << QString() << 587;
    }

    void portFromTheUrl() {
        QFETCH(QString, url);
        QFETCH(int, port);
        TestConfig config;
        config.write(u"[mail]\nurl="_qs + url + u'\n');
        SetupDialog dialog;
        QCOMPARE(field<QSpinBox>(dialog, "Port")->value(), port);
    }

    // The same through the dialog: a file written by hand with values the program refuses is
    // mended by OK, and a relay on the office network without TLS or login, locked by the
    // administrator, lets a user save a recipient.
    void dialogSavesWhatTheProgramTakes() {
        TestConfig config;
        config.writeMachine(u"[mail]\ntransport=smtp\nurl=smtp://192.0.2.25:25\ntls=none\n"
                            "locked=url, tls, auth\n"_qs);
        config.write(u"[mail]\ntransport=SMTP\ntimeout=30s\nfrom=uketsuke@example.co.jp\n"
                     "[recipients]\nfirst=bucho@example.co.jp\nsecond=kacho@example.co.jp\n"_qs);
        QString problem;
        QVERIFY(!loadMailConfig(problem));
        SetupDialog dialog;
        dialog.show();
        field<QLineEdit>(dialog, "Second")->setText(u"jicho@example.co.jp"_qs);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const std::optional<MailConfig> loaded = loadMailConfig(problem);
        QVERIFY2(loaded, qPrintable(problem));
        QCOMPARE(loaded->timeoutSeconds, 30);
        QVERIFY(!loaded->tlsRequired);
        QCOMPARE(presetRecipients().last(), u"jicho@example.co.jp"_qs);
        // The machine's transport stands; the user's number is written as the dialog showed it.
        const QString saved = readText(config.path());
        QVERIFY2(!saved.contains(u"transport"_qs) && saved.contains(u"timeout=30\n"_qs),
                 qPrintable(saved));
    }

    // The administrators' examples of the README, run as written: each user's first start
    // opens the set-up with the administrator's values, the user types the addresses, and
    // the program then takes the account, logging in as that address.
    void readmeRollOut_data() {
        QTest::addColumn<QString>("machine");
        QFile readme(QStringLiteral(SEKORA_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        static const QRegularExpression block(
            QStringLiteral("```\n(# /etc/xdg/sekora/sekora.conf\n.*?)```"),
            QRegularExpression::DotMatchesEverythingOption);
        for (auto it = block.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch found = it.next();
            const QString name =
                u"README line %1"_qs.arg(text.left(found.capturedStart()).count(u'\n') + 2);
            QTest::newRow(qPrintable(name)) << found.captured(1);
        }
    }

    void readmeRollOut() {
        QFETCH(QString, machine);
        TestConfig config;
        QFile::remove(config.path());
        config.writeMachine(machine);
        QVERIFY(!ConfigFiles().hasAccount());
        SetupDialog dialog;
        dialog.show();
        QVERIFY(!field<QLineEdit>(dialog, "Host")->text().isEmpty());
        field<QLineEdit>(dialog, "From")->setText(u"uketsuke@example.co.jp"_qs);
        field<QLineEdit>(dialog, "First")->setText(u"bucho@example.co.jp"_qs);
        field<QLineEdit>(dialog, "Second")->setText(u"kacho@example.co.jp"_qs);
        // The password is left to the logon dialog at the first send.
        field<QCheckBox>(dialog, "RememberPassword")->setChecked(false);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QString problem;
        const std::optional<MailConfig> loaded = loadMailConfig(problem);
        QVERIFY2(loaded, qPrintable(problem));
        QCOMPARE(loaded->user, u"uketsuke@example.co.jp"_qs);
        const QString own = readText(config.path());
        QCOMPARE(own, u"[mail]\nfrom=uketsuke@example.co.jp\n"_qs);
    }

    // Wrapped at any width, a sentence never leaves its last syllable alone on a line; a word
    // joiner shows nothing and joins nothing across an address.
    void sentenceEndsStayTogether_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tied");
        QTest::newRow("sentence") << u"押してください。"_qs << u"押してくださ\u2060い\u2060。"_qs;
        QTest::newRow("line without a stop")
            << u"見つかりました\n次へ"_qs << u"見つかりま\u2060し\u2060た\n次\u2060へ"_qs;
        QTest::newRow("katakana word")
            << u"ネットワークを"_qs << u"ネ\u2060ッ\u2060ト\u2060ワ\u2060ー\u2060ク\u2060を"_qs;
        QTest::newRow("address before the stop")
            << u"(例: a@example.co.jp)。"_qs << u"(例: a@example.co.jp)。"_qs;
    }

    void sentenceEndsStayTogether() {
        QFETCH(QString, text);
        QFETCH(QString, tied);
        QCOMPARE(withWrapTies(text), tied);
    }

    void noLoneSyllableAtAnyWidth() {
        const QString sentence = kNoClientIdSample;
        QTextLayout layout(withWrapTies(sentence), QApplication::font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        for (int width = 60; width <= 400; ++width) {
            layout.beginLayout();
            QString last;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                last = layout.text().mid(line.textStart(), line.textLength());
            }
            layout.endLayout();
            last.remove(QChar(0x2060));
            QVERIFY2(last.size() > 2 || last == sentence,
                     qPrintable(u"%1: %2"_qs.arg(width).arg(last)));
        }
    }

    // A field that cannot be used is marked beside it, and OK keeps the dialog open.
    void problemsMarkedInline() {
        TestConfig config;
        config.write(kKnown);
        SetupDialog dialog;
        field<QLineEdit>(dialog, "From")->setText(u"uketsuke"_qs);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        auto* mark = field<QLabel>(dialog, "FromProblem");
        QVERIFY(!mark->isHidden());
        QVERIFY(mark->accessibleName().contains(u"メール アドレス"_qs));
        QCOMPARE(readText(config.path()), kKnown);
    }

    // 接続テスト signs on for real and says what happened in words.
    void connectionTest_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("expected"); // the result begins so
        QTest::addColumn<QString>("detail");   // and goes on to say this
        QTest::addColumn<QStringList>("replies");
        QTest::newRow("success") << u"s3cret"_qs << true << u"接続とログインに成功し、"_qs
                                 << QString() << QStringList();
        // A login that may not send as the sender is found by the test, not by the first note.
        QTest::newRow("sender not owned by the login")
            << u"s3cret"_qs << true
            << u"ログイン名 uketsuke では差出人アドレス uketsuke@example.co.jp から送信できません。"_qs
            << u"553 5.7.1"_qs << QStringList{u"MAIL=553 5.7.1 Sender address rejected"_qs};
        QTest::newRow("wrong password")
            << u"wrong"_qs << true << u"パスワードが違います。"_qs << u"535"_qs << QStringList();
        // libcurl's reason is no server's: the failure line has it.
        QTest::newRow("untrusted certificate")
            << u"s3cret"_qs << false << u"サーバーの証明書を確認できません。"_qs
            << u"証明書ファイルを指定してください。"_qs << QStringList();
    }

    void connectionTest() {
        QFETCH(QString, password);
        QFETCH(bool, trusted);
        QFETCH(QString, expected);
        QFETCH(QString, detail);
        QFETCH(QStringList, replies);
        LoopbackSmtp server;
        LoopbackSmtp::Options options;
        options.tls = u"starttls"_qs;
        options.auth = u"uketsuke:s3cret"_qs;
        options.replies = replies;
        QVERIFY(server.start(options));
        TestConfig config;
        config.write(trusted ? u"[mail]\nca_file="_qs + server.certFile() + u'\n' : QString());
        SetupDialog dialog;
        field<QLineEdit>(dialog, "Host")->setText(u"127.0.0.1"_qs);
        field<QSpinBox>(dialog, "Port")->setValue(server.port());
        field<QLineEdit>(dialog, "User")->setText(u"uketsuke"_qs);
        field<QLineEdit>(dialog, "Password")->setText(password);
        field<QLineEdit>(dialog, "From")->setText(u"uketsuke@example.co.jp"_qs);
        field<QLineEdit>(dialog, "First")->setText(u"bucho@example.co.jp"_qs);
        field<QLineEdit>(dialog, "Second")->setText(u"kacho@example.co.jp"_qs);
        auto* test = field<QPushButton>(dialog, "TestButton");
        QTest::mouseClick(test, Qt::LeftButton);
        const QString result = field<QLabel>(dialog, "TestResult")->accessibleName();
        QVERIFY2(result.startsWith(expected), qPrintable(result));
        QVERIFY2(result.contains(detail), qPrintable(result));
        // Heard wherever the focus is; the button keeps it, staying enabled.
        QCOMPARE(announced(dialog), result);
        QVERIFY(test->isEnabled());
        // A test writes nothing, and sends nothing: an envelope it tries is dropped.
        QCOMPARE(readText(config.path()).contains(u"127.0.0.1"_qs), false);
        QVERIFY(server.messages().isEmpty());
        // The server writes its log of a connection after the client has gone.
        const auto lastConnection = [&server] {
            const QList<QStringList> all = server.connections();
            return all.isEmpty() ? QString() : all.last().join(u' ');
        };
        if (expected.startsWith(u"接続とログイン"_qs))
            QTRY_VERIFY2(lastConnection().endsWith(u"MAIL RCPT RSET QUIT"_qs),
                         qPrintable(lastConnection()));
    }

    // A login name left to default to the address, refused as that sender by the server: the
    // test offers the address's local part instead, once, and says so.
    void localPartOfferedOnce() {
        LoopbackSmtp server;
        LoopbackSmtp::Options options;
        options.tls = u"starttls"_qs;
        options.auth = u"uketsuke@example.co.jp:s3cret"_qs;
        options.replies = {u"MAIL=553 5.7.1 Sender address rejected: not owned by user"_qs};
        QVERIFY(server.start(options));
        TestConfig config;
        config.write(u"[mail]\nca_file="_qs + server.certFile() + u'\n');
        SetupDialog dialog;
        fillForLoopback(dialog, server.port());
        auto* user = field<QLineEdit>(dialog, "User");
        user->clear();
        field<QLineEdit>(dialog, "Password")->setText(u"s3cret"_qs);
        auto* test = field<QPushButton>(dialog, "TestButton");
        auto* result = field<QLabel>(dialog, "TestResult");
        QTest::mouseClick(test, Qt::LeftButton);
        QVERIFY2(result->accessibleName().startsWith(
                     u"ログイン名 uketsuke@example.co.jp では差出人アドレス "
                     "uketsuke@example.co.jp から送信できません。"_qs),
                 qPrintable(result->accessibleName()));
        QVERIFY(result->accessibleName().contains(u"ログイン名を uketsuke に変えました。"_qs));
        QCOMPARE(user->text(), u"uketsuke"_qs);
        QTest::mouseClick(test, Qt::LeftButton);
        QVERIFY2(!result->accessibleName().contains(u"変えました"_qs),
                 qPrintable(result->accessibleName()));
        QCOMPARE(user->text(), u"uketsuke"_qs);
    }

    // An address typed with the input method on: turned half-width where it is plainly an
    // address, else named as the problem, and the problems that stop OK are spoken even when the
    // focus is already in the first field at fault.
    void fullWidthAddress_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("spoken"); // empty: no problem
        QTest::newRow("full-width address") << u"ｕｋｅｔｓｕｋｅ＠ｅｘａｍｐｌｅ．ｃｏ．ｊｐ"_qs
                                            << u"uketsuke@example.co.jp"_qs << QString();
        QTest::newRow("full-width, no domain")
            << u"ｕｋｅｔｓｕｋｅ"_qs << u"ｕｋｅｔｓｕｋｅ"_qs
            << u"差出人アドレス: 半角英数字で入力してください。"_qs;
        QTest::newRow("kana") << u"うけつけ"_qs << u"うけつけ"_qs
                              << u"差出人アドレス: メール アドレスを 1 つ入力してください"_qs;
    }

    void fullWidthAddress() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, spoken);
        TestConfig config;
        config.write(u"[mail]\ntransport=smtp\nurl=smtp://mail.example.co.jp:587\nuser=u\n"
                     "[recipients]\nfirst=bucho@example.co.jp\nsecond=kacho@example.co.jp\n"_qs);
        SetupDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto* from = field<QLineEdit>(dialog, "From");
        from->setFocus();
        from->setText(typed);
        QTest::keyClick(from, Qt::Key_Return); // OK, from the address field
        if (spoken.isEmpty()) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(readText(config.path()).contains(u"from=uketsuke@example.co.jp"_qs));
            return;
        }
        QCOMPARE(from->text(), shown);
        QVERIFY2(announced(dialog).startsWith(spoken), qPrintable(announced(dialog)));
        QCOMPARE(QApplication::focusWidget(), from);
    }

    // 詳細設定を表示 opens and folds a part of the form: a button, not a check box.
    void advancedIsAButton() {
        TestConfig config;
        config.write(u"[mail]\ntransport=smtp\nurl=smtp://mail.example.co.jp:587\n"_qs);
        SetupDialog dialog;
        auto* advanced = field<QPushButton>(dialog, "AdvancedButton");
        QVERIFY(!advanced->isCheckable());
        QCOMPARE(QAccessible::queryAccessibleInterface(advanced)->role(), QAccessible::Button);
        advanced->click();
        QCOMPARE(advanced->text(), u"詳細設定を隠す"_qs);
        QVERIFY(field<QLineEdit>(dialog, "Command")->isVisibleTo(&dialog));
        advanced->click();
        QCOMPARE(advanced->text(), u"詳細設定を表示"_qs);
    }

    // What a user's file holds survives an OK: read as editors write it, or, where a line cannot
    // be read, kept beside the new file once the user agreed.
    void nothingLostOnSave_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArrayList>("kept"); // lines the new file still holds
        QTest::addColumn<bool>("broken");         // asked before replacing, old file kept beside
        const QByteArray body =
            "[mail]\ntransport=smtp\nurl=smtp://mail.example.co.jp:587\n"
            "from=uketsuke@example.co.jp\n# our CA\nca_file=/etc/ssl/x.pem\n"
            "[recipients]\nfirst=bucho@example.co.jp\nsecond=kacho@example.co.jp\n";
        const QByteArrayList lines{"# our CA", "ca_file=/etc/ssl/x.pem",
                                   "first=bucho@example.co.jp"};
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + body << lines << false;
        QByteArray crlf = body;
        QTest::newRow("CR LF") << crlf.replace("\n", "\r\n") << lines << false;
        QTest::newRow("another locale's key")
            << body + "[site]\nnote[en_GB]=Reception\nnote=受付\n"
            << lines + QByteArrayList{"note[en_GB]=Reception", "note=受付"} << false;
        QTest::newRow("a key before any group") << "timeout=20\n" + body << lines << true;
        QTest::newRow("a line that is no key") << body + "oops\n" << lines << true;
        QTest::newRow("bytes that are not UTF-8 in a key of the site's own")
            << body + "[site]\nnote=\x8e\xf3\x95\x74\n"
            << lines + QByteArrayList{"note=\x8e\xf3\x95\x74"} << false;
        QTest::newRow("bytes that are not UTF-8 in the login")
            << body + "[mail]\nuser=\x8e\xf3\x95\x74\n"
            << lines << true;
    }

    void nothingLostOnSave() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArrayList, kept);
        QFETCH(bool, broken);
        TestConfig config;
        writeBytes(config.path(), file);
        SetupDialog dialog;
        QCOMPARE(field<QLineEdit>(dialog, "From")->text(), u"uketsuke@example.co.jp"_qs);
        QCOMPARE(!dialog.findChild<QLabel*>(u"FileProblems"_qs), !broken);
        field<QLineEdit>(dialog, "Second")->setText(u"kakaricho@example.co.jp"_qs);

        // Asked first; declined, nothing is written.
        {
            Answering no(QMessageBox::No);
            dialog.accept();
            QCOMPARE(no.asked.size(), broken ? 1 : 0);
        }
        if (broken) {
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(readBytes(config.path()), file);
            Answering yes(QMessageBox::Yes);
            dialog.accept();
        }
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const QByteArray written = readBytes(config.path());
        for (const QByteArray& line : kept)
            QVERIFY2(written.contains(line), written.constData());
        QVERIFY(written.contains("second=kakaricho@example.co.jp"));
        QCOMPARE(readBytes(config.path() + u".bak"_qs), broken ? file : QByteArray());
    }

    // Pressed without a change over a machine-wide file, OK writes none of it into the user's
    // file; a key set back to the machine's value leaves the user's file.
    void userFileHoldsOnlyWhatDiffers() {
        TestConfig config;
        config.writeMachine(kKnown);
        {
            SetupDialog dialog;
            dialog.accept();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QVERIFY2(!readText(config.path()).contains(u'='), qPrintable(readText(config.path())));
        config.write(u"[mail]\nuser=other\n# mine\n"_qs);
        SetupDialog dialog;
        QCOMPARE(field<QLineEdit>(dialog, "User")->text(), u"other"_qs);
        field<QLineEdit>(dialog, "User")->setText(u"uketsuke"_qs);
        dialog.accept();
        QCOMPARE(readText(config.path()), u"[mail]\n# mine\n"_qs);
    }

    // A key the administrator locked is shown read-only, says so, and is never written.
    void lockedKeys() {
        TestConfig config;
        config.writeMachine(kKnown + u"[mail]\nlocked=url, from\n"_qs);
        config.write(u"[mail]\nfrom=madoguchi@example.co.jp\n"_qs);
        SetupDialog dialog;
        auto* from = field<QLineEdit>(dialog, "From");
        QCOMPARE(from->text(), u"uketsuke@example.co.jp"_qs);
        QVERIFY(from->isReadOnly());
        // It looks read-only too: drawn on the window's colour, unlike a field to type in.
        QCOMPARE(from->palette().color(QPalette::Base), from->palette().color(QPalette::Window));
        const QLineEdit* user = field<QLineEdit>(dialog, "User");
        QVERIFY(user->palette().color(QPalette::Base) != user->palette().color(QPalette::Window));
        QVERIFY(!field<QSpinBox>(dialog, "Port")->isEnabled());
        QVERIFY(field<QLabel>(dialog, "FromProblem")->accessibleName().contains(u"管理者"_qs));
        QVERIFY(!field<QLineEdit>(dialog, "User")->isReadOnly());
        field<QLineEdit>(dialog, "Host")->setText(u"elsewhere.example.co.jp"_qs);
        field<QLineEdit>(dialog, "User")->setText(u"madoguchi"_qs);
        dialog.accept();
        const QString written = readText(config.path());
        QVERIFY(!written.contains(u"url="_qs));
        QVERIFY(written.contains(u"user=madoguchi"_qs));
    }

    // However many rows show (詳細設定, every problem), the dialog stays within the screen's
    // free area and OK shows; the form scrolls instead.
    void fitsTheScreen() {
        TestConfig config;
        config.write(u"[mail]\ntransport=smtp\nauth=oauth2\noauth_provider=custom\n"
                     "from=uketsuke@example.co.jp\n"_qs);
        SetupDialog dialog;
        // Large print, as on a notebook with the desktop's text enlarged: more rows than room.
        QFont large = dialog.font();
        large.setPointSizeF(large.pointSizeF() * 1.5);
        dialog.setFont(large);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        field<QPushButton>(dialog, "AdvancedButton")->click();
        dialog.accept(); // every empty field shows its problem
        QTest::qWait(100);
        const QRect room = dialog.screen()->availableGeometry();
        QVERIFY2(dialog.height() <= room.height(),
                 qPrintable(u"%1 > %2"_qs.arg(dialog.height()).arg(room.height())));
        QAbstractButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QVERIFY(ok->isVisible());
        QVERIFY(dialog.rect().contains(QRect(ok->mapTo(&dialog, QPoint()), ok->size())));
        auto* scroll = dialog.findChild<QScrollArea*>();
        QVERIFY(scroll->widget()->height() > scroll->viewport()->height());
        // Scrolled, never squeezed: every row that shows has the height it needs.
        for (QWidget* row : scroll->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (row->isVisible())
                QVERIFY2(row->height() >= row->minimumSizeHint().height(),
                         qPrintable(row->objectName()));
        }
        // The field that takes the focus is scrolled into view.
        auto* timeout = field<QWidget>(dialog, "Timeout");
        timeout->setFocus();
        QVERIFY(scroll->viewport()->rect().contains(
            QRect(timeout->mapTo(scroll->viewport(), QPoint()), timeout->size())));
    }

    // A locked= the program cannot read locks every field, and the set-up says why.
    void unreadableLockLocksAll() {
        TestConfig config;
        config.writeMachine(kKnown + u"[mail]\nlocked=url;from\n"_qs);
        SetupDialog dialog;
        QVERIFY(field<QLineEdit>(dialog, "From")->isReadOnly());
        QVERIFY(field<QLineEdit>(dialog, "User")->isReadOnly());
        const QString notice = field<QLabel>(dialog, "FileNotices")->accessibleName();
        QVERIFY2(notice.contains(u"すべての項目を変更できない"_qs) &&
                     notice.contains(u"url;from"_qs),
                 qPrintable(notice));
    }

    // Problems sit under their own field, inside the form, never over another row; they are
    // tied to their field for screen readers, follow the field as it is fixed, and the first
    // field at fault takes the focus.
    void problemsLaidOutUnderTheirField() {
        TestConfig config;
        config.write(u"[mail]\ntransport=smtp\nurl=smtp://mail.example.co.jp:587\n"_qs);
        SetupDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        field<QLineEdit>(dialog, "Host")->clear();
        dialog.accept();
        QCoreApplication::processEvents();
        QTest::qWait(50);
        auto* host = field<QLineEdit>(dialog, "Host");
        QCOMPARE(QApplication::focusWidget(), field<QLineEdit>(dialog, "From"));
        QStringList marked;
        QList<QRect> rows;
        QWidget* form = host->parentWidget();
        for (QWidget* widget : form->findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->parentWidget() != form)
                continue;
            const QRect area = widget->geometry();
            QVERIFY2(form->rect().contains(area), qPrintable(widget->objectName()));
            for (const QRect& other : std::as_const(rows))
                QVERIFY2(!area.intersects(other), qPrintable(widget->objectName()));
            rows.append(area);
            auto* label = qobject_cast<QLabel*>(widget);
            if (!label || !label->objectName().endsWith(u"Problem"_qs))
                continue;
            marked.append(label->objectName());
            // Wrapped whole: as tall as its text needs at its width.
            QVERIFY(label->height() >= label->heightForWidth(label->width()));
            QWidget* owner = field<QWidget>(dialog, qPrintable(label->objectName().chopped(7)));
            QCOMPARE(owner->accessibleDescription(), label->accessibleName());
            QVERIFY(label->y() > owner->geometry().bottom());
            QVERIFY(label->y() - owner->geometry().bottom() < owner->height());
        }
        // No blank band where hidden rows are: rows follow each other at the layout's spacing.
        std::sort(rows.begin(), rows.end(),
                  [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
        int bottom = rows.first().bottom();
        for (const QRect& area : std::as_const(rows)) {
            QVERIFY2(area.top() - bottom <= 12,
                     qPrintable(u"%1 %2"_qs.arg(bottom).arg(area.top())));
            bottom = std::max(bottom, area.bottom());
        }
        marked.sort();
        // Without a sender there is no account yet: the recipients are the clerk's to type, never
        // the built-in examples.
        QCOMPARE(marked, (QStringList{u"FirstProblem"_qs, u"FromProblem"_qs, u"HostProblem"_qs,
                                      u"SecondProblem"_qs}));
        host->setText(u"mail.example.co.jp"_qs);
        QVERIFY(field<QLabel>(dialog, "HostProblem")->isHidden());
        QVERIFY(host->accessibleDescription().isEmpty());
        // Sendmail needs no server: nothing is said about one.
        field<QComboBox>(dialog, "Method")->setCurrentIndex(1);
        host->clear();
        QVERIFY(field<QLabel>(dialog, "HostProblem")->isHidden());
    }

    // Choices that rarely work are pointed out before any test.
    void portAndSecurityHint_data() {
        QTest::addColumn<int>("security");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("hinted");
        QTest::newRow("465 with STARTTLS") << 0 << 465 << true;
        QTest::newRow("587 with SSL/TLS") << 1 << 587 << true;
        QTest::newRow("587 with STARTTLS") << 0 << 587 << false;
        QTest::newRow("465 with SSL/TLS") << 1 << 465 << false;
    }

    void portAndSecurityHint() {
        QFETCH(int, security);
        QFETCH(int, port);
        QFETCH(bool, hinted);
        TestConfig config;
        config.write(u"[mail]\ntransport=smtp\nfrom=uketsuke@example.co.jp\n"_qs);
        SetupDialog dialog;
        field<QComboBox>(dialog, "Security")->setCurrentIndex(security);
        field<QSpinBox>(dialog, "Port")->setValue(port);
        QCOMPARE(field<QLabel>(dialog, "SecurityProblem")->accessibleName().contains(u"普通"_qs),
                 hinted);
    }

    // A server that expects TLS from the first byte, asked for STARTTLS, says nothing: the test
    // says that port and security likely do not match, well before the timeout.
    void silentPortIsAMismatch() {
        LoopbackSmtp server;
        LoopbackSmtp::Options options;
        options.tls = u"smtps"_qs;
        QVERIFY(server.start(options));
        TestConfig config;
        config.write(u"[mail]\ntimeout=30\nca_file="_qs + server.certFile() + u'\n');
        SetupDialog dialog;
        fillForLoopback(dialog, server.port());
        field<QComboBox>(dialog, "Auth")->setCurrentIndex(0);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(field<QPushButton>(dialog, "TestButton"), Qt::LeftButton);
        QVERIFY(clock.elapsed() < 15000);
        const QString result = field<QLabel>(dialog, "TestResult")->accessibleName();
        QVERIFY2(result.contains(u"ポートと暗号化の組み合わせ"_qs), qPrintable(result));
    }

    // The result is shown whole, the server's reply included, however long.
    void longReplyShownWhole() {
        LoopbackSmtp server;
        LoopbackSmtp::Options options;
        options.auth = u"uketsuke:s3cret"_qs;
        const QString reply = u"535 5.7.8 "_qs +
                              QString(u"Authentication credentials invalid; "_qs).repeated(8) +
                              u"see https://support.example.co.jp/smtp"_qs;
        options.replies = QStringList{u"AUTH="_qs + reply};
        QVERIFY(server.start(options));
        TestConfig config;
        SetupDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        fillForLoopback(dialog, server.port());
        field<QComboBox>(dialog, "Security")->setCurrentIndex(2);
        field<QLineEdit>(dialog, "Password")->setText(u"wrong"_qs);
        QTest::mouseClick(field<QPushButton>(dialog, "TestButton"), Qt::LeftButton);
        QTest::qWait(100);
        auto* result = field<QLabel>(dialog, "TestResult");
        QVERIFY2(result->accessibleName().startsWith(u"パスワードが違います"_qs),
                 qPrintable(result->accessibleName()));
        QVERIFY2(result->accessibleName().contains(reply), qPrintable(result->accessibleName()));
        QVERIFY(result->height() >= result->heightForWidth(result->width()));
        QVERIFY(result->parentWidget()->rect().contains(result->geometry()));
    }

    // Problems of the Maildir and sendmail reach the test in Japanese, without a path; their
    // reason is on the failure line, for the administrator.
    void localProblemsExplained_data() {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("detail");
        QTest::newRow("sendmail missing")
            << u"[mail]\ntransport=sendmail\nsendmail=/nonexistent/sendmail\n"_qs
            << u"/nonexistent/sendmail is not an executable program"_qs;
        QTest::newRow("Maildir that cannot be made")
            << u"[mail]\ntransport=maildir\nmaildir=/proc/sekora\n"_qs << u"cannot create"_qs;
    }

    void localProblemsExplained() {
        QFETCH(QString, ini);
        QFETCH(QString, detail);
        TestConfig config;
        config.write(ini + u"from=uketsuke@example.co.jp\n[recipients]\nfirst=a@example.co.jp\n"
                           "second=b@example.co.jp\n"_qs);
        SetupDialog dialog;
        StderrCapture failures;
        QTest::mouseClick(field<QPushButton>(dialog, "TestButton"), Qt::LeftButton);
        const QString result = field<QLabel>(dialog, "TestResult")->accessibleName();
        QVERIFY2(result.startsWith(u"パスワードを出力するコマンド、sendmail"_qs) &&
                     !result.contains(u'/') && !result.contains(detail),
                 qPrintable(result));
        QVERIFY2(QString::fromUtf8(failures.text()).contains(detail), failures.text().constData());
    }

    // OK or キャンセル pressed while the test still waits for the server: the dialog ends as
    // asked, OK saving, and the test's late result goes nowhere.
    void closedDuringTest_data() {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("キャンセル") << false;
    }

    void closedDuringTest() {
        QFETCH(bool, ok);
        LoopbackSmtp server;
        LoopbackSmtp::Options options;
        options.silent = true;
        QVERIFY(server.start(options));
        TestConfig config;
        config.write(u"[mail]\ntimeout=2\n"_qs);
        SetupDialog dialog;
        fillForLoopback(dialog, server.port());
        field<QComboBox>(dialog, "Security")->setCurrentIndex(2);
        field<QComboBox>(dialog, "Auth")->setCurrentIndex(0);
        QTimer::singleShot(300, &dialog, [&] { ok ? dialog.accept() : dialog.reject(); });
        QTest::mouseClick(field<QPushButton>(dialog, "TestButton"), Qt::LeftButton);
        QCOMPARE(dialog.result(), ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(readText(config.path()).contains(u"127.0.0.1"_qs), ok);
    }

    // An IPv6 address is shown bare and written in brackets; an unchanged OK leaves it alone.
    void ipv6Host() {
        TestConfig config;
        const QString file = u"[mail]\ntransport=smtp\nurl=smtp://[::1]:25\ntls=none\nuser=u\n"
                             "from=a@example.co.jp\n[recipients]\nfirst=a@example.co.jp\n"
                             "second=b@example.co.jp\n"_qs;
        config.write(file);
        SetupDialog dialog;
        QCOMPARE(field<QLineEdit>(dialog, "Host")->text(), u"::1"_qs);
        dialog.accept();
        QVERIFY(readText(config.path()).contains(u"\nurl=smtp://[::1]:25\n"_qs));
        Account a;
        a.host = u"::1"_qs;
        a.port = 2525;
        QCOMPARE(accountUrl(a), u"smtp://[::1]:2525"_qs);
    }

    // A sekora.conf kept as a link into a dotfiles folder stays a link; its target is written.
    void symlinkedFileStaysALink() {
        TestConfig config;
        QDir(config.dir()).mkpath(u"dotfiles"_qs);
        const QString target = config.dir() + u"/dotfiles/sekora.conf"_qs;
        writeBytes(target, kKnown.toUtf8());
        QFile::remove(config.path());
        QVERIFY(QFile::link(target, config.path()));
        SetupDialog dialog;
        field<QLineEdit>(dialog, "Second")->setText(u"kakaricho@example.co.jp"_qs);
        dialog.accept();
        QCOMPARE(QFileInfo(config.path()).symLinkTarget(), target);
        QVERIFY(readText(target).contains(u"second=kakaricho@example.co.jp"_qs));
        QVERIFY(readText(target).contains(u"# our own CA"_qs));
    }

    // Temporary files an interrupted save left are removed by the next save; one being written
    // right now by another save is left alone, and so is every file of the user's own, whatever
    // it is called.
    void staleTemporaryFilesRemoved() {
        TestConfig config;
        config.write(kKnown);
        const QString stale = config.path() + u".sekora-save-Ab12Cd"_qs,
                      fresh = config.path() + u".sekora-save-Ef34Gh"_qs;
        const QStringList users{config.path() + u".backup"_qs, config.path() + u".before"_qs,
                                config.path() + u".Ab12Cd"_qs};
        for (const QString& file : QStringList{stale, fresh} + users) {
            writeBytes(file, "half");
            QFile made(file);
            QVERIFY(made.open(QIODevice::ReadWrite));
            if (file != fresh)
                QVERIFY(made.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                         QFileDevice::FileModificationTime));
        }
        SetupDialog dialog;
        field<QLineEdit>(dialog, "Second")->setText(u"kakaricho@example.co.jp"_qs);
        dialog.accept();
        QVERIFY(!QFile::exists(stale));
        QVERIFY(QFile::exists(fresh));
        for (const QString& file : users)
            QVERIFY2(QFile::exists(file), qPrintable(file));
    }

    // A saved password follows the account: a changed server or login takes it along to its
    // new key; unticking the box forgets it. Runs against the test keyring only.
    void savedPasswordFollowsTheAccount_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("keep");
        QTest::newRow("server changed") << u"smtp.example.co.jp"_qs << u"uketsuke"_qs << true;
        QTest::newRow("login changed, with a %")
            << u"mail.example.co.jp"_qs << u"uke%tsuke"_qs << true;
        QTest::newRow("box unticked") << u"mail.example.co.jp"_qs << u"uketsuke"_qs << false;
    }

    void savedPasswordFollowsTheAccount() {
        if (qEnvironmentVariable("SEKORA_TEST_KEYRING") != u"keyring")
            QSKIP("runs inside tests/support/with_keyring.sh");
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(bool, keep);
        TestConfig config;
        config.write(kKnown);
        const QString before = u"smtp://mail.example.co.jp:587"_qs;
        QString problem, password;
        QVERIFY2(PasswordStore::write(before, u"uketsuke"_qs, u"s3cret"_qs, problem),
                 qPrintable(problem));
        SetupDialog dialog;
        auto* remember = field<QCheckBox>(dialog, "RememberPassword");
        QTRY_VERIFY(remember->isChecked());
        field<QLineEdit>(dialog, "Host")->setText(host);
        field<QLineEdit>(dialog, "User")->setText(user);
        remember->setChecked(keep);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const QString after = u"smtp://%1:587"_qs.arg(host);
        QCOMPARE(PasswordStore::read(after, user, password, problem),
                 keep ? PasswordStore::Status::Found : PasswordStore::Status::NotFound);
        if (keep)
            QCOMPARE(password, u"s3cret"_qs);
        if (after != before || user != u"uketsuke")
            QCOMPARE(PasswordStore::read(before, u"uketsuke"_qs, password, problem),
                     PasswordStore::Status::NotFound);
    }

    // A new user types the address and leaves the field: the server is filled in, says where it
    // came from, and waits under 詳細設定; whoever typed on into a recipient keeps the focus.
    // Runs in the world of test domains (ctest: test_setup_world).
    void newUserTypesTheAddress_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("written");
        QTest::newRow("SRV") << u"srv.test"_qs << u"DNS (SRV)"_qs
                             << u"url=smtps://mail.srv.test:465"_qs;
        QTest::newRow("autoconfig") << u"ac.test"_qs << u"ドメインの設定 (autoconfig)"_qs
                                    << u"url=smtp://smtp.ac.test:587"_qs;
        QTest::newRow("Microsoft 365")
            << u"m365.test"_qs << u"Microsoft 365 (MX)"_qs << u"transport=graph"_qs;
        QTest::newRow("guess") << u"guess.test"_qs << u"推測"_qs
                               << u"url=smtp://mail.guess.test:587"_qs;
    }

    void newUserTypesTheAddress() {
        if (qEnvironmentVariableIsEmpty("SEKORA_TEST_WORLD"))
            QSKIP("runs in tests/support/test_domains.py (ctest: test_setup_world)");
        QFETCH(QString, domain);
        QFETCH(QString, source);
        QFETCH(QString, written);
        TestConfig config;
        config.writeMachine(u"[mail]\noauth_client_id=sekora-office\n"_qs);
        SetupDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* host = field<QLineEdit>(dialog, "Host");
        for (const char* hidden : {"Host", "Method", "Auth", "TestButton", "AdvancedButton"})
            QVERIFY2(!field<QWidget>(dialog, hidden)->isVisible(), hidden);
        auto* from = field<QLineEdit>(dialog, "From");
        QCOMPARE(QApplication::focusWidget(), from);
        QTest::keyClicks(from, u"uketsuke@"_qs + domain);
        QTest::keyClick(from, Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), u"bucho@"_qs + domain);
        auto* state = field<QLabel>(dialog, "DiscoveryState");
        // The line names the server in plain words; where it came from waits under 詳細設定.
        QTRY_VERIFY2(state->accessibleName().startsWith(domain + u" のメール サーバー "_qs),
                     qPrintable(state->accessibleName()));
        for (const QString& technical : {u"SRV"_qs, u"autoconfig"_qs, u"STARTTLS"_qs, u"://"_qs})
            QVERIFY2(!state->accessibleName().contains(technical),
                     qPrintable(state->accessibleName()));
        QVERIFY(!host->text().isEmpty());
        QVERIFY(!host->isVisible());
        QVERIFY(field<QWidget>(dialog, "AdvancedButton")->isVisible());
        QCOMPARE(QApplication::focusWidget(), field<QLineEdit>(dialog, "First"));
        QCOMPARE(field<QLineEdit>(dialog, "First")->text(), u"bucho@"_qs + domain);
        // Microsoft 365 goes through Graph: a sign-in, and no server to show.
        const bool graph = domain == u"m365.test";
        if (graph) {
            QVERIFY(field<QWidget>(dialog, "SignInButton")->isVisible());
            QVERIFY(state->accessibleName().contains(u"サインイン"_qs));
        }
        field<QPushButton>(dialog, "AdvancedButton")->click();
        QCOMPARE(host->isVisible(), !graph);
        QCOMPARE(field<QComboBox>(dialog, "Method")->currentData().toInt(),
                 int(graph ? Account::Method::Graph : Account::Method::Smtp));
        QVERIFY2(field<QLabel>(dialog, "FoundWhere")->accessibleName().contains(source),
                 qPrintable(field<QLabel>(dialog, "FoundWhere")->accessibleName()));
        field<QLineEdit>(dialog, "Second")->setText(u"kacho@"_qs + domain);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY2(readText(config.path()).contains(written), qPrintable(readText(config.path())));
    }

    // Found nothing, or stopped: every field shows, empty, with a sentence saying so. Enter in
    // the address field looks up and waits; the server field is then the next step.
    void nothingFoundOrStopped_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("said");
        QTest::newRow("nothing found") << u"none.test"_qs << u"見つかりませんでした"_qs;
        QTest::newRow("中止") << u"slow.test"_qs << u"中止しました"_qs;
    }

    void nothingFoundOrStopped() {
        if (qEnvironmentVariableIsEmpty("SEKORA_TEST_WORLD"))
            QSKIP("runs in tests/support/test_domains.py (ctest: test_setup_world)");
        QFETCH(QString, domain);
        QFETCH(QString, said);
        TestConfig config;
        SetupDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* from = field<QLineEdit>(dialog, "From");
        QTest::keyClicks(from, u"uketsuke@"_qs + domain);
        QTest::keyClick(from, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        auto* stop = field<QPushButton>(dialog, "StopDiscovery");
        QVERIFY(stop->isVisible());
        if (domain == u"slow.test") {
            QTRY_VERIFY(field<QLabel>(dialog, "DiscoveryState")
                            ->accessibleName()
                            .contains(u"公開している設定"_qs));
            // Pressed from the keyboard, as the button then holds the focus it hands on.
            stop->setFocus(Qt::TabFocusReason);
            QTest::keyClick(stop, Qt::Key_Space);
        }
        QTRY_VERIFY(field<QLabel>(dialog, "DiscoveryState")->accessibleName().contains(said));
        QVERIFY(!stop->isVisible());
        auto* host = field<QLineEdit>(dialog, "Host");
        QVERIFY(host->isVisible());
        QVERIFY(host->text().isEmpty());
        QCOMPARE(QApplication::focusWidget(), host);
        QVERIFY(dialog.isVisible());
    }

    // Another domain typed after a server was found replaces it, or, when nothing is found for
    // it, leaves no server of the domain before behind.
    void anotherDomainReplacesWhatWasFound() {
        if (qEnvironmentVariableIsEmpty("SEKORA_TEST_WORLD"))
            QSKIP("runs in tests/support/test_domains.py (ctest: test_setup_world)");
        WorldSetup setup;
        auto* host = field<QLineEdit>(setup.dialog, "Host");
        auto* user = field<QLineEdit>(setup.dialog, "User");
        QVERIFY(setup.lookUp(u"uketsuke@srv.test"_qs));
        QCOMPARE(host->text(), u"mail.srv.test"_qs);
        QVERIFY(setup.lookUp(u"uketsuke@none.test"_qs));
        QVERIFY(field<QLabel>(setup.dialog, "DiscoveryState")
                    ->accessibleName()
                    .contains(u"見つかりませんでした"_qs));
        QVERIFY(host->text().isEmpty());
        QVERIFY(user->text().isEmpty());
        QVERIFY(host->isVisible());
        QVERIFY(setup.lookUp(u"uketsuke@m365.test"_qs));
        QCOMPARE(host->text(), u"smtp.office365.com"_qs);
        QCOMPARE(user->text(), u"uketsuke@m365.test"_qs);
    }

    // A found server emptied under 詳細設定, folded away again, stops OK where it can be seen.
    void foldedProblemUnfolded() {
        if (qEnvironmentVariableIsEmpty("SEKORA_TEST_WORLD"))
            QSKIP("runs in tests/support/test_domains.py (ctest: test_setup_world)");
        WorldSetup setup;
        SetupDialog& dialog = setup.dialog;
        auto* host = field<QLineEdit>(dialog, "Host");
        field<QLineEdit>(dialog, "First")->setText(u"bucho@srv.test"_qs);
        field<QLineEdit>(dialog, "Second")->setText(u"kacho@srv.test"_qs);
        QVERIFY(setup.lookUp(u"uketsuke@srv.test"_qs));
        QCOMPARE(host->text(), u"mail.srv.test"_qs);
        auto* advanced = field<QPushButton>(dialog, "AdvancedButton");
        advanced->click();
        host->clear();
        advanced->click();
        QVERIFY(!host->isVisible());
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(dialog.isVisible());
        QVERIFY(host->isVisible());
        QVERIFY(field<QLabel>(dialog, "HostProblem")->isVisible());
        QCOMPARE(QApplication::focusWidget(), host);
        QVERIFY(!QFile::exists(setup.config.path()));
    }

    // An address the administrator wrote is looked up as the dialog opens.
    void administratorsAddressLookedUpAtOnce() {
        if (qEnvironmentVariableIsEmpty("SEKORA_TEST_WORLD"))
            QSKIP("runs in tests/support/test_domains.py (ctest: test_setup_world)");
        TestConfig config;
        config.writeMachine(u"[mail]\nfrom=uketsuke@srv.test\n"_qs);
        SetupDialog dialog;
        dialog.show();
        QTRY_COMPARE(field<QLineEdit>(dialog, "Host")->text(), u"mail.srv.test"_qs);
        QVERIFY(field<QLabel>(dialog, "FoundWhere")->accessibleName().contains(u"DNS (SRV)"_qs));
    }

    // A server the user chose is never replaced by a look-up, and a look-up cut short by closing
    // the dialog leaves nothing behind: no file, no late answer.
    void lookUpLeavesAlone() {
        if (qEnvironmentVariableIsEmpty("SEKORA_TEST_WORLD"))
            QSKIP("runs in tests/support/test_domains.py (ctest: test_setup_world)");
        TestConfig config;
        config.write(u"[mail]\ntransport=smtp\nurl=smtp://mine.example.jp:587\n"_qs);
        {
            SetupDialog dialog;
            auto* from = field<QLineEdit>(dialog, "From");
            from->setText(u"uketsuke@srv.test"_qs);
            emit from->editingFinished();
            QVERIFY(field<QLabel>(dialog, "DiscoveryState")->accessibleName().isEmpty());
            QCOMPARE(field<QLineEdit>(dialog, "Host")->text(), u"mine.example.jp"_qs);
        }
        QFile::remove(config.path());
        {
            SetupDialog dialog;
            dialog.show();
            auto* from = field<QLineEdit>(dialog, "From");
            from->setText(u"uketsuke@slow.test"_qs);
            emit from->editingFinished();
            QVERIFY(field<QPushButton>(dialog, "StopDiscovery")->isVisible());
            dialog.reject();
        }
        QTest::qWait(5500); // past the silent server's bound
        QVERIFY(!QFile::exists(config.path()));
    }

    // At the found stage, Down then Up on any list leaves the server, port and security as the
    // look-up found them, the found line true, and the login as it was; what the file is
    // written with after OK still names the server.
    void arrowsLeaveTheFoundServer_data() {
        QTest::addColumn<QString>("list");
        QTest::newRow("送信方法") << u"Method"_qs;
        QTest::newRow("ログイン方法") << u"Auth"_qs;
        QTest::newRow("送信方法, through Graph to sendmail") << u"Method2"_qs;
    }

    void arrowsLeaveTheFoundServer() {
        QFETCH(QString, list);
        TestConfig config;
        QDir().mkpath(QFileInfo(config.machinePath()).path() + u"/isp"_qs);
        writeBytes(QFileInfo(config.machinePath()).path() + u"/isp/example.test.xml"_qs,
                   "<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\"><emailProvider "
                   "id=\"example.test\"><outgoingServer type=\"smtp\"><hostname>mail.example.test"
                   "</hostname><port>32073</port><socketType>SSL</socketType><authentication>"
                   "password-cleartext</authentication><username>%EMAILADDRESS%</username>"
                   "</outgoingServer></emailProvider></clientConfig>");
        SetupDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* from = field<QLineEdit>(dialog, "From");
        from->setText(u"uketsuke@example.test"_qs);
        emit from->editingFinished();
        auto* state = field<QLabel>(dialog, "DiscoveryState");
        QTRY_VERIFY2(state->accessibleName().contains(u"mail.example.test が見つかりました"_qs),
                     qPrintable(state->accessibleName()));
        field<QPushButton>(dialog, "AdvancedButton")->click();
        const auto server = [&dialog] {
            return u"%1:%2 %3 %4"_qs.arg(field<QLineEdit>(dialog, "Host")->text())
                .arg(field<QSpinBox>(dialog, "Port")->value())
                .arg(field<QComboBox>(dialog, "Security")->currentIndex())
                .arg(field<QComboBox>(dialog, "Auth")->currentIndex());
        };
        const QString found = server();
        QCOMPARE(found, u"mail.example.test:32073 1 1"_qs);
        const int steps = list.endsWith(u'2') ? 2 : 1;
        auto* combo = field<QComboBox>(dialog, qPrintable(list.remove(u'2')));
        combo->setFocus();
        for (int i = 0; i < steps; ++i)
            QTest::keyClick(combo, Qt::Key_Down);
        // On the way, too, the found server stays: OAuth 2.0 fills no provider's over it.
        QVERIFY2(server().startsWith(u"mail.example.test:32073 1"_qs), qPrintable(server()));
        for (int i = 0; i < steps; ++i)
            QTest::keyClick(combo, Qt::Key_Up);
        QCOMPARE(server(), found);
        QVERIFY2(state->accessibleName().contains(u"mail.example.test が見つかりました"_qs),
                 qPrintable(state->accessibleName()));
        field<QLineEdit>(dialog, "Password")->setText(u"secret"_qs);
        field<QCheckBox>(dialog, "RememberPassword")->setChecked(false);
        field<QLineEdit>(dialog, "First")->setText(u"bucho@example.test"_qs);
        field<QLineEdit>(dialog, "Second")->setText(u"kacho@example.test"_qs);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY2(readText(config.path()).contains(u"url=smtps://mail.example.test:32073"_qs),
                 qPrintable(readText(config.path())));
    }
};

QTEST_MAIN(TestSetup)
#include "test_setup.moc"
