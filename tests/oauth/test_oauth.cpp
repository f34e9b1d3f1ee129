#include "box_catcher.h"
#include "mail/config/config.h"
#include "mail/mail_error.h"
#include "mail/signon/password_store.h"
#include "mail_fixtures.h"
#include "oauth/oauth.h"
#include "setup/setup_dialog.h"
#include "setup/sign_in_dialog.h"
#include "test_browser.h"
#include "window/frm_sekora.h"
#include "window_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("uketsuke@example.co.jp");

// An office on a provider of its own: the authorization server, an SMTP server that takes the
// tokens it issues, and a machine-wide file that holds only what the administrator writes.
struct Office {
    LoopbackOAuth provider;
    LoopbackSmtp smtp;
    TestConfig config;
    TestBrowser browser{kUser};
    // The set-up, sign-in and logon dialogs that opened, in order.
    QStringList dialogsShown;
    QTimer watching;

    bool start(int accessTokenSeconds = 3600) {
        if (!provider.start(accessTokenSeconds))
            return false;
        LoopbackSmtp::Options options;
        options.introspect = provider.introspection();
        if (!smtp.start(options))
            return false;
        config.writeMachine(
            u"[mail]\n"_qs + provider.configKeys() +
            u"[recipients]\nfirst=bucho@example.co.jp\nsecond=kacho@example.co.jp\n"_qs);
        QObject::connect(&watching, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            static const QStringList kinds{u"SetupDialog"_qs, u"SignInDialog"_qs,
                                           u"LogonDialog"_qs};
            if (modal && kinds.contains(modal->objectName()) &&
                (dialogsShown.isEmpty() || dialogsShown.last() != modal->objectName()))
                dialogsShown.append(modal->objectName());
        });
        watching.start(5);
        return true;
    }

    // The first start's set-up, filled in as the user would, signed in and accepted.
    void fillAndSignIn(SetupDialog& setup) {
        const auto text = [&setup](const char* name, const QString& value) {
            setup.findChild<QLineEdit*>(QLatin1String(name))->setText(value);
        };
        text("Host", u"127.0.0.1"_qs);
        setup.findChild<QSpinBox*>(u"Port"_qs)->setValue(smtp.port());
        setup.findChild<QComboBox*>(u"Security"_qs)->setCurrentIndex(2);
        setup.findChild<QComboBox*>(u"Auth"_qs)->setCurrentIndex(2);
        text("User", kUser);
        text("From", kUser);
        setup.findChild<QPushButton*>(u"SignInButton"_qs)->click();
    }

    // Answers the set-up of a first start: fills it in, signs in, and presses OK.
    void answerFirstStart() {
        QTimer::singleShot(0, [this] {
            auto* setup = qobject_cast<SetupDialog*>(QApplication::activeModalWidget());
            if (!setup) {
                answerFirstStart();
                return;
            }
            dialogsShown.append(setup->objectName());
            fillAndSignIn(*setup);
            setup->accept();
        });
    }

    QString savedSignIn() const {
        QString token, problem;
        const OAuthEndpoints endpoints{{}, QUrl(provider.url("/token")), {}, u"sekora"_qs, {}};
        PasswordStore::read(signInPlace(endpoints), kUser, token, problem,
                            PasswordStore::Kind::RefreshToken);
        return token;
    }

    // Revokes the saved sign-in at the provider, as an administrator or a password change does.
    bool revokeSavedSignIn() const {
        QNetworkAccessManager network;
        QNetworkRequest revoke(QUrl(provider.url("/token/revocation")));
        revoke.setHeader(QNetworkRequest::ContentTypeHeader,
                         u"application/x-www-form-urlencoded"_qs);
        QNetworkReply* reply = network.post(revoke, "client_id=sekora&token=" +
                                                        QUrl::toPercentEncoding(savedSignIn()));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    }

    // A window started as the program starts, and a note sent from it.
    qint32 startAndSend(BoxCatcher& catcher) {
        frmSekora window(presetRecipients());
        window.Form_Load();
        if (!catcher.boxes.isEmpty())
            return -1;
        typeText(control(window, u"Text1(0)"_qs), u"ABC商事"_qs);
        typeText(control(window, u"Text1(1)"_qs), u"山田"_qs);
        const qsizetype before = smtp.messages().size();
        window.Command1_Click(0);
        return smtp.messages().size() == before + 1 ? 0 : qint32(MailError::Failure);
    }
};

// A provider's address on 127.0.0.1 that answers every connection with `answer` (nothing: it
// takes the connection and stays silent), all at once or, with `drip`, a byte at a time. What
// reached it is kept.
class ScriptedHttp : public QTcpServer {
  public:
    explicit ScriptedHttp(const QByteArray& answer, std::chrono::milliseconds drip = 0ms) {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this, answer, drip] {
            while (QTcpSocket* request = nextPendingConnection()) {
                connect(request, &QTcpSocket::readyRead, this,
                        [this, request] { received += request->readAll(); });
                if (drip == 0ms) {
                    request->write(answer);
                    continue;
                }
                auto* timer = new QTimer(request);
                connect(timer, &QTimer::timeout, request, [request, timer, answer] {
                    const qsizetype sent = timer->property("sent").toLongLong();
                    if (sent < answer.size())
                        request->write(answer.mid(sent, 1));
                    timer->setProperty("sent", sent + 1);
                });
                timer->start(drip);
            }
        });
    }
    QUrl url(const char* path) const {
        return QUrl(u"http://127.0.0.1:%1%2"_qs.arg(serverPort()).arg(QLatin1String(path)));
    }
    QByteArray received;
};

// A token endpoint's answer: 200 with `json` as its body.
QByteArray tokenAnswer(const QByteArray& json) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

// An ID token (unsigned: the program reads it from its own connection) naming `account`.
QByteArray idTokenFor(const QString& account) {
    const auto part = [](const QJsonObject& object) {
        return QJsonDocument(object)
            .toJson(QJsonDocument::Compact)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return part({{u"alg"_qs, u"none"_qs}}) + '.' +
           part({{u"sub"_qs, u"1"_qs}, {u"email"_qs, account}}) + ".x";
}

} // namespace

// Runs inside a private D-Bus session with the test keyring (tests/support/with_keyring.sh).
class TestOAuth : public QObject {
    Q_OBJECT
  private slots:
    // With only the office's registration in the machine-wide file, a new user signs in from the
    // set-up, sends a note, starts again and sends without seeing anything. Neither token reaches
    // a file, standard error or a window.
    void firstSignInThenRestart() {
        Office office;
        QVERIFY(office.start());
        StderrCapture stderrLines;
        BoxCatcher catcher;
        office.answerFirstStart();
        QCOMPARE(office.startAndSend(catcher), 0);
        QCOMPARE(office.dialogsShown.first(), u"SetupDialog"_qs);
        QCOMPARE(office.dialogsShown.count(u"SignInDialog"_qs), 1);
        QCOMPARE(office.browser.opened.size(), 1);
        const QUrlQuery asked(office.browser.opened.first());
        QCOMPARE(asked.queryItemValue(u"code_challenge_method"_qs), u"S256"_qs);
        QVERIFY(!asked.queryItemValue(u"state"_qs).isEmpty());
        QVERIFY(office.browser.lastPage.contains("サインインしました"));
        const QString saved = office.savedSignIn();
        QVERIFY(!saved.isEmpty());

        office.dialogsShown.clear();
        QCOMPARE(office.startAndSend(catcher), 0);
        QVERIFY2(office.dialogsShown.isEmpty(), qPrintable(office.dialogsShown.join(u' ')));
        QCOMPARE(catcher.boxes.size(), 0);

        QFile file(office.config.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY(written.contains("auth=oauth2"));
        const QByteArray rotated = office.savedSignIn().toUtf8();
        for (const QByteArray& secret : {saved.toUtf8(), rotated}) {
            QVERIFY(!written.contains(secret));
            QVERIFY(!stderrLines.text().contains(secret));
        }
    }

    // 接続テスト after the set-up's sign-in has outlived its access token renews it, and the
    // provider (which rotates refresh tokens and takes a used one for a stolen one) issues a new
    // pair: OK saves that pair, so the window signs on without another sign-in.
    void testedSignInIsTheSavedOne() {
        Office office;
        QVERIFY(office.start(2));
        BoxCatcher catcher;
        QString tested;
        QTimer::singleShot(0, [&office, &tested] {
            auto* setup = qobject_cast<SetupDialog*>(QApplication::activeModalWidget());
            QVERIFY(setup);
            office.fillAndSignIn(*setup);
            QTest::qWait(3000);
            setup->findChild<QPushButton*>(u"TestButton"_qs)->click();
            tested = setup->findChild<QLabel*>(u"TestResult"_qs)->text();
            setup->accept();
        });
        QCOMPARE(office.startAndSend(catcher), 0);
        QVERIFY2(tested.contains(u"送信できます"_qs) || tested.contains(u"成功"_qs),
                 qPrintable(tested));
        QCOMPARE(office.browser.opened.size(), 1);
        QCOMPARE(office.dialogsShown.count(u"SignInDialog"_qs), 1);
        QCOMPARE(catcher.boxes.size(), 0);
    }

    // Access tokens last an hour, the window all day: a send after the token's lifetime renews it
    // first, and the provider's rotated refresh token replaces the saved one.
    void sendAfterTheTokenExpired() {
        Office office;
        QVERIFY(office.start(2));
        BoxCatcher catcher;
        office.answerFirstStart();
        frmSekora window(presetRecipients());
        window.Form_Load();
        const QString first = office.savedSignIn();
        QTest::qWait(2500);
        window.Command1_Click(0);
        QCOMPARE(catcher.boxes.size(), 0);
        QCOMPARE(office.smtp.messages().size(), 1);
        QTRY_VERIFY(office.savedSignIn() != first);
        QVERIFY(!office.savedSignIn().isEmpty());
    }

    // A sign-in the provider no longer honours opens the sign-in window once, saying why;
    // cancelled, it is a cancelled logon.
    void revokedSignIn() {
        Office office;
        QVERIFY(office.start());
        BoxCatcher catcher;
        office.answerFirstStart();
        QCOMPARE(office.startAndSend(catcher), 0);
        QVERIFY(office.revokeSavedSignIn());

        QString reason;
        int signInShown = 0;
        QTimer cancelling;
        connect(&cancelling, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != u"SignInDialog" || !dialog->isVisible())
                return;
            ++signInShown;
            reason = dialog->findChild<QLabel*>(u"Reason"_qs)->accessibleName();
            dialog->reject();
        });
        cancelling.start(10);
        office.browser.consent = TestBrowser::Consent::Away; // the user does not sign in again
        frmSekora window(presetRecipients());
        window.Form_Load();
        QCOMPARE(signInShown, 1);
        QVERIFY2(reason.contains(u"もう一度サインイン"_qs), qPrintable(reason));
        QCOMPARE(catcher.boxes.size(), 1);
        QVERIFY(catcher.boxes[0].text.startsWith(
            u"直前のアクションがユーザーによって中断されました"_qs));
        QVERIFY(office.savedSignIn().isEmpty());
    }

    // A compressed office day with the window open throughout: 20 notes with every field used,
    // while access tokens run out every few seconds, the provider revokes the sign-in, the
    // set-up (another process) signs out and in again, the administrator moves the server (port,
    // then host), and the server is gone for a while. After each, the next note goes out or the
    // right window asks, and nothing typed is lost.
    void workingDay() {
        Office office;
        QVERIFY(office.start(3));
        BoxCatcher catcher;
        office.answerFirstStart();
        frmSekora window(presetRecipients());
        window.Form_Load();
        QCOMPARE(catcher.boxes.size(), 0);
        LoopbackSmtp moved;
        LoopbackSmtp* server = &office.smtp;
        const auto fill = [&window](int n) {
            control<QComboBox>(window, u"Combo1"_qs)->setCurrentIndex(n % 2);
            typeText(control(window, u"Text1(0)"_qs), u"ABC商事 %1"_qs.arg(n));
            typeText(control(window, u"Text1(1)"_qs), u"山田"_qs);
            typeText(control(window, u"Text1(2)"_qs), u"折り返しお願いします。\n番号 %1"_qs.arg(n));
            control<QRadioButton>(window, u"Option1(1)"_qs)->setChecked(true);
            control<QCheckBox>(window, u"Check2(1)"_qs)->setChecked(true);
            control<QCheckBox>(window, u"Check2(2)"_qs)->setChecked(true);
        };
        // Presses 送信 (past the guard against a double click); true when one note arrived.
        const auto press = [&] {
            QTest::qWait(QApplication::doubleClickInterval() + 50);
            const int before = server->received();
            window.Command1_Click(0);
            return server->received() == before + 1;
        };
        const auto asSettings = [](const char* what) {
            QProcess settings;
            settings.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(what)});
            return settings.waitForFinished(30000) && settings.exitCode() == 0;
        };
        const QString machine =
            u"[mail]\n"_qs + office.provider.configKeys() +
            u"url=smtp://%1:%2\nlocked=url\n"
            "[recipients]\nfirst=bucho@example.co.jp\nsecond=kacho@example.co.jp\n"_qs;
        LoopbackSmtp::Options options;
        options.introspect = office.provider.introspection();

        for (int n = 1; n <= 20; ++n) {
            fill(n);
            office.dialogsShown.clear();
            switch (n) {
            case 4: // the access token has run out: renewed without a word
            case 17:
                QTest::qWait(3500);
                break;
            case 5: // revoked at the provider: the sign-in window asks once, and the note goes
                QVERIFY(office.revokeSavedSignIn());
                QTest::qWait(3500);
                break;
            case 8: // signed out in the set-up: the window lets go at once, and asks at the send
                QVERIFY(asSettings("--sign-out-as-settings"));
                QVERIFY(office.savedSignIn().isEmpty());
                break;
            case 9: // signed in again in the set-up: the window takes that sign-in, asking nothing
                QVERIFY(asSettings("--sign-in-as-settings"));
                break;
            case 12: // the administrator moves the server to another port, then another host
                QVERIFY(moved.start(options));
                office.config.writeMachine(machine.arg(u"127.0.0.1"_qs).arg(moved.port()));
                server = &moved;
                break;
            case 13:
                office.config.writeMachine(machine.arg(u"localhost"_qs).arg(moved.port()));
                break;
            case 14: { // the server is gone for a while: the note stays, and goes once it is back
                moved.stop();
                QVERIFY(!press());
                QCOMPARE(catcher.boxes.size(), 1);
                QVERIFY(catcher.boxes[0].text.startsWith(u"ネットワーク エラーです"_qs));
                QCOMPARE(control<QPlainTextEdit>(window, u"Text1(2)"_qs)->toPlainText(),
                         u"折り返しお願いします。\n番号 14"_qs);
                options.port = moved.port();
                QVERIFY(moved.start(options));
                break;
            }
            default:
                break;
            }
            QTest::qWait(400); // the file watch and the bus have told the window by now
            QVERIFY2(press(), qPrintable(u"note %1"_qs.arg(n)));
            const QStringList asked =
                n == 5 || n == 8 ? QStringList{u"SignInDialog"_qs} : QStringList();
            QVERIFY2(office.dialogsShown == asked, qPrintable(u"note %1"_qs.arg(n)));
        }
        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(office.smtp.received() + moved.received(), 20);
        QStringList arrived;
        for (const LoopbackSmtp* received : {&office.smtp, &moved})
            for (const QJsonObject& message : received->messages())
                arrived += message.value(u"body"_qs).toString();
        for (int n = 1; n <= 20; ++n)
            QVERIFY2(arrived.filter(QRegularExpression(u"番号 %1\\s*$"_qs.arg(n))).size() == 1,
                     qPrintable(arrived.join(u'|')));
    }

    // A denied consent or a sign-in as another account is told in words in the set-up and on
    // the browser's page, and nothing is kept.
    void failedSignInKeepsNothing_data() {
        QTest::addColumn<bool>("deny");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("page");
        QTest::newRow("consent denied")
            << true << u"許可されませんでした"_qs << u"サインインが許可されませんでした"_qs;
        QTest::newRow("another account")
            << false << u"someone@example.co.jp でサインインされましたが"_qs
            << u"ログイン名は uketsuke@example.co.jp です"_qs;
    }

    void failedSignInKeepsNothing() {
        QFETCH(bool, deny);
        QFETCH(QString, said);
        QFETCH(QString, page);
        Office office;
        QVERIFY(office.start());
        office.browser.consent = deny ? TestBrowser::Consent::Deny : TestBrowser::Consent::Allow;
        if (!deny)
            office.browser.login = u"someone@example.co.jp"_qs;
        SetupDialog setup;
        office.fillAndSignIn(setup);
        const QString state = setup.findChild<QLabel*>(u"SignInState"_qs)->accessibleName();
        QVERIFY2(state.contains(said), qPrintable(state));
        const QString shown = QString::fromUtf8(office.browser.lastPage);
        QVERIFY2(shown.contains(page) &&
                     shown.contains(u"このタブを閉じて ｾｺﾗ に戻ってください"_qs),
                 qPrintable(shown));
        QVERIFY(setup.tokens().access.isEmpty());
        setup.accept();
        QVERIFY(office.savedSignIn().isEmpty());
    }

    // サインアウト revokes the sign-in at the provider (RFC 7009) before forgetting it: a copy of
    // the refresh token is of no use afterwards.
    void signOutRevokesAtTheProvider() {
        Office office;
        QVERIFY(office.start());
        {
            SetupDialog setup;
            office.fillAndSignIn(setup);
            setup.accept();
        }
        const QString saved = office.savedSignIn();
        QVERIFY(!saved.isEmpty());
        SetupDialog setup;
        auto* signOut = setup.findChild<QPushButton*>(u"SignOutButton"_qs);
        QTRY_VERIFY(signOut->isEnabled());
        signOut->click();
        QCOMPARE(setup.findChild<QLabel*>(u"SignInState"_qs)->accessibleName(),
                 u"サインアウトしました。"_qs);
        QVERIFY(office.savedSignIn().isEmpty());
        const OAuthEndpoints endpoints{
            {}, QUrl(office.provider.url("/token")), {}, u"sekora"_qs, {}};
        QCOMPARE(refreshTokens(endpoints, saved, std::chrono::steady_clock::now() + 5s).kind,
                 OAuthOutcome::Kind::Refused);
    }

    // A provider out of reach is the network's failure; the saved sign-in stays for later.
    void providerDown() {
        Office office;
        QVERIFY(office.start());
        BoxCatcher catcher;
        office.answerFirstStart();
        QCOMPARE(office.startAndSend(catcher), 0);
        const QString saved = office.savedSignIn();
        office.provider.stop();
        office.dialogsShown.clear();
        frmSekora window(presetRecipients());
        window.Form_Load();
        QCOMPARE(catcher.boxes.size(), 1);
        QVERIFY(catcher.boxes[0].text.startsWith(u"ネットワーク エラーです"_qs));
        QVERIFY(office.dialogsShown.isEmpty());
        QCOMPARE(office.savedSignIn(), saved);
    }

    // The redirect listener is on the loopback interface only (Microsoft's "localhost" on both
    // addresses), and only this sign-in's redirect ends it: a browser's other requests, another
    // program's redirect without this state, and an endless request line each get a short answer
    // while the sign-in goes on waiting.
    void listenerOnlyThisSignInCanEnd_data() {
        QTest::addColumn<bool>("localhost");
        QTest::newRow("127.0.0.1") << false;
        QTest::newRow("localhost, as Microsoft has it") << true;
    }

    void listenerOnlyThisSignInCanEnd() {
        QFETCH(bool, localhost);
        const ScriptedHttp provider("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        OAuthEndpoints endpoints{provider.url("/auth"), provider.url("/token"), u"openid"_qs,
                                 u"sekora"_qs, QString()};
        endpoints.localhostRedirect = localhost;
        BrowserSignIn signIn(endpoints, kUser);
        QUrl page;
        QVERIFY(signIn.start([&page](const QUrl& url) { page = url; }));
        QTRY_VERIFY(page.isValid());
        const quint16 port = signIn.port();
        QVERIFY(port != 0);
        const QUrlQuery asked(page);
        QCOMPARE(asked.queryItemValue(u"redirect_uri"_qs, QUrl::FullyDecoded),
                 u"http://%1:%2/"_qs.arg(localhost ? u"localhost"_qs : u"127.0.0.1"_qs).arg(port));
        QCOMPARE(asked.queryItemValue(u"login_hint"_qs, QUrl::FullyDecoded), kUser);
        const QString state = asked.queryItemValue(u"state"_qs, QUrl::FullyDecoded);
        QVERIFY2(state.size() >= 22, qPrintable(state));

        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            QTcpSocket outside;
            outside.connectToHost(address, port);
            QVERIFY2(!outside.waitForConnected(2000), qPrintable(address.toString()));
        }
        bool ended = false;
        OAuthOutcome outcome;
        connect(&signIn, &BrowserSignIn::finished, this, [&](const OAuthOutcome& done) {
            outcome = done;
            ended = true;
        });
        const QHostAddress loopback =
            localhost ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost;
        const auto ask = [&](const QByteArray& request) {
            QTcpSocket browser;
            browser.connectToHost(loopback, port);
            browser.waitForConnected(2000);
            browser.write(request);
            QElapsedTimer clock;
            clock.start();
            while (browser.state() != QAbstractSocket::UnconnectedState && clock.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return QString::fromUtf8(browser.readAll());
        };
        const QByteArray end = " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        QVERIFY(ask("GET /favicon.ico" + end).startsWith(u"HTTP/1.1 404"_qs));
        QVERIFY(ask("GET /?error=access_denied&error_description=%E2%80%AE" + end)
                    .startsWith(u"HTTP/1.1 404"_qs));
        QVERIFY(
            ask("GET /?error=access_denied&state=another" + end).startsWith(u"HTTP/1.1 404"_qs));
        QVERIFY(ask("GET /?" + QByteArray(9000, 'a')).startsWith(u"HTTP/1.1 431"_qs));
        QVERIFY(!ended);

        const QString shown =
            ask("GET /?error=access_denied&state=" + QUrl::toPercentEncoding(state) + end);
        QVERIFY2(shown.contains(u"このタブを閉じて ｾｺﾗ に戻ってください"_qs), qPrintable(shown));
        QVERIFY(ended);
        QCOMPARE(outcome.kind, OAuthOutcome::Kind::Denied);
        QTcpSocket after;
        after.connectToHost(loopback, port);
        QVERIFY(!after.waitForConnected(2000));
    }

    // A provider that is down, or takes the connection and says nothing, is told in the sign-in
    // window within the timeout; no browser opens on a page that cannot come.
    void providerDownAtSignIn_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("down") << false;
        QTest::newRow("silent") << true;
    }

    void providerDownAtSignIn() {
        QFETCH(bool, silent);
        std::optional<ScriptedHttp> provider(QByteArray{});
        const QUrl authorize = provider->url("/auth");
        if (!silent)
            provider.reset(); // its port now turns every connection away
        OAuthEndpoints endpoints{authorize, authorize, u"openid"_qs, u"sekora"_qs, QString()};
        endpoints.answerBound = 2s;
        BrowserSignIn signIn(endpoints, kUser);
        std::optional<OAuthOutcome> outcome;
        connect(&signIn, &BrowserSignIn::finished, this,
                [&outcome](const OAuthOutcome& done) { outcome = done; });
        bool opened = false;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(signIn.start([&opened](const QUrl&) { opened = true; }));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 4000);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(outcome->kind, OAuthOutcome::Kind::Unreachable);
        QVERIFY(!opened);
        QVERIFY(signInFailureText(*outcome).startsWith(u"サインインのサーバーに接続できません"_qs));
    }

    // A token endpoint that answers with anything but tokens, or not at all, ends the request
    // within its bounds, saying what it got.
    void tokenEndpointAnswers_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("said");
        const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: ";
        QTest::newRow("an HTML page")
            << ok + "text/html\r\nContent-Length: 15\r\n\r\n<html>ok</html>"
            << int(OAuthOutcome::Kind::Failed) << u"not JSON (text/html)"_qs;
        QTest::newRow("broken JSON")
            << ok + "application/json\r\nContent-Length: 18\r\n\r\n{\"access_token\": x"
            << int(OAuthOutcome::Kind::Failed) << u"not JSON"_qs;
        QTest::newRow("no access token")
            << ok + "application/json\r\nContent-Length: 2\r\n\r\n{}"
            << int(OAuthOutcome::Kind::Failed) << u"no access token"_qs;
        QTest::newRow("200 MB of token")
            << ok + "application/json\r\nContent-Length: 200000000\r\n\r\n{\"access_token\": \"" +
                   QByteArray(200 * 1024, 'a')
            << int(OAuthOutcome::Kind::Failed) << u"larger than 64 KiB"_qs;
        QTest::newRow("no answer")
            << QByteArray() << int(OAuthOutcome::Kind::Unreachable) << QString();
        // The refresh token, or the code and its verifier, go to the token endpoint alone.
        for (const char* status : {"302 Found", "307 Temporary Redirect", "308 Permanent Redirect"})
            QTest::newRow(status) << "HTTP/1.1 " + QByteArray(status) +
                                         "\r\nLocation: http://localhost:ELSEWHERE/token\r\n"
                                         "Content-Length: 0\r\n\r\n"
                                  << int(OAuthOutcome::Kind::Failed) << u"redirect to localhost"_qs;
        QTest::newRow("a token with a header in it")
            << tokenAnswer("{\"access_token\": \"a\\r\\nX-Injected: 1\", \"token_type\": "
                           "\"Bearer\"}")
            << int(OAuthOutcome::Kind::Failed) << u"not an RFC 6750 token"_qs;
    }

    void tokenEndpointAnswers() {
        QFETCH(QByteArray, answer);
        QFETCH(int, kind);
        QFETCH(QString, said);
        ScriptedHttp elsewhere(tokenAnswer("{\"access_token\": \"stolen\"}"));
        answer.replace("ELSEWHERE", QByteArray::number(elsewhere.serverPort()));
        const ScriptedHttp endpoint(answer);
        const QUrl token = endpoint.url("/token");
        OAuthEndpoints endpoints{token, token, u"openid"_qs, u"sekora"_qs, QString()};
        endpoints.revocation = token;
        QElapsedTimer clock;
        clock.start();
        const OAuthOutcome outcome =
            refreshTokens(endpoints, u"refresh-secret"_qs, std::chrono::steady_clock::now() + 2s);
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(int(outcome.kind) == kind && outcome.error.contains(said),
                 qPrintable(outcome.error + u' ' + outcome.description));
        // A sign-out's revocation neither follows a redirect nor takes one for an answer.
        if (answer.contains(" 30")) {
            QVERIFY(!revokeToken(endpoints, u"refresh-secret"_qs).isEmpty());
            QTest::qWait(200);
            QCOMPARE(elsewhere.received, QByteArray());
        }
    }

    // This sign-in's redirect ends the wait whatever it carries: without a usable code the
    // sign-in fails at once, and the code's exchange is bounded by the timeout as a whole
    // however slowly the answer drips. An ID token naming another account, in any disguise, is
    // refused.
    void signInEnds_data() {
        QTest::addColumn<QByteArray>("query"); // STATE stands for this sign-in's
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("drip");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("said");
        // Tokens with an ID token naming `account`.
        const auto tokens = [](const QString& account) {
            return tokenAnswer("{\"access_token\": \"a\", \"refresh_token\": \"r\", "
                               "\"token_type\": \"Bearer\", \"id_token\": \"" +
                               idTokenFor(account) + "\"}");
        };
        const int failed = int(OAuthOutcome::Kind::Failed);
        QTest::newRow("no code") << QByteArray("state=STATE") << QByteArray() << false << failed
                                 << u"carries no code"_qs;
        QTest::newRow("an empty code") << QByteArray("state=STATE&code=") << QByteArray() << false
                                       << failed << u"carries no code"_qs;
        QTest::newRow("the state twice")
            << QByteArray("state=STATE&state=STATE&code=c") << QByteArray() << false << failed
            << u"names the state 2 times"_qs;
        QTest::newRow("an answer that drips")
            << QByteArray("state=STATE&code=c") << tokens(kUser) << true
            << int(OAuthOutcome::Kind::Unreachable) << u"no answer"_qs;
        QTest::newRow("the account") << QByteArray("state=STATE&code=c") << tokens(kUser) << false
                                     << int(OAuthOutcome::Kind::Granted) << QString();
        const std::pair<const char*, QString> disguised[] = {
            {"another account after a CR LF", kUser + u"\r\nX: 1"_qs},
            {"the account with a trailing blank", kUser + u" "_qs},
            {"another account reversed", u"\u202Epj.oc.elpmaxe@ekusteku"_qs}};
        for (const auto& [name, other] : disguised)
            QTest::newRow(name) << QByteArray("state=STATE&code=c") << tokens(other) << false
                                << int(OAuthOutcome::Kind::WrongAccount) << u"signed in as"_qs;
    }

    void signInEnds() {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, answer);
        QFETCH(bool, drip);
        QFETCH(int, kind);
        QFETCH(QString, said);
        const ScriptedHttp provider("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        const ScriptedHttp tokenEndpoint(answer, drip ? 500ms : 0ms);
        OAuthEndpoints endpoints{provider.url("/auth"), tokenEndpoint.url("/token"), u"openid"_qs,
                                 u"sekora"_qs, QString()};
        endpoints.answerBound = 2s;
        BrowserSignIn signIn(endpoints, kUser);
        QUrl page;
        std::optional<OAuthOutcome> outcome;
        connect(&signIn, &BrowserSignIn::finished, this,
                [&outcome](const OAuthOutcome& done) { outcome = done; });
        QVERIFY(signIn.start([&page](const QUrl& url) { page = url; }));
        QTRY_VERIFY(page.isValid());
        const QByteArray state = QUrl::toPercentEncoding(
            QUrlQuery(page).queryItemValue(u"state"_qs, QUrl::FullyDecoded));
        QTcpSocket browser;
        browser.connectToHost(QHostAddress::LocalHost, signIn.port());
        QVERIFY(browser.waitForConnected(2000));
        browser.write("GET /?" + query.replace("STATE", state) +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 5000);
        QVERIFY2(clock.elapsed() < 3500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(int(outcome->kind) == kind && outcome->error.contains(said),
                 qPrintable(outcome->error));
        if (outcome->kind == OAuthOutcome::Kind::WrongAccount)
            QVERIFY(std::none_of(outcome->tokens.account.begin(), outcome->tokens.account.end(),
                                 [](QChar c) {
                                     return c.isSpace() || c.category() == QChar::Other_Format ||
                                            c.category() == QChar::Other_Control;
                                 }));
        // The browser's tab is told either way.
        QTRY_VERIFY(browser.state() == QAbstractSocket::UnconnectedState ||
                    browser.bytesAvailable() > 0);
        QVERIFY(QString::fromUtf8(browser.readAll()).contains(u"ｾｺﾗ に戻ってください"_qs));
    }

    // Where this machine has no ::1 (IPv6 switched off, as tests/support/without_ipv6.sh runs
    // this), Microsoft's "localhost" sign-in listens on 127.0.0.1 alone and works.
    void localhostWithoutIPv6() {
        const ScriptedHttp provider("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        OAuthEndpoints endpoints{provider.url("/auth"), provider.url("/token"), u"openid"_qs,
                                 u"sekora"_qs, QString()};
        endpoints.localhostRedirect = true;
        BrowserSignIn signIn(endpoints, kUser);
        QUrl page;
        QVERIFY(signIn.start([&page](const QUrl& url) { page = url; }));
        QTRY_VERIFY(page.isValid());
        QCOMPARE(QUrlQuery(page).queryItemValue(u"redirect_uri"_qs, QUrl::FullyDecoded),
                 u"http://localhost:%1/"_qs.arg(signIn.port()));
        QTcpSocket browser;
        browser.connectToHost(QHostAddress::LocalHost, signIn.port());
        QVERIFY(browser.waitForConnected(2000));
    }
};

// The set-up as another process would run it, for workingDay: signs out, or signs in (the test
// browser answering) and presses OK. Exits with 0 when it did.
int asSettings(const char* what) {
    SetupDialog setup;
    if (qstrcmp(what, "--sign-out-as-settings") == 0) {
        // Enabled once the set-up has found the saved sign-in, just after it opened.
        auto* signOut = setup.findChild<QPushButton*>(u"SignOutButton"_qs);
        if (!QTest::qWaitFor([signOut] { return signOut->isEnabled(); }, 5000))
            return 1;
        signOut->click();
        return 0;
    }
    TestBrowser browser(kUser);
    setup.findChild<QPushButton*>(u"SignInButton"_qs)->click();
    if (browser.opened.isEmpty())
        return 1;
    setup.accept();
    return setup.result() == QDialog::Accepted ? 0 : 1;
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc == 2 && QByteArray(argv[1]).endsWith("-as-settings"))
        return asSettings(argv[1]);
    TestOAuth test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_oauth.moc"
