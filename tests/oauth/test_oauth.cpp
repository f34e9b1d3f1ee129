#include "box_catcher.h"
#include "mail/config.h"
#include "mail/mail_error.h"
#include "mail/password_store.h"
#include "mail_fixtures.h"
#include "oauth/oauth.h"
#include "setup/setup_dialog.h"
#include "test_browser.h"
#include "window/frm_sekora.h"
#include "window_helpers.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpSocket>
#include <QTest>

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
        PasswordStore::read(u"smtp://127.0.0.1:%1"_qs.arg(smtp.port()), kUser, token, problem,
                            PasswordStore::Kind::RefreshToken);
        return token;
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
        QVERIFY(office.browser.lastPage.contains("サインインの手続きが終わりました"));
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
        QNetworkAccessManager network;
        QNetworkRequest revoke(QUrl(office.provider.url("/token/revocation")));
        revoke.setHeader(QNetworkRequest::ContentTypeHeader,
                         u"application/x-www-form-urlencoded"_qs);
        QNetworkReply* reply = network.post(
            revoke, "client_id=sekora&token=" + QUrl::toPercentEncoding(office.savedSignIn()));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

        QString reason;
        int signInShown = 0;
        QTimer cancelling;
        connect(&cancelling, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != u"SignInDialog" || !dialog->isVisible())
                return;
            ++signInShown;
            reason = dialog->findChild<QLabel*>(u"Reason"_qs)->text();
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

    // A denied consent or a redirect with another state is told in words in the set-up, and
    // nothing is kept.
    void failedSignInKeepsNothing_data() {
        QTest::addColumn<bool>("deny");
        QTest::addColumn<QString>("said");
        QTest::newRow("consent denied") << true << u"許可されませんでした"_qs;
        QTest::newRow("forged state") << false << u"この操作のものではありません"_qs;
    }

    void failedSignInKeepsNothing() {
        QFETCH(bool, deny);
        QFETCH(QString, said);
        Office office;
        QVERIFY(office.start());
        office.browser.consent = deny ? TestBrowser::Consent::Deny : TestBrowser::Consent::Allow;
        office.browser.forgeState = !deny;
        SetupDialog setup;
        office.fillAndSignIn(setup);
        const QString state = setup.findChild<QLabel*>(u"SignInState"_qs)->text();
        QVERIFY2(state.contains(said), qPrintable(state));
        QVERIFY(setup.tokens().access.isEmpty());
        setup.accept();
        QVERIFY(office.savedSignIn().isEmpty());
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

    // The redirect listener is on the loopback address only, and takes one request.
    void listenerTakesOneLoopbackRequest() {
        OAuthEndpoints endpoints{QUrl(u"http://127.0.0.1:9/auth"_qs),
                                 QUrl(u"http://127.0.0.1:9/token"_qs), u"openid"_qs, u"sekora"_qs,
                                 QString()};
        BrowserSignIn signIn(endpoints);
        QUrl page;
        QVERIFY(signIn.start([&page](const QUrl& url) { page = url; }));
        const quint16 port = signIn.port();
        QVERIFY(port != 0);
        QVERIFY(page.isValid());

        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            QTcpSocket outside;
            outside.connectToHost(address, port);
            QVERIFY2(!outside.waitForConnected(2000), qPrintable(address.toString()));
        }
        OAuthOutcome outcome;
        connect(&signIn, &BrowserSignIn::finished, this,
                [&outcome](const OAuthOutcome& done) { outcome = done; });
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(first.waitForConnected(2000));
        first.write("GET /?error=access_denied&state=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTRY_COMPARE(outcome.kind, OAuthOutcome::Kind::Denied);
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!second.waitForConnected(2000));
    }
};

QTEST_MAIN(TestOAuth)
#include "test_oauth.moc"
