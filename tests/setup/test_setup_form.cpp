#include "mail_fixtures.h"
#include "setup/model/setup_form.h"

#include <QTest>

namespace {

const QStringList kRows{u"method"_qs,   u"host"_qs,     u"port"_qs,         u"auth"_qs,
                        u"provider"_qs, u"clientId"_qs, u"clientSecret"_qs, u"user"_qs,
                        u"password"_qs, u"remember"_qs, u"signIn"_qs,       u"command"_qs,
                        u"ehlo"_qs,     u"test"_qs};

QStringList shownRows(const SetupForm& form) {
    QStringList shown;
    for (const QString& row : kRows) {
        if (form.shows(row))
            shown += row;
    }
    return shown;
}

FoundServer foundSmtp() {
    FoundServer found;
    found.host = u"mail.example.test"_qs;
    found.port = 465;
    found.implicitTls = true;
    return found;
}

} // namespace

// The set-up's rules without a window: which rows show for which account, what follows from a
// choice, what a look-up takes in, and what is said under a field.
class TestSetupForm : public QObject {
    Q_OBJECT
  private slots:
    // The rows of each kind of account, as its file gives it, 詳細設定 unfolded where a key
    // under it is set.
    void rowsOfEachAccount_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("first start: the addresses alone") << QString() << QStringList();
        QTest::newRow("password login")
            << u"[mail]\nurl=smtp://mail.example.test\nuser=u\n"_qs
            << QStringList{u"method"_qs, u"host"_qs,     u"port"_qs,     u"auth"_qs,
                           u"user"_qs,   u"password"_qs, u"remember"_qs, u"test"_qs};
        QTest::newRow("relay without login")
            << u"[mail]\nurl=smtp://relay.example.test:25\nauth=none\n"_qs
            << QStringList{u"method"_qs, u"host"_qs, u"port"_qs,
                           u"auth"_qs,   u"user"_qs, u"test"_qs};
        QTest::newRow("Microsoft sign-in")
            << u"[mail]\nauth=oauth2\noauth_client_id=c\nuser=u@example.test\n"_qs
            << QStringList{u"method"_qs,   u"host"_qs, u"port"_qs,   u"auth"_qs, u"provider"_qs,
                           u"clientId"_qs, u"user"_qs, u"signIn"_qs, u"test"_qs};
        QTest::newRow("Google sign-in has a secret")
            << u"[mail]\nauth=oauth2\noauth_provider=google\noauth_client_id=c\n"_qs
            << QStringList{u"method"_qs,   u"host"_qs,     u"port"_qs,         u"auth"_qs,
                           u"provider"_qs, u"clientId"_qs, u"clientSecret"_qs, u"user"_qs,
                           u"signIn"_qs,   u"test"_qs};
        QTest::newRow("token helper: no sign-in")
            << u"[mail]\nauth=oauth2\npassword_command=helper\n"_qs
            << QStringList{u"method"_qs, u"host"_qs,    u"port"_qs, u"auth"_qs,
                           u"user"_qs,   u"command"_qs, u"ehlo"_qs, u"test"_qs};
        QTest::newRow("Graph: no server")
            << u"[mail]\ntransport=graph\noauth_client_id=c\n"_qs
            << QStringList{u"method"_qs, u"auth"_qs,   u"provider"_qs, u"clientId"_qs,
                           u"user"_qs,   u"signIn"_qs, u"test"_qs};
        QTest::newRow("sendmail") << u"[mail]\ntransport=sendmail\n"_qs
                                  << QStringList{u"method"_qs, u"test"_qs};
    }

    void rowsOfEachAccount() {
        QFETCH(QString, file);
        QFETCH(QStringList, shown);
        TestConfig config;
        if (!file.isEmpty())
            config.write(file);
        const SetupForm form;
        QCOMPARE(shownRows(form), shown);
        QVERIFY(form.shows(u"from"_qs) && form.shows(u"second"_qs));
        QCOMPARE(form.shows(u"discovery"_qs), file.isEmpty());
    }

    // The port follows the security until the user chooses a port of their own; Graph takes
    // OAuth 2.0 alone.
    void choicesThatFollow() {
        TestConfig config;
        config.write(u"[mail]\nurl=smtp://mail.example.test:587\nuser=u\n"_qs);
        SetupForm form;
        Account fields = form.edited();
        fields.security = Account::Security::Tls;
        QVERIFY(form.take(fields));
        QCOMPARE(form.edited().port, 465);
        fields = form.edited();
        fields.port = 2465;
        QVERIFY(!form.take(fields));
        fields.security = Account::Security::StartTls;
        QVERIFY(!form.take(fields));
        QCOMPARE(form.edited().port, 2465);
        fields.method = Account::Method::Graph;
        fields.auth = MailConfig::Auth::Password;
        QVERIFY(form.take(fields));
        QCOMPARE(form.edited().auth, MailConfig::Auth::OAuth2);
        QVERIFY(!form.authChoosable());
    }

    // A look-up takes the server into the fields and moves to the found stage; a login name the
    // user typed stays; a look-up of another domain that finds nothing takes back what the one
    // before filled in, and nothing the user typed.
    void lookUpTakesAndGivesBack() {
        TestConfig config;
        SetupForm form;
        QCOMPARE(form.stage(), SetupForm::Stage::Address);
        Account fields = form.edited();
        fields.from = u"uketsuke@example.test"_qs;
        form.take(fields);
        QCOMPARE(form.lookUp(), u"example.test"_qs);
        QCOMPARE(form.lookUp(), QString()); // looked up already
        const SetupForm::Told told = form.lookedUp(Discovery::Outcome::Found, foundSmtp());
        QCOMPARE(form.stage(), SetupForm::Stage::Found);
        QCOMPARE(told.next, u"password"_qs);
        QVERIFY(told.text.startsWith(u"example.test のメール サーバー mail.example.test が"_qs));
        QCOMPARE(form.edited().host, u"mail.example.test"_qs);
        QCOMPARE(form.edited().port, 465);
        QCOMPARE(form.edited().security, Account::Security::Tls);
        QVERIFY(form.shows(u"password"_qs) && !form.shows(u"host"_qs));
        QVERIFY(form.foundWhere().contains(u"465"_qs));

        fields = form.edited();
        fields.from = u"uketsuke@other.test"_qs;
        fields.user = u"typed"_qs;
        form.take(fields);
        QCOMPARE(form.lookUp(), u"other.test"_qs);
        QCOMPARE(form.lookedUp(Discovery::Outcome::NothingFound, {}).next, u"host"_qs);
        QCOMPARE(form.stage(), SetupForm::Stage::Full);
        QCOMPARE(form.edited().host, QString());
        QCOMPARE(form.edited().user, u"typed"_qs);
        QCOMPARE(form.foundWhere(), QString());

        // A server the user typed is theirs: nothing is looked up over it.
        fields = form.edited();
        fields.host = u"smtp.mine.test"_qs;
        fields.from = u"uketsuke@third.test"_qs;
        form.take(fields);
        QCOMPARE(form.lookUp(), QString());
    }

    // Problems show once OK was pressed; one folded away under 詳細設定 is unfolded; a locked
    // value the program refuses is the administrator's, pointed out as such.
    void problemsAndLocks() {
        TestConfig config;
        config.writeMachine(u"[mail]\nlocked=user\nuser=bad\x01name\n"_qs);
        config.write(u"[mail]\nurl=smtp://mail.example.test\nfrom=uketsuke@example.test\n"
                     "[recipients]\nfirst=bucho@example.test\nsecond=kacho@example.test\n"_qs);
        SetupForm form;
        QVERIFY(form.locked().contains(u"user"_qs));
        Account fields = form.edited();
        fields.ehloName = u"bad name"_qs;
        form.take(fields);
        QVERIFY(!form.advancedShown());
        QVERIFY(!form.marks().value(u"ehlo"_qs).problem); // before OK, and folded
        QVERIFY(!form.check(SetupForm::Check::ForOk));
        QVERIFY(form.advancedShown());
        QVERIFY(form.marks().value(u"ehlo"_qs).problem);
        const SetupForm::Mark user = form.marks().value(u"user"_qs);
        QVERIFY(!user.problem);
        QVERIFY2(user.text.contains(u"管理者"_qs), qPrintable(user.text));
    }

    // At a first start the recipients are the clerk's: empty unless a file names them, and OK
    // without them is a problem at each field.
    void firstStartRecipients_data() {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("first");
        QTest::newRow("no file") << QString() << QString();
        QTest::newRow("server only")
            << u"[mail]\nurl=smtp://mail.example.test:587\n"_qs << QString();
        QTest::newRow("administrator's superiors")
            << u"[recipients]\nfirst=bucho@office.test\n"_qs << u"bucho@office.test"_qs;
    }

    void firstStartRecipients() {
        QFETCH(QString, machine);
        QFETCH(QString, first);
        TestConfig config;
        if (!machine.isEmpty())
            config.writeMachine(machine);
        SetupForm form;
        QCOMPARE(form.edited().first, first);
        QCOMPARE(form.edited().second, QString());
        Account fields = form.edited();
        fields.from = u"uketsuke@example.test"_qs;
        fields.host = u"mail.example.test"_qs;
        form.take(fields);
        form.showEverything();
        QVERIFY(!form.check(SetupForm::Check::ForOk));
        QCOMPARE(form.marks().value(u"first"_qs).problem, first.isEmpty());
        QVERIFY(form.marks().value(u"second"_qs).problem);
    }

    // Moving through a list with the arrows changes nothing the clerk did not choose: the way
    // to send and back gives the login back; OAuth 2.0 and back leaves a found server as it was;
    // a provider's server goes only into an empty server field, and going back empties it.
    void arrowsChangeNothingBehind() {
        TestConfig config;
        SetupForm form;
        Account fields = form.edited();
        fields.from = u"uketsuke@example.test"_qs;
        form.take(fields);
        form.lookUp();
        form.lookedUp(Discovery::Outcome::Found, foundSmtp());
        const Account found = form.edited();

        fields = found;
        fields.method = Account::Method::Graph;
        form.take(fields);
        QCOMPARE(form.edited().auth, MailConfig::Auth::OAuth2);
        fields = form.edited();
        fields.method = Account::Method::Smtp;
        form.take(fields);
        QCOMPARE(form.edited(), found);

        for (const MailConfig::Auth auth : {MailConfig::Auth::OAuth2, MailConfig::Auth::Password}) {
            fields = form.edited();
            fields.auth = auth;
            form.take(fields);
            QCOMPARE(form.chooseProvider(), QString());
        }
        QCOMPARE(form.edited(), found);
        QVERIFY(form.discoveryLine().contains(u"mail.example.test"_qs));

        // The clerk empties the server: now Microsoft 365's fills it, and says so.
        fields = form.edited();
        fields.host.clear();
        form.take(fields);
        QVERIFY(!form.discoveryLine().contains(u"mail.example.test"_qs));
        fields = form.edited();
        fields.auth = MailConfig::Auth::OAuth2;
        form.take(fields);
        QVERIFY(form.chooseProvider().contains(u"smtp.office365.com"_qs));
        QCOMPARE(form.edited().port, 587);
        fields = form.edited();
        fields.auth = MailConfig::Auth::Password;
        form.take(fields);
        form.chooseProvider();
        QCOMPARE(form.edited().host, QString());
        QCOMPARE(form.edited().port, 465);
        QCOMPARE(form.edited().security, Account::Security::Tls);
    }

    // A password command is the password: nothing to type or keep, and the test runs it.
    void passwordCommandIsThePassword() {
        TestConfig config;
        config.write(u"[mail]\ntransport=smtp\nurl=smtp://mail.example.test:587\nuser=u\n"
                     "password_command=print-password\nfrom=uketsuke@example.test\n"
                     "[recipients]\nfirst=a@example.test\nsecond=b@example.test\n"_qs);
        SetupForm form;
        form.remember = true;
        QVERIFY(!form.shows(u"password"_qs) && !form.shows(u"remember"_qs));
        QVERIFY(!form.passwordUsed());
        QVERIFY(form.check(SetupForm::Check::ForTest));
    }
};

QTEST_GUILESS_MAIN(TestSetupForm)
#include "test_setup_form.moc"
