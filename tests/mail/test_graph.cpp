#include "box_catcher.h"
#include "mail/config/config.h"
#include "mail/mail_error.h"
#include "mail/roads/graph_transport.h"
#include "mail_fixtures.h"
#include "test_browser.h"
#include "window/frm_sekora.h"
#include "window_helpers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QSet>
#include <QTest>
#include <array>

namespace {

const QString kUser = QStringLiteral("uketsuke@example.co.jp");
const QByteArray kToken = "graph-test-token";

// The environment's proxy settings, set for one test and put back after it.
class ProxyEnvironment {
  public:
    explicit ProxyEnvironment(const QString& httpsProxy) {
        for (const char* name : kNames) {
            m_saved.append(qgetenv(name));
            qunsetenv(name);
        }
        if (!httpsProxy.isEmpty())
            qputenv("https_proxy", httpsProxy.toUtf8());
    }
    ~ProxyEnvironment() {
        for (size_t i = 0; i < kNames.size(); ++i) {
            if (m_saved[qsizetype(i)].isEmpty())
                qunsetenv(kNames[i]);
            else
                qputenv(kNames[i], m_saved[qsizetype(i)]);
        }
    }

  private:
    static constexpr std::array<const char*, 6> kNames{"https_proxy", "HTTPS_PROXY", "all_proxy",
                                                       "ALL_PROXY",   "no_proxy",    "NO_PROXY"};
    QList<QByteArray> m_saved;
};

// An office on Microsoft Graph (the stand-in) whose token helper prints the first line of a
// file: one token per line, the last one kept.
struct GraphOffice {
    LoopbackGraph graph;
    TestConfig config;
    QTemporaryDir helper;
    std::unique_ptr<frmSekora> window;

    bool start(const QString& mail = {}, const QStringList& shared = {}) {
        if (!graph.start(QString::fromLatin1(kToken) + u'=' + kUser, shared))
            return false;
        setTokens({kToken});
        const QString script = helper.filePath(u"token.sh"_qs);
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("#!/bin/sh\nhead -n 1 \"$1\"\n[ \"$(wc -l < \"$1\")\" -gt 1 ] && sed -i 1d "
                   "\"$1\"\nexit 0\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        config.write(
            u"[recipients]\nfirst=bucho@example.co.jp\nsecond=kacho@example.co.jp\n"
            "[mail]\ntransport=graph\nurl=%1\nca_file=%2\nauth=oauth2\n"
            "password_command=%3 %4\nfrom=%5\ntimeout=8\n%6\n"_qs.arg(
                graph.url(), graph.certFile(), script, helper.filePath(u"tokens"_qs), kUser, mail));
        return true;
    }

    void setTokens(const QList<QByteArray>& tokens) {
        QFile file(helper.filePath(u"tokens"_qs));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the tokens");
        for (const QByteArray& token : tokens)
            file.write(token + '\n');
    }

    // The window opened as the program opens it, and a note typed in and sent.
    void typeAndSend() {
        if (!window) {
            window = std::make_unique<frmSekora>(presetRecipients());
            window->Form_Load();
        }
        typeText(control(*window, u"Text1(0)"_qs), u"ABC商事"_qs);
        typeText(control(*window, u"Text1(1)"_qs), u"山田"_qs);
        window->Command1_Click(0);
    }

    QString typedName() const {
        return qobject_cast<QLineEdit*>(control(*window, u"Text1(1)"_qs))->text();
    }

    QList<QJsonObject> requestsTo(const char* end) const {
        QList<QJsonObject> found;
        for (const QJsonObject& request : graph.requests()) {
            if (request[u"path"].toString().endsWith(QLatin1String(end)))
                found.append(request);
        }
        return found;
    }
};

// A window opened as the program opens it, and a note with a name typed in and sent.
void openAndSend() {
    frmSekora window(presetRecipients());
    window.Form_Load();
    typeText(control(window, u"Text1(1)"_qs), u"山田"_qs);
    window.Command1_Click(0);
}

QJsonObject fault(const char* path, int status, const char* code = "", int retryAfter = -1) {
    QJsonObject fault{{u"path"_qs, QLatin1String(path)},
                      {u"status"_qs, status},
                      {u"code"_qs, QLatin1String(code)},
                      {u"message"_qs, u"as the test asked"_qs}};
    if (retryAfter >= 0)
        fault.insert(u"retry_after"_qs, retryAfter);
    return fault;
}

} // namespace

class TestGraph : public QObject {
    Q_OBJECT
  private slots:
    void init() { m_proxy = std::make_unique<ProxyEnvironment>(QString()); }
    void cleanup() { m_proxy.reset(); }

    // The message handed to the transport is the one Graph gets, byte for byte: the very bytes
    // the smtp transport would send, 8-bit text and long lines included.
    void postsTheMessageAsItIs() {
        GraphOffice office;
        QVERIFY(office.start());
        QString problem;
        const std::optional<MailConfig> config = loadMailConfig(problem);
        QVERIFY2(config, qPrintable(problem));
        const QByteArray message =
            "From: " + kUser.toUtf8() +
            "\r\nTo: bucho@example.co.jp\r\nSubject: =?UTF-8?B?5Y+X5LuY?=\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n受付表\r\n" +
            QByteArray(900, 'x') + "\r\n.\r\n";
        GraphTransport transport(*config, QString::fromLatin1(kToken));
        QCOMPARE(transport.signOn(deadlineFor(*config)), 0);
        QCOMPARE(transport.send(kUser, {u"bucho@example.co.jp"_qs}, message, deadlineFor(*config)),
                 0);
        const QList<QJsonObject> received = office.graph.messages();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0][u"raw"].toString().toLatin1(), message);
        const QList<QJsonObject> requests = office.graph.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0][u"path"].toString(), u"/v1.0/me"_qs);
        QCOMPARE(requests[1][u"path"].toString(), u"/v1.0/me/sendMail"_qs);
    }

    // A note typed in the window goes out through Graph: signed on with GET /me, posted once,
    // every request with a client-request-id of its own.
    void noteFromTheWindow() {
        GraphOffice office;
        QVERIFY(office.start());
        BoxCatcher catcher;
        office.typeAndSend();
        QCOMPARE(catcher.boxes.size(), 0);
        const QList<QJsonObject> received = office.graph.messages();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0][u"from"].toString(), kUser);
        QCOMPARE(received[0][u"to"].toString(), u"bucho@example.co.jp"_qs);
        QVERIFY2(received[0][u"body"].toString().contains(u"山田氏 (ABC商事) 電話あり。"_qs),
                 qPrintable(received[0][u"body"].toString()));
        QSet<QString> ids;
        for (const QJsonObject& request : office.graph.requests())
            ids.insert(request[u"client_request_id"].toString());
        QCOMPARE(ids.size(), 2); // GET /me, POST sendMail
        QVERIFY(!ids.contains(QString()));
    }

    // Each answer of Graph's error table gives its box; the note stays for another try, and the
    // line on standard error has what Microsoft's support asks for, never the token.
    void errorTable_data() {
        QTest::addColumn<QJsonArray>("faults");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("line");
        QTest::newRow("401 after a fresh token")
            << QJsonArray{fault("sendMail", 401, "InvalidAuthenticationToken"),
                          fault("sendMail", 401, "InvalidAuthenticationToken")}
            << u"ログインに失敗しました"_qs << u"HTTP 401 InvalidAuthenticationToken"_qs;
        QTest::newRow("403 send as denied")
            << QJsonArray{fault("sendMail", 403, "ErrorSendAsDenied")}
            << u"アクセスが拒否されました"_qs << u"HTTP 403 ErrorSendAsDenied"_qs;
        QTest::newRow("400 invalid recipients")
            << QJsonArray{fault("sendMail", 400, "ErrorInvalidRecipients")}
            << u"受信者が見つかりません"_qs << u"HTTP 400 ErrorInvalidRecipients"_qs;
        QTest::newRow("413") << QJsonArray{fault("sendMail", 413, "ErrorMessageSizeExceeded")}
                             << u"テキストが長すぎます"_qs << u"HTTP 413"_qs;
        QTest::newRow("404 no mailbox")
            << QJsonArray{fault("sendMail", 404, "MailboxNotEnabledForRESTAPI")}
            << u"ログインに失敗しました"_qs << u"no Exchange Online mailbox"_qs;
        QTest::newRow("503 longer than the time left")
            << QJsonArray{fault("sendMail", 503, "ServiceUnavailable", 30)}
            << u"ネットワーク エラーです"_qs << u"HTTP 503"_qs;
        QTest::newRow("500") << QJsonArray{fault("sendMail", 500, "generalException")}
                             << u"ネットワーク エラーです"_qs << u"HTTP 500"_qs;
        QTest::newRow("anything else") << QJsonArray{fault("sendMail", 409, "Conflict")}
                                       << u"予期せぬエラーが発生しました"_qs << u"HTTP 409"_qs;
    }

    void errorTable() {
        QFETCH(QJsonArray, faults);
        QFETCH(QString, box);
        QFETCH(QString, line);
        GraphOffice office;
        QVERIFY(office.start());
        BoxCatcher catcher;
        StderrCapture stderrLines;
        office.window = std::make_unique<frmSekora>(presetRecipients());
        office.window->Form_Load();
        office.graph.setFaults(faults);
        office.typeAndSend();
        QCOMPARE(catcher.boxes.size(), 1);
        QVERIFY2(catcher.boxes[0].text.startsWith(box), qPrintable(catcher.boxes[0].text));
        QCOMPARE(office.typedName(), u"山田"_qs);
        QVERIFY(office.graph.messages().isEmpty());
        const QByteArray said = stderrLines.text();
        QVERIFY2(said.contains(line.toUtf8()) && said.contains("request-id ") &&
                     said.contains("client-request-id "),
                 said.constData());
        QVERIFY(!said.contains(kToken));
    }

    // Graph took the note when it answers 2xx, whatever follows: a body past any bound is no
    // failure, and pressing 送信 again would deliver the note twice.
    void acceptedWhateverItsBody() {
        GraphOffice office;
        QVERIFY(office.start());
        BoxCatcher catcher;
        office.window = std::make_unique<frmSekora>(presetRecipients());
        office.window->Form_Load();
        office.graph.setFaults(QJsonArray{QJsonObject{
            {u"path"_qs, u"sendMail"_qs}, {u"status"_qs, 202}, {u"body_bytes"_qs, 200 * 1024}}});
        office.typeAndSend();
        QCOMPARE(catcher.boxes.size(), 0);
        QCOMPARE(office.graph.messages().size(), 1);
        QCOMPARE(office.typedName(), QString());
    }

    // Retry-After as RFC 9110 has it: whole seconds or an HTTP date; anything else is no wait.
    void retryAfterValues_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("seconds"); // -1: no wait at all
        QTest::newRow("seconds") << QByteArray("5") << 5;
        QTest::newRow("zero") << QByteArray(" 0 ") << 0;
        QTest::newRow("negative") << QByteArray("-1") << -1;
        QTest::newRow("a fraction") << QByteArray("1.5") << -1;
        QTest::newRow("words") << QByteArray("soon") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
        QTest::newRow("a date past") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << 0;
        QTest::newRow("a date to come")
            << QDateTime::currentDateTimeUtc().addSecs(120).toString(Qt::RFC2822Date).toLatin1()
            << 120;
    }

    void retryAfterValues() {
        QFETCH(QByteArray, value);
        QFETCH(int, seconds);
        // The date is written in GMT, as HTTP dates are.
        if (value.endsWith("+0000"))
            value.replace("+0000", "GMT");
        const std::optional<std::chrono::seconds> wait = retryAfter(value);
        QCOMPARE(wait.has_value(), seconds >= 0);
        if (wait)
            QVERIFY2(std::abs(int(wait->count()) - seconds) <= 2,
                     qPrintable(QString::number(wait->count())));
    }

    // A token helper that prints more than a token: nothing is sent with it, no header is made
    // of what follows a CR.
    void tokenThatIsNoToken() {
        GraphOffice office;
        QVERIFY(office.start());
        office.setTokens({kToken + "\rX-Injected: 1"});
        BoxCatcher catcher;
        StderrCapture stderrLines;
        office.typeAndSend();
        QVERIFY(!catcher.boxes.isEmpty());
        QVERIFY2(catcher.boxes[0].text.startsWith(u"ログインに失敗しました"_qs),
                 qPrintable(catcher.boxes[0].text));
        QVERIFY(office.graph.requests().isEmpty());
        QVERIFY2(stderrLines.text().contains("RFC 6750"), stderrLines.text().constData());
    }

    // Once, and only where it fits in the time left: the wait a 429 asks for, and a fresh token
    // after a 401. Each try is a request of its own.
    void retries_data() {
        QTest::addColumn<QJsonArray>("faults");
        QTest::addColumn<int>("posts");
        QTest::newRow("429, Retry-After 1")
            << QJsonArray{fault("sendMail", 429, "ApplicationThrottled", 1)} << 2;
        QTest::newRow("401, then a fresh token")
            << QJsonArray{fault("sendMail", 401, "InvalidAuthenticationToken")} << 2;
    }

    void retries() {
        QFETCH(QJsonArray, faults);
        QFETCH(int, posts);
        GraphOffice office;
        QVERIFY(office.start());
        BoxCatcher catcher;
        office.window = std::make_unique<frmSekora>(presetRecipients());
        office.window->Form_Load();
        office.graph.setFaults(faults);
        StderrCapture stderrLines;
        office.typeAndSend();
        QCOMPARE(catcher.boxes.size(), 0);
        QCOMPARE(office.graph.messages().size(), 1);
        const QList<QJsonObject> sent = office.requestsTo("/sendMail");
        QCOMPARE(sent.size(), posts);
        QVERIFY(sent[0][u"client_request_id"] != sent[1][u"client_request_id"]);
        // What a retry mended was no failure.
        QCOMPARE(stderrLines.text(), QByteArray());
    }

    // A shared mailbox (受付@) that the clerk's account may send as: posted under its name.
    // One the account may not use is refused as Graph refuses it.
    void sharedMailbox_data() {
        QTest::addColumn<QStringList>("shared");
        QTest::addColumn<int>("boxes");
        QTest::newRow("allowed") << QStringList{u"uketsuke@example.co.jp"_qs} << 0;
        QTest::newRow("not allowed") << QStringList() << 1;
    }

    void sharedMailbox() {
        QFETCH(QStringList, shared);
        QFETCH(int, boxes);
        GraphOffice office;
        // The token is the clerk's; the notes leave as the shared mailbox.
        QVERIFY(
            office.graph.start(QString::fromLatin1(kToken) + u"=tanaka@example.co.jp"_qs, shared));
        office.config.write(
            u"[mail]\ntransport=graph\nurl=%1\nca_file=%2\nauth=oauth2\n"
            "password_command=printf %3\nuser=tanaka@example.co.jp\nfrom=%4\n"_qs.arg(
                office.graph.url(), office.graph.certFile(), QString::fromLatin1(kToken), kUser));
        BoxCatcher catcher;
        office.typeAndSend();
        QCOMPARE(catcher.boxes.size(), boxes);
        const QList<QJsonObject> sent = office.requestsTo("/sendMail");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0][u"path"].toString(), u"/v1.0/users/uketsuke%40example.co.jp/sendMail"_qs);
    }

    // The office's proxy carries every HTTPS request, from the environment or the proxy key,
    // with a password or without; one that refuses is a network error naming the proxy, never
    // its password.
    void proxy_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("fromKey");
        QTest::addColumn<bool>("refusing");
        QTest::addColumn<QString>("bypass"); // no_proxy
        QTest::newRow("https_proxy") << QString() << false << false << QString();
        QTest::newRow("proxy key with a password")
            << u"sekora:pr0xy"_qs << true << false << QString();
        QTest::newRow("refusing the tunnel") << QString() << false << true << QString();
        QTest::newRow("wrong password") << u"sekora:pr0xy"_qs << true << true << QString();
        // The key is the administrator's word: libcurl reads no no_proxy of its own.
        QTest::newRow("proxy key, whatever no_proxy says") << QString() << true << false << u"*"_qs;
        QTest::newRow("https_proxy, no_proxy naming other hosts")
            << QString() << false << false << u"localhost 10.0.0.0/8"_qs;
    }

    void proxy() {
        QFETCH(QString, login);
        QFETCH(bool, fromKey);
        QFETCH(bool, refusing);
        QFETCH(QString, bypass);
        LoopbackProxy proxy;
        QVERIFY(proxy.start(login, refusing && login.isEmpty()));
        QString url = proxy.url();
        if (refusing && !login.isEmpty())
            url.replace(u"pr0xy"_qs, u"wrong"_qs);
        ProxyEnvironment environment(fromKey ? QString() : url);
        qputenv("no_proxy", bypass.toUtf8());
        GraphOffice office;
        QVERIFY(office.start(fromKey ? u"proxy="_qs + url : QString()));
        BoxCatcher catcher;
        StderrCapture stderrLines;
        office.typeAndSend();
        if (!refusing) {
            QCOMPARE(catcher.boxes.size(), 0);
            QCOMPARE(office.graph.messages().size(), 1);
            const QString graph = QUrl(office.graph.url()).authority();
            QVERIFY2(proxy.requests().contains(u"CONNECT "_qs + graph),
                     qPrintable(proxy.requests().join(u' ')));
            return;
        }
        // At the start-up's sign-on, and again at the send's. A proxy that refuses its login
        // is the administrator's to mend, and the box says so rather than "try again".
        QCOMPARE(catcher.boxes.size(), 2);
        for (const BoxCatcher::Box& box : std::as_const(catcher.boxes)) {
            QVERIFY2(box.text.startsWith(u"ネットワーク エラーです"_qs), qPrintable(box.text));
            QCOMPARE(box.advice.contains(u"メールの管理者に連絡してください"_qs), !login.isEmpty());
        }
        QCOMPARE(office.typedName(), u"山田"_qs);
        const QByteArray said = stderrLines.text();
        QVERIFY2(
            said.contains(login.isEmpty() ? "the proxy 127.0.0.1:" : "refused its login (HTTP 4"),
            said.constData());
        QVERIFY(!said.contains("wrong") && !said.contains("pr0xy"));
    }

    // A proxy that cannot carry Graph's request stops it with a line that names it (by host and
    // port, or the variable that names it), never its password; Graph does not go around it.
    void proxyThatCannotCarry_data() {
        QTest::addColumn<QString>("environment"); // DOWN: a proxy that was there and is gone
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("down") << u"DOWN"_qs << QByteArray("cannot be reached");
        QTest::newRow("https_proxy that does not parse")
            << u"http://officeuser:Pr0xy#Pass@127.0.0.1:1"_qs << QByteArray("https_proxy");
    }

    void proxyThatCannotCarry() {
        QFETCH(QString, environment);
        QFETCH(QByteArray, said);
        if (environment == u"DOWN") {
            LoopbackProxy gone;
            QVERIFY(gone.start());
            environment = gone.url();
            said.prepend("the proxy " + QUrl(environment).authority().toUtf8() + ' ');
        }
        ProxyEnvironment proxy(environment);
        GraphOffice office;
        QVERIFY(office.start());
        BoxCatcher catcher;
        StderrCapture stderrLines;
        office.typeAndSend();
        QVERIFY(!catcher.boxes.isEmpty());
        QVERIFY(office.graph.requests().isEmpty());
        const QByteArray lines = stderrLines.text();
        QVERIFY2(lines.contains(said) && !lines.contains("Pr0xy"), lines.constData());
    }

    // Mail itself never goes through the web proxy, whatever the environment says.
    void smtpGoesDirect() {
        LoopbackProxy proxy;
        QVERIFY(proxy.start());
        ProxyEnvironment environment(proxy.url());
        qputenv("all_proxy", proxy.url().toUtf8());
        LoopbackSmtp smtp;
        QVERIFY(smtp.start({}));
        TestConfig config;
        config.write(u"[mail]\ntransport=smtp\nurl=smtp://127.0.0.1:%1\ntls=none\nfrom=%2\n"_qs
                         .arg(smtp.port())
                         .arg(kUser));
        BoxCatcher catcher;
        openAndSend();
        QCOMPARE(catcher.boxes.size(), 0);
        QCOMPARE(smtp.messages().size(), 1);
        QVERIFY(proxy.requests().isEmpty());
    }

    // Signed in at the office's OAuth 2.0 server through the proxy, and the note sent through
    // it too: the token's request and Graph's both pass the proxy. A proxy that refuses its own
    // login stops the sign-in with a box that sends the clerk to the administrator.
    void signInAndSendThroughTheProxy_data() {
        QTest::addColumn<bool>("noLogin");
        QTest::newRow("the proxy's login taken") << false;
        QTest::newRow("the proxy's login missing") << true;
    }

    void signInAndSendThroughTheProxy() {
        QFETCH(bool, noLogin);
        LoopbackProxy proxy;
        QVERIFY(proxy.start(u"sekora:pr0xy"_qs));
        ProxyEnvironment environment{QString()};
        LoopbackOAuth provider;
        QVERIFY(provider.start());
        LoopbackGraph graph;
        QVERIFY(graph.start(provider.introspection()));
        TestConfig config;
        // A proxy on the way to the provider answers 407 to a request without its login (tinyproxy
        // answers a wrong one with 401, which through plain HTTP cannot be told from the
        // provider's own).
        QString url = proxy.url();
        if (noLogin)
            url.remove(u"sekora:pr0xy@"_qs);
        config.write(u"[recipients]\nfirst=bucho@example.co.jp\nsecond=kacho@example.co.jp\n"
                     "[mail]\ntransport=graph\nurl=%1\nca_file=%2\nauth=oauth2\nfrom=%3\n"
                     "proxy=%4\n"_qs.arg(graph.url(), graph.certFile(), kUser, url) +
                     provider.configKeys());
        TestBrowser browser(kUser);
        BoxCatcher catcher;
        StderrCapture stderrLines;
        openAndSend();
        if (noLogin) {
            QVERIFY(!catcher.boxes.isEmpty());
            QVERIFY2(catcher.boxes[0].advice.contains(u"メールの管理者に連絡してください"_qs),
                     qPrintable(catcher.boxes[0].advice));
            QVERIFY(graph.messages().isEmpty());
            const QByteArray said = stderrLines.text();
            QVERIFY2(said.contains("the proxy 127.0.0.1:") && said.contains("refused its login"),
                     said.constData());
            return;
        }
        QCOMPARE(catcher.boxes.size(), 0);
        QCOMPARE(graph.messages().size(), 1);
        const QString seen = proxy.requests().join(u'\n');
        QVERIFY2(seen.contains(u"POST "_qs + provider.url("/token")), qPrintable(seen));
        QVERIFY2(seen.contains(u"CONNECT "_qs + QUrl(graph.url()).authority()), qPrintable(seen));
    }

  private:
    std::unique_ptr<ProxyEnvironment> m_proxy;
};

QTEST_MAIN(TestGraph)
#include "test_graph.moc"
