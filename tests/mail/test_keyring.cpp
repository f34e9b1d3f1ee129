#include "mail/mail_error.h"
#include "mail/signon/password_store.h"
#include "mail_fixtures.h"
#include "mail_test_helpers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

Q_DECLARE_METATYPE(PasswordAnswer)

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A login at a loopback server that takes one password, with no password command: the password
// comes from the keyring or from the (scripted) logon dialog.
struct KeyringSetUp {
    LoopbackSmtp server;
    TestConfig config;
    QList<PasswordRequest> asked;
    // The logon dialog's answers, one a time it shows; once they run out it is cancelled.
    QList<PasswordAnswer> answers;
    QString user = u"uketsuke"_qs;

    // The password the server takes, which a test may change while a session is signed on.
    QString serverPasswordFile = config.dir() + u"/server-password"_qs;

    bool start(const QStringList& replies = {}) {
        setServerPassword(u"s3cret"_qs);
        LoopbackSmtp::Options options;
        options.auth = u'@' + serverPasswordFile;
        options.replies = replies;
        if (!server.start(options))
            return false;
        config.write(u"[mail]\ntransport=smtp\nurl=%1\nfrom=uketsuke@example.co.jp\ntls=none\n"
                     "user=%2\n"_qs.arg(url(), user));
        return true;
    }
    QString url() const { return u"smtp://127.0.0.1:%1"_qs.arg(server.port()); }

    // Every test's server is on 127.0.0.1, the host a password is kept for.
    ~KeyringSetUp() { PasswordStore::forget(url(), user); }

    void setServerPassword(const QString& password) const {
        writeFile(serverPasswordFile, (user + u':' + password).toUtf8());
    }

    void answerFrom(MailControls& mail) {
        mail.session.setPasswordPrompt([this](const PasswordRequest& request) {
            asked.append(request);
            return answers.isEmpty() ? std::nullopt
                                     : std::optional<PasswordAnswer>(answers.takeFirst());
        });
    }

    // Signs a new session on, answering the dialog from `answers`.
    qint32 signOn() {
        MailControls mail;
        answerFrom(mail);
        return mail.signOn();
    }

    std::optional<QString> kept() const {
        QString password, problem;
        if (PasswordStore::read(url(), user, password, problem) != PasswordStore::Status::Found)
            return std::nullopt;
        return password;
    }
};

} // namespace

// Runs inside a private D-Bus session with an unlocked gnome-keyring (tests/support/
// with_keyring.sh), but for noService, which runs where no keyring answers, and silentService,
// which runs where the keyring's name is owned by a process that never answers.
class TestKeyring : public QObject {
    Q_OBJECT
  private slots:
    void keptAndUsedWithoutAsking() {
        KeyringSetUp k;
        QVERIFY(k.start());
        k.answers = {{u"s3cret"_qs, true}};
        QCOMPARE(k.signOn(), 0);
        QCOMPARE(k.asked.size(), 1);
        QVERIFY(k.asked[0].canRemember);
        // Kept beside the sign-on, not before it.
        QTRY_COMPARE(k.kept(), u"s3cret"_qs);

        QCOMPARE(k.signOn(), 0);
        QCOMPARE(k.asked.size(), 1);
    }

    void notKeptUnlessAsked() {
        KeyringSetUp k;
        QVERIFY(k.start());
        k.answers = {{u"s3cret"_qs, false}, {u"s3cret"_qs, false}};
        QCOMPARE(k.signOn(), 0);
        QCOMPARE(k.signOn(), 0);
        QCOMPARE(k.asked.size(), 2);
        QCOMPARE(k.kept(), std::nullopt);
    }

    // A kept password the server refuses (changed elsewhere) is forgotten, and the user is asked,
    // told why, with the box still ticked; a wrong password typed then is asked for again until
    // the user gives the right one or cancels.
    void refusedPasswordAskedAgain_data() {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QList<PasswordAnswer>>("answers");
        QTest::addColumn<qint32>("number");
        QTest::addColumn<QString>("kept");
        const PasswordAnswer right{u"s3cret"_qs, true}, wrong{u"wrong"_qs, true};
        QTest::newRow("saved one refused, the new one typed")
            << u"old"_qs << QList{right} << qint32(0) << u"s3cret"_qs;
        QTest::newRow("saved one refused, a wrong one, then cancelled")
            << u"old"_qs << QList{wrong} << qint32(MailError::UserAbort) << QString();
        QTest::newRow("a typo, then the right one")
            << QString() << QList{wrong, right} << qint32(0) << u"s3cret"_qs;
        QTest::newRow("a typo, not to be kept, then the right one")
            << QString() << QList<PasswordAnswer>{{u"wrong"_qs, false}, {u"s3cret"_qs, false}}
            << qint32(0) << QString();
    }

    void refusedPasswordAskedAgain() {
        QFETCH(QString, saved);
        QFETCH(QList<PasswordAnswer>, answers);
        QFETCH(qint32, number);
        QFETCH(QString, kept);
        KeyringSetUp k;
        QVERIFY(k.start());
        QString problem;
        if (!saved.isEmpty())
            QVERIFY2(PasswordStore::write(k.url(), k.user, saved, problem), qPrintable(problem));
        k.answers = answers;
        const qsizetype typed = answers.size();
        QCOMPARE(k.signOn(), number);
        QCOMPARE(k.asked.size(), number == 0 ? typed : typed + 1);
        for (qsizetype i = saved.isEmpty() ? 1 : 0; i < k.asked.size(); ++i) {
            QVERIFY(!k.asked[i].reason.isEmpty());
            QVERIFY2(k.asked[i].detail.contains(u"535"_qs), qPrintable(k.asked[i].detail));
            // The save box as the user left it (ticked for a password that was kept).
            QCOMPARE(k.asked[i].remember, i == 0 ? !saved.isEmpty() : answers[i - 1].remember);
        }
        if (kept.isEmpty())
            QCOMPARE(k.kept(), std::nullopt);
        else
            QTRY_COMPARE(k.kept(), kept);
    }

    // The password changes on the server while the window is open: the send that meets the
    // refusal signs on again within the same press, from wherever the password comes (the
    // keyring, where the set-up saved the new one; the dialog, told why; the command, run
    // again). Cancelled, the press fails with 32001 and the next one asks again.
    void refusedAtSend_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QList<PasswordAnswer>>("answers");
        QTest::addColumn<qint32>("number");
        QTest::addColumn<int>("asked");
        const PasswordAnswer typed{u"s3cret"_qs, false}, changed{u"n3w"_qs, false};
        QTest::newRow("typed, the new one typed at the send")
            << u"typed"_qs << QList{typed, changed} << qint32(0) << 2;
        QTest::newRow("typed, the dialog cancelled at the send")
            << u"typed"_qs << QList{typed} << qint32(MailError::UserAbort) << 2;
        QTest::newRow("kept, the set-up saved the new one")
            << u"kept"_qs << QList<PasswordAnswer>{} << qint32(0) << 0;
        QTest::newRow("password command, run again")
            << u"command"_qs << QList<PasswordAnswer>{} << qint32(0) << 0;
    }

    void refusedAtSend() {
        QFETCH(QString, source);
        QFETCH(QList<PasswordAnswer>, answers);
        QFETCH(qint32, number);
        QFETCH(int, asked);
        KeyringSetUp k;
        QVERIFY(k.start());
        const QString commandFile = k.config.dir() + u"/password"_qs;
        QString problem;
        if (source == u"kept")
            QVERIFY2(PasswordStore::write(k.url(), k.user, u"s3cret"_qs, problem),
                     qPrintable(problem));
        if (source == u"command") {
            writeFile(commandFile, "s3cret\n");
            k.config.write(u"[mail]\ntransport=smtp\nurl=%1\nfrom=uketsuke@example.co.jp\n"
                           "tls=none\nuser=%2\npassword_command=cat \"%3\"\n"_qs.arg(
                               k.url(), k.user, commandFile));
        }
        k.answers = answers;
        MailControls mail;
        k.answerFrom(mail);
        QCOMPARE(mail.signOn(), 0);

        k.setServerPassword(u"n3w"_qs);
        if (source == u"kept")
            QVERIFY2(PasswordStore::write(k.url(), k.user, u"n3w"_qs, problem),
                     qPrintable(problem));
        if (source == u"command")
            writeFile(commandFile, "n3w\n");
        const QString to = u"bucho@example.co.jp"_qs;
        QCOMPARE(composeAndSend(mail.messages, to, u"s"_qs, u"t"_qs), number);
        QCOMPARE(k.asked.size(), asked);
        if (asked > 1) {
            QVERIFY(!k.asked.last().reason.isEmpty());
            QVERIFY2(k.asked.last().detail.contains(u"535"_qs), qPrintable(k.asked.last().detail));
        }
        QCOMPARE(k.server.messages().size(), number == 0 ? 1 : 0);
        if (number == 0)
            return;
        // Nothing held is of use: the next press signs on from the start and asks again.
        QCOMPARE(mail.session.SessionID(), 0);
        k.answers = {{u"n3w"_qs, false}};
        QCOMPARE(mail.signOn(), 0);
        QCOMPARE(composeAndSend(mail.messages, to, u"s"_qs, u"t"_qs), 0);
        QCOMPARE(k.asked.size(), asked + 1);
        QCOMPARE(k.server.messages().size(), 1);
    }

    // The administrator moves the server while the window is open: a new port keeps the saved
    // password; a new host asks once, saying so, with the save box ticked as the user had it.
    void administratorMovesServer() {
        KeyringSetUp k;
        QVERIFY(k.start());
        k.answers = {{u"s3cret"_qs, true}};
        MailControls mail;
        k.answerFrom(mail);
        QCOMPARE(mail.signOn(), 0);
        QTRY_COMPARE(k.kept(), u"s3cret"_qs);

        LoopbackSmtp moved;
        LoopbackSmtp::Options options;
        options.auth = u"uketsuke:s3cret"_qs;
        QVERIFY(moved.start(options));
        const QString ini = u"[mail]\ntransport=smtp\nurl=smtp://%1:%2\ntls=none\n"
                            "from=uketsuke@example.co.jp\nuser=uketsuke\n"_qs;
        const QString to = u"bucho@example.co.jp"_qs;
        for (const char* host : {"127.0.0.1", "localhost"}) {
            k.config.write(ini.arg(QLatin1String(host)).arg(moved.port()));
            QCOMPARE(mail.session.setAction(MailSession::SignOff), 0);
            k.answers = {{u"s3cret"_qs, true}};
            QCOMPARE(mail.signOn(), 0);
            QCOMPARE(composeAndSend(mail.messages, to, u"s"_qs, u"t"_qs), 0);
        }
        QCOMPARE(k.asked.size(), 2);
        QVERIFY2(k.asked[1].reason.contains(u"127.0.0.1 から localhost"_qs),
                 qPrintable(k.asked[1].reason));
        QVERIFY(k.asked[1].remember);
        QCOMPARE(moved.messages().size(), 2);
        PasswordStore::forget(u"smtp://localhost"_qs, k.user);
    }

    // What another Sekora process saves or forgets is heard here within moments; what this one
    // saves is not news to it.
    void changesHeardFromOthers() {
        QObject receiver;
        int heard = 0;
        PasswordStore::watchChanges(&receiver, [&heard] { ++heard; });
        const QString server = u"smtp://mail.example.co.jp:587"_qs;
        QString problem;
        QVERIFY2(PasswordStore::write(server, u"own"_qs, u"x"_qs, problem), qPrintable(problem));
        for (const char* change : {"write", "forget"}) {
            QProcess other;
            other.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--as-another-process"), QString::fromLatin1(change)});
            QVERIFY(other.waitForFinished(10000));
            QCOMPARE(other.exitCode(), 0);
        }
        QTRY_COMPARE(heard, 2);
        QTest::qWait(300);
        QCOMPARE(heard, 2);
    }

    // The notice that a login changed comes from anyone on the session bus: what decides is the
    // keyring. A typed password the keyring never held stays in use; one the keyring now holds
    // otherwise, or no longer holds, is dropped so that the next send signs on again.
    void keyringDecidesOverNotices_data() {
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("change"); // none | write | forget
        QTest::addColumn<bool>("stale");
        QTest::newRow("typed, nothing saved since") << false << u"none"_qs << false;
        QTest::newRow("typed, another saved since") << false << u"write"_qs << true;
        QTest::newRow("kept, unchanged") << true << u"none"_qs << false;
        QTest::newRow("kept, forgotten since") << true << u"forget"_qs << true;
        QTest::newRow("kept, another saved since") << true << u"write"_qs << true;
    }

    void keyringDecidesOverNotices() {
        QFETCH(bool, kept);
        QFETCH(QString, change);
        QFETCH(bool, stale);
        KeyringSetUp k;
        QVERIFY(k.start());
        QString problem;
        if (kept)
            QVERIFY2(PasswordStore::write(k.url(), k.user, u"s3cret"_qs, problem),
                     qPrintable(problem));
        k.answers = {{u"s3cret"_qs, false}};
        MailControls mail;
        k.answerFrom(mail);
        QCOMPARE(mail.signOn(), 0);
        QCOMPARE(k.asked.size(), kept ? 0 : 1);
        if (change == u"write")
            QVERIFY(PasswordStore::write(k.url(), k.user, u"n3w"_qs, problem));
        if (change == u"forget")
            QVERIFY(PasswordStore::forget(k.url(), k.user, problem));
        QCOMPARE(mail.session.keyringChanged(), stale);
    }

    // The password the set-up saved at a first start is the saved one: refused later, the
    // dialog says so with 保存 ticked, and the new one replaces it.
    void firstStartPasswordRefusedLater() {
        KeyringSetUp k;
        QVERIFY(k.start());
        const QString account = k.config.path();
        QFile::remove(account);
        MailControls mail;
        k.answerFrom(mail);
        mail.session.setSetupPrompt([&k]() -> std::optional<MailSession::SetupResult> {
            // What the set-up's OK does: the file, and the password into the keyring.
            k.config.write(u"[mail]\ntransport=smtp\nurl=%1\nfrom=uketsuke@example.co.jp\n"
                           "tls=none\nuser=%2\n"_qs.arg(k.url(), k.user));
            QString problem;
            if (!PasswordStore::write(k.url(), k.user, u"s3cret"_qs, problem))
                return std::nullopt;
            return MailSession::SetupResult{u"s3cret"_qs, {}};
        });
        QCOMPARE(mail.signOn(), 0);
        QCOMPARE(k.asked.size(), 0);

        k.setServerPassword(u"n3w"_qs);
        k.answers = {{u"n3w"_qs, true}};
        QCOMPARE(composeAndSend(mail.messages, u"bucho@example.co.jp"_qs, u"s"_qs, u"t"_qs), 0);
        QCOMPARE(k.asked.size(), 1);
        QVERIFY2(
            k.asked[0].reason.startsWith(u"保存されていたパスワードはサーバーに拒否されました"_qs),
            qPrintable(k.asked[0].reason));
        QVERIFY(k.asked[0].remember);
        QTRY_COMPARE(k.kept(), u"n3w"_qs);
    }

    // A temporary refusal says nothing of the password: the kept one stays kept, nobody is asked.
    void temporaryRefusalKeepsPassword_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<qint32>("number");
        QTest::newRow("454") << u"454 4.7.0 Temporary authentication failure"_qs
                             << qint32(MailError::Failure);
        QTest::newRow("421") << u"421 4.7.0 Try again later"_qs
                             << qint32(MailError::NetworkFailure);
    }

    void temporaryRefusalKeepsPassword() {
        QFETCH(QString, reply);
        QFETCH(qint32, number);
        KeyringSetUp k;
        QVERIFY(k.start({u"AUTH="_qs + reply}));
        QString problem;
        QVERIFY2(PasswordStore::write(k.url(), k.user, u"s3cret"_qs, problem), qPrintable(problem));
        QCOMPARE(k.signOn(), number);
        QCOMPARE(k.asked.size(), 0);
        QCOMPARE(k.kept(), u"s3cret"_qs);
    }

    // No character of a login or host changes the shape of the key a password is kept under, so
    // no two accounts share one; a port or security changed by the administrator keeps it.
    void keysKeepTheirShape() {
        const QString server = u"smtp://mail.example.co.jp:587"_qs;
        const QStringList users{u"u%41"_qs, u"uA"_qs, u"u 587"_qs, u"u"_qs, u"u%1"_qs, u"u%4"_qs};
        // A % in a login is no placeholder: every key ends with the host it is for.
        for (const QString& user : users)
            QVERIFY2(PasswordStore::entryKey(server, user).endsWith(u" mail.example.co.jp"_qs),
                     qPrintable(PasswordStore::entryKey(server, user)));
        QString problem;
        for (const QString& user : users)
            QVERIFY2(PasswordStore::write(server, user, u"for "_qs + user, problem),
                     qPrintable(problem));
        for (const QString& user : users) {
            QString password;
            QCOMPARE(PasswordStore::read(server, user, password, problem),
                     PasswordStore::Status::Found);
            QCOMPARE(password, u"for "_qs + user);
        }
        QVERIFY(PasswordStore::forget(server, u"u%41"_qs, problem));
        QString password;
        QCOMPARE(PasswordStore::read(server, u"uA"_qs, password, problem),
                 PasswordStore::Status::Found);
        for (const QString& moved :
             {u"smtps://mail.example.co.jp"_qs, u"smtp://mail.example.co.jp:2525"_qs}) {
            QCOMPARE(PasswordStore::read(moved, u"u"_qs, password, problem),
                     PasswordStore::Status::Found);
            QCOMPARE(password, u"for u"_qs);
        }
        QCOMPARE(
            PasswordStore::read(u"smtp://mail2.example.co.jp:587"_qs, u"u"_qs, password, problem),
            PasswordStore::Status::NotFound);
    }

    // Without any keyring service everything still works; the dialog says why it cannot keep
    // the password.
    void noService() {
        KeyringSetUp k;
        QVERIFY(k.start());
        k.answers = {{u"s3cret"_qs, true}};
        QCOMPARE(k.signOn(), 0);
        QCOMPARE(k.asked.size(), 1);
        QVERIFY(!k.asked[0].canRemember);
        QVERIFY(!k.asked[0].whyNotRemember.isEmpty());
    }

    // A keyring that never answers is given up after a few seconds: the logon dialog asks, saying
    // so, and the sign-on goes on.
    void silentService() {
        KeyringSetUp k;
        QVERIFY(k.start());
        k.answers = {{u"s3cret"_qs, true}};
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(k.signOn(), 0);
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(k.asked.size(), 1);
        QVERIFY(!k.asked[0].canRemember);
        QVERIFY2(k.asked[0].whyNotRemember.contains(u"did not answer"_qs),
                 qPrintable(k.asked[0].whyNotRemember));
    }
};

// With --as-another-process write|forget, this program is another Sekora process that saves or
// forgets a password, for changesHeardFromOthers.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--as-another-process") == 0) {
        const QString server = u"smtp://mail.example.co.jp:587"_qs;
        QString problem;
        const bool done = qstrcmp(argv[2], "write") == 0
                              ? PasswordStore::write(server, u"other"_qs, u"y"_qs, problem)
                              : PasswordStore::forget(server, u"other"_qs, problem);
        return done ? 0 : 1;
    }
    TestKeyring test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_keyring.moc"
