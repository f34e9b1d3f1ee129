#include "mail/mail_error.h"
#include "mail/password_store.h"
#include "mail_fixtures.h"
#include "mail_test_helpers.h"

#include <QTest>

namespace {

// A login at a loopback server that takes one password, with no password command: the password
// comes from the keyring or from the (scripted) logon dialog.
struct KeyringSetUp {
    LoopbackSmtp server;
    TestConfig config;
    QList<PasswordRequest> asked;
    PasswordAnswer answer;

    bool start() {
        LoopbackSmtp::Options options;
        options.auth = u"uketsuke:s3cret"_qs;
        if (!server.start(options))
            return false;
        config.write(u"[mail]\ntransport=smtp\nurl=%1\nfrom=uketsuke@example.co.jp\ntls=none\n"
                     "user=uketsuke\n"_qs.arg(url()));
        return true;
    }
    QString url() const { return u"smtp://127.0.0.1:%1"_qs.arg(server.port()); }

    // Signs a new session on, answering the dialog with `answer`.
    qint32 signOn() {
        MailControls mail;
        mail.session.setPasswordPrompt([this](const PasswordRequest& request) {
            asked.append(request);
            return std::optional<PasswordAnswer>(answer);
        });
        return mail.signOn();
    }

    std::optional<QString> kept() const {
        QString password, problem;
        if (PasswordStore::read(url(), u"uketsuke"_qs, password, problem) !=
            PasswordStore::Status::Found)
            return std::nullopt;
        return password;
    }
};

} // namespace

// Runs inside a private D-Bus session with an unlocked gnome-keyring (tests/support/
// with_keyring.sh), but for noService, which runs where no keyring answers.
class TestKeyring : public QObject {
    Q_OBJECT
  private slots:
    void keptAndUsedWithoutAsking() {
        KeyringSetUp k;
        QVERIFY(k.start());
        k.answer = {u"s3cret"_qs, true};
        QCOMPARE(k.signOn(), 0);
        QCOMPARE(k.asked.size(), 1);
        QVERIFY(k.asked[0].canRemember);
        QCOMPARE(k.kept(), u"s3cret"_qs);

        QCOMPARE(k.signOn(), 0);
        QCOMPARE(k.asked.size(), 1);
    }

    void notKeptUnlessAsked() {
        KeyringSetUp k;
        QVERIFY(k.start());
        k.answer = {u"s3cret"_qs, false};
        QCOMPARE(k.signOn(), 0);
        QCOMPARE(k.signOn(), 0);
        QCOMPARE(k.asked.size(), 2);
        QCOMPARE(k.kept(), std::nullopt);
    }

    // A kept password the server refuses (changed elsewhere) is forgotten, and the user is asked
    // once, told why; a typed password that is refused is a failed logon.
    void refusedKeptPasswordAskedAgain_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint32>("number");
        QTest::newRow("the new password") << u"s3cret"_qs << qint32(0);
        QTest::newRow("a wrong one") << u"wrong"_qs << qint32(MailError::LoginFailure);
    }

    void refusedKeptPasswordAskedAgain() {
        QFETCH(QString, typed);
        QFETCH(qint32, number);
        KeyringSetUp k;
        QVERIFY(k.start());
        QString problem;
        QVERIFY2(PasswordStore::write(k.url(), u"uketsuke"_qs, u"old"_qs, problem),
                 qPrintable(problem));
        k.answer = {typed, true};
        QCOMPARE(k.signOn(), number);
        QCOMPARE(k.asked.size(), 1);
        QVERIFY(!k.asked[0].reason.isEmpty());
        QCOMPARE(k.kept(), number == 0 ? std::optional<QString>(typed) : std::nullopt);
    }

    // Without any keyring service everything still works; the dialog says why it cannot keep
    // the password.
    void noService() {
        KeyringSetUp k;
        QVERIFY(k.start());
        k.answer = {u"s3cret"_qs, true};
        QCOMPARE(k.signOn(), 0);
        QCOMPARE(k.asked.size(), 1);
        QVERIFY(!k.asked[0].canRemember);
        QVERIFY(!k.asked[0].whyNotRemember.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestKeyring)
#include "test_keyring.moc"
