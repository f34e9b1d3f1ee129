#include "mail/config.h"
#include "mail/mail_error.h"
#include "mail_fixtures.h"
#include "setup/account.h"
#include "setup/setup_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <sys/stat.h>

namespace {

template <typename T> T* field(const QDialog& dialog, const char* name) {
    T* widget = dialog.findChild<T*>(QLatin1String(name));
    if (!widget)
        qFatal("no field %s", name);
    return widget;
}

QString readText(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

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
        TestConfig user;
        TestConfig system;
        QFile::remove(user.path());
        system.write(kKnown);
        qputenv("XDG_CONFIG_HOME", user.dir().toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", system.dir().toLocal8Bit());
        SetupDialog dialog;
        QCOMPARE(field<QLineEdit>(dialog, "Host")->text(), u"mail.example.co.jp"_qs);
        field<QLineEdit>(dialog, "From")->setText(u"madoguchi@example.co.jp"_qs);
        dialog.accept();
        qunsetenv("XDG_CONFIG_DIRS");
        QCOMPARE(readText(system.path()), kKnown);
        QCOMPARE(readText(user.path()), u"[mail]\nfrom=madoguchi@example.co.jp\n"_qs);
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

    void validation_data() {
        QTest::addColumn<QString>("change");  // field=value
        QTest::addColumn<QString>("problem"); // the field marked, empty for none
        QTest::newRow("all fine") << QString() << QString();
        QTest::newRow("sender with a display name")
            << u"from=受付 <uketsuke@example.co.jp>"_qs << u"from"_qs;
        QTest::newRow("two recipients in one")
            << u"first=a@example.co.jp, b@example.co.jp"_qs << u"first"_qs;
        QTest::newRow("second recipient empty") << u"second="_qs << u"second"_qs;
        QTest::newRow("no server") << u"host="_qs << u"host"_qs;
        QTest::newRow("server with a space") << u"host=mail example"_qs << u"host"_qs;
        QTest::newRow("no encryption to another machine") << u"security=2"_qs << u"security"_qs;
        QTest::newRow("no encryption to this machine")
            << u"host=localhost;security=2"_qs << QString();
        QTest::newRow("password without a login") << u"user="_qs << u"user"_qs;
        QTest::newRow("OAuth 2.0 without a token command") << u"auth=2"_qs << u"command"_qs;
        QTest::newRow("sendmail needs no server") << u"method=1;host="_qs << QString();
    }

    void validation() {
        QFETCH(QString, change);
        QFETCH(QString, problem);
        Account a;
        a.host = u"mail.example.co.jp"_qs;
        a.user = u"uketsuke"_qs;
        a.from = u"uketsuke@example.co.jp"_qs;
        a.first = u"bucho@example.co.jp"_qs;
        a.second = u"kacho@example.co.jp"_qs;
        for (const QString& item : change.split(u';', Qt::SkipEmptyParts)) {
            const QString key = item.section(u'=', 0, 0), value = item.section(u'=', 1);
            if (key == u"from")
                a.from = value;
            else if (key == u"first")
                a.first = value;
            else if (key == u"second")
                a.second = value;
            else if (key == u"host")
                a.host = value;
            else if (key == u"user")
                a.user = value;
            else if (key == u"security")
                a.security = Account::Security(value.toInt());
            else if (key == u"auth")
                a.auth = MailConfig::Auth(value.toInt());
            else if (key == u"method")
                a.method = Account::Method(value.toInt());
        }
        const QMap<QString, QString> problems = accountProblems(a);
        QCOMPARE(problems.keys(), problem.isEmpty() ? QStringList() : QStringList{problem});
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
        QVERIFY(mark->text().contains(u"メール アドレス"_qs));
        QCOMPARE(readText(config.path()), kKnown);
    }

    // 接続テスト signs on for real and says what happened in words.
    void connectionTest_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("expected"); // the result begins so
        QTest::addColumn<QString>("detail");   // and goes on to say this
        QTest::newRow("success") << u"s3cret"_qs << true << u"接続とログインに成功しました。"_qs
                                 << QString();
        QTest::newRow("wrong password")
            << u"wrong"_qs << true << u"パスワードが違います。"_qs << u"535"_qs;
        QTest::newRow("untrusted certificate")
            << u"s3cret"_qs << false << u"サーバーの証明書を確認できません。"_qs
            << u"certificate"_qs;
    }

    void connectionTest() {
        QFETCH(QString, password);
        QFETCH(bool, trusted);
        QFETCH(QString, expected);
        QFETCH(QString, detail);
        LoopbackSmtp server;
        LoopbackSmtp::Options options;
        options.tls = u"starttls"_qs;
        options.auth = u"uketsuke:s3cret"_qs;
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
        QTest::mouseClick(field<QPushButton>(dialog, "TestButton"), Qt::LeftButton);
        const QString result = field<QLabel>(dialog, "TestResult")->text();
        QVERIFY2(result.startsWith(expected), qPrintable(result));
        QVERIFY2(result.contains(detail), qPrintable(result));
        // A test writes nothing.
        QCOMPARE(readText(config.path()).contains(u"127.0.0.1"_qs), false);
    }
};

QTEST_MAIN(TestSetup)
#include "test_setup.moc"
