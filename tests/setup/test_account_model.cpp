#include "key_cases.h"
#include "mail/config/config.h"
#include "mail_fixtures.h"
#include "platform/ini_file.h"
#include "setup/model/account.h"

#include <QFile>
#include <QTest>

namespace {

QString readText(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

} // namespace

// The set-up's model without a window: the account it edits, the problems it shows, what it
// writes and what --print prints.
class TestAccountModel : public QObject {
    Q_OBJECT
  private slots:
    // The keys printed for an administrator never carry a line of their own: a value with a line
    // break or a direction override is named, never written.
    void printedKeysPlantNothing_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("line break") << u"smtp.example.co.jp\npassword_command=touch x"_qs;
        QTest::newRow("carriage return") << u"u\rpassword_command=x"_qs;
        QTest::newRow("direction override") << u"u\u202Eexample"_qs;
        QTest::newRow("line separator") << u"u\u2028password_command=x"_qs;
        QTest::newRow("paragraph separator") << u"u\u2029password_command=x"_qs;
    }

    void printedKeysPlantNothing() {
        QFETCH(QString, value);
        Account account;
        account.host = u"smtp.example.co.jp"_qs;
        account.user = value;
        const QString text = accountText(account);
        QVERIFY2(text.contains(u"# user: refused"_qs), qPrintable(text));
        QVERIFY2(!text.contains(u"password_command"_qs) && !text.contains(QChar(0x202E)),
                 qPrintable(text));
        QVERIFY(text.contains(u"url=smtp://smtp.example.co.jp:587"_qs));
    }

    // What --print writes reads back as what was found: a Windows domain login and a path with
    // backslashes included.
    void printedKeysReadBack() {
        Account account;
        account.host = u"smtp.example.co.jp"_qs;
        account.user = u"OFFICE\\uketsuke"_qs;
        account.caFile = u"C:\\certs\\new\\office.pem"_qs;
        TestConfig config;
        config.write(accountText(account));
        IniFile read;
        QVERIFY2(read.load(config.path()), qPrintable(read.lastError()));
        QCOMPARE(read.value("mail", "user").text, account.user);
        QCOMPARE(read.value("mail", "ca_file").text, account.caFile);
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
        QTest::newRow("password without a login: the sender's address") << u"user="_qs << QString();
        QTest::newRow("OAuth 2.0 sign-in without the office's client ID")
            << u"auth=2"_qs << u"clientId"_qs;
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
        const QMap<QString, QString> problems = accountProblems(a, ConfigFiles());
        QCOMPARE(problems.keys(), problem.isEmpty() ? QStringList() : QStringList{problem});
    }

    // The set-up and the program never disagree on a key: what the set-up saves of a file is
    // taken by the program exactly when the set-up shows no problem, and a choice or number the
    // program refuses is saved as the dialog shows it.
    void agreesWithTheProgram_data() { addKeyCases(); }

    void agreesWithTheProgram() {
        QFETCH(QString, ini);
        QFETCH(QString, key);
        QFETCH(bool, accepted);
        TestConfig config;
        config.write(ini);
        ConfigFiles files(IniFile::Mode::Lenient);
        const Account shown = readAccount(files);
        const QMap<QString, QString> problems = accountProblems(shown, files);
        writeAccount(shown, files);
        QVERIFY(files.user().save(files.userPath()));
        QString problem;
        const bool taken = loadMailConfig(problem).has_value();
        QVERIFY2(taken == problems.isEmpty(),
                 qPrintable(problem + u" / "_qs + QStringList(problems.values()).join(u' ')));
        if (accepted)
            QVERIFY2(problems.isEmpty(), qPrintable(QStringList(problems.values()).join(u' ')));
        else if (taken)
            QVERIFY(readText(config.path()) != ini);
        else if (const char* field = configKey(qPrintable(key)).field)
            QVERIFY2(problems.contains(QLatin1String(field)),
                     qPrintable(problems.keys().join(u' ')));
        else
            QVERIFY2(problems.contains(u"method"_qs), qPrintable(problems.keys().join(u' ')));
    }
};

QTEST_GUILESS_MAIN(TestAccountModel)
#include "test_account_model.moc"
