/*
 * Test fixtures that stand in for the outside world and read back what it saw. TestConfig points
 * XDG_CONFIG_HOME and XDG_CONFIG_DIRS at two directories, one for the user's config file and one
 * for the machine's, and puts the old values back when destroyed. LoopbackSmtp, LoopbackOAuth and
 * LoopbackGraph each start a child process that prints "READY <port>" as its first line;
 * stopServer ends each one by closing its standard input. The SMTP and Graph servers leave
 * received messages as numbered files, which are decoded through a Python script when read.
 * LoopbackProxy runs tinyproxy on a probed port and parses its log, and StderrCapture sends
 * descriptor 2 into a file for its lifetime.
 */
#include "mail_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtDebug>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Every Python helper runs through this fixed interpreter path rather than a PATH lookup.
const QString kPython = QStringLiteral("/usr/bin/python3");

QString supportFile(const char* name) {
    // The directory macro is joined to "/" by string-literal concatenation, so it must expand to a
    // quoted string.
    return QStringLiteral(SEKORA_TEST_SUPPORT_DIR "/") + QLatin1String(name);
}

} // namespace

namespace {

// A null previous value is taken to mean the variable was unset, so it is removed rather than set
// to empty.
void restore(const char* name, const QByteArray& previous) {
    if (previous.isNull())
        qunsetenv(name);
    else
        qputenv(name, previous);
}

// Missing parent directories are made first, because TestConfig makes the subdirectory only on the
// user's side. Any failure to open stops the whole test run.
void writeFile(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(text.toUtf8());
}

// The port a test server names in its first line, "READY <port>"; 0 when it names none.
// A self-signed certificate for 127.0.0.1 and localhost, made for one test.
bool makeCertificate(const QString& cert, const QString& key) {
    // execute blocks until openssl exits and returns its exit code. The key is written unencrypted
    // (-nodes) so the server can load it without a passphrase, and the certificate lasts one day.
    const int made = QProcess::execute(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
         QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
         QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"),
         key, QStringLiteral("-out"), cert});
    if (made != 0)
        qWarning("openssl could not make a test certificate");
    return made == 0;
}

// Waits in 15-second steps until a whole line is buffered; a single step with no data gives up.
// For "READY 40123", mid(6) is "40123", so the result is 40123. Text after the prefix that is not
// a number also gives 0, the failure value.
int readyPort(QProcess& server, const char* what) {
    while (!server.canReadLine()) {
        if (!server.waitForReadyRead(15000)) {
            qWarning("the %s test server did not start", what);
            return 0;
        }
    }
    const QByteArray line = server.readLine().trimmed();
    if (!line.startsWith("READY ")) {
        qWarning("unexpected line from the %s test server: %s", what, line.constData());
        return 0;
    }
    return line.mid(6).toInt();
}

// Test servers end when their standard input closes.
void stopServer(QProcess& server) {
    // A server that never started or has already ended needs nothing, so a destructor may call
    // this after an explicit stop().
    if (server.state() == QProcess::NotRunning)
        return;
    server.closeWriteChannel();
    // The server gets five seconds to exit on its own before it is killed and waited for again.
    if (!server.waitForFinished(5000)) {
        server.kill();
        server.waitForFinished();
    }
}

} // namespace

// The old values are read in the initializer list, before the qputenv calls below replace them.
TestConfig::TestConfig()
    : m_previous(qgetenv("XDG_CONFIG_HOME")), m_previousDirs(qgetenv("XDG_CONFIG_DIRS")) {
    qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", m_machine.path().toLocal8Bit());
    // Only the user's side gets the subdirectory here; writeMachine relies on writeFile's mkpath
    // instead.
    QDir(m_dir.path()).mkpath(QStringLiteral("sekora"));
}

TestConfig::~TestConfig() {
    restore("XDG_CONFIG_HOME", m_previous);
    restore("XDG_CONFIG_DIRS", m_previousDirs);
}

QString TestConfig::path() const {
    return m_dir.filePath(QStringLiteral("sekora/sekora.conf"));
}

// Same relative name as path(), so one config file name is present at both the user and the
// machine level.
QString TestConfig::machinePath() const {
    return m_machine.filePath(QStringLiteral("sekora/sekora.conf"));
}

void TestConfig::write(const QString& ini) {
    writeFile(path(), ini);
}

void TestConfig::writeMachine(const QString& ini) {
    writeFile(machinePath(), ini);
}

LoopbackSmtp::LoopbackSmtp() = default;

LoopbackSmtp::~LoopbackSmtp() {
    stop();
}

void LoopbackSmtp::stop() {
    stopServer(m_server);
}

QString LoopbackSmtp::certFile() const {
    return m_dir.filePath(QStringLiteral("cert.pem"));
}

// Boolean options add a flag only when set, and numeric ones only when positive. With port 0 no
// --listen is passed, and the port comes only from the server's READY line. A false return means
// no certificate or no READY port.
bool LoopbackSmtp::start(const Options& options) {
    QStringList arguments{supportFile("smtp_server.py"), QStringLiteral("--outdir"), m_dir.path(),
                          QStringLiteral("--tls"), options.tls};
    // Any value other than "none" needs a certificate, made fresh in this fixture's directory;
    // certFile() gives clients the path to trust.
    if (options.tls != u"none") {
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        if (!makeCertificate(certFile(), key))
            return false;
        arguments << QStringLiteral("--cert") << certFile() << QStringLiteral("--key") << key;
    }
    if (!options.auth.isEmpty())
        arguments << QStringLiteral("--auth") << options.auth;
    if (options.greeting421)
        arguments << QStringLiteral("--greeting-421");
    if (options.silent)
        arguments << QStringLiteral("--silent");
    if (options.stall)
        arguments << QStringLiteral("--stall");
    if (options.drop)
        arguments << QStringLiteral("--drop");
    if (options.delay > 0)
        arguments << QStringLiteral("--delay") << QString::number(options.delay);
    if (options.size > 0)
        arguments << QStringLiteral("--size") << QString::number(options.size);
    if (options.strictHelo)
        arguments << QStringLiteral("--strict-helo");
    if (!options.xoauth2.isEmpty())
        arguments << QStringLiteral("--xoauth2") << options.xoauth2;
    if (!options.introspect.isEmpty())
        arguments << QStringLiteral("--introspect") << options.introspect;
    // Each reply becomes its own --reply pair, in list order.
    for (const QString& reply : options.replies)
        arguments << QStringLiteral("--reply") << reply;
    if (options.port != 0)
        arguments << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:%1").arg(options.port);

    // The server's stderr goes straight to the test's stderr, leaving stdout free for the READY
    // line.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(kPython, arguments);
    // The start result is not checked here; a process that never starts shows up as readyPort
    // returning 0.
    m_server.waitForStarted();
    m_port = readyPort(m_server, "SMTP");
    return m_port != 0;
}

// Runs the decoding script to its end and parses its stdout as one JSON object. It then adds
// "raw", the file's bytes as Latin-1, one character per byte. Output that is not valid JSON leaves
// only "raw", if the file could be read.
QJsonObject decodeMessage(const QString& path) {
    QProcess decoder;
    decoder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    decoder.start(kPython, {supportFile("decode_message.py"), path});
    decoder.waitForFinished();
    QJsonObject decoded = QJsonDocument::fromJson(decoder.readAllStandardOutput()).object();
    QFile raw(path);
    if (raw.open(QIODevice::ReadOnly))
        decoded.insert(QStringLiteral("raw"), QString::fromLatin1(raw.readAll()));
    return decoded;
}

// Counts .eml files without decoding them, so it is cheaper than messages().size().
int LoopbackSmtp::received() const {
    return int(QDir(m_dir.path()).entryList({QStringLiteral("*.eml")}, QDir::Files).size());
}

// Reads 1.json, 2.json and so on, stopping at the first missing envelope, so numbering must run
// unbroken from 1. Each decoded message gets mail_from and rcpt_tos copied from its envelope.
QList<QJsonObject> LoopbackSmtp::messages() const {
    QList<QJsonObject> result;
    for (int n = 1;; ++n) {
        const QString base = m_dir.filePath(QString::number(n));
        QFile envelope(base + QStringLiteral(".json"));
        if (!envelope.open(QIODevice::ReadOnly))
            return result;
        QJsonObject message = decodeMessage(base + QStringLiteral(".eml"));
        const QJsonObject env = QJsonDocument::fromJson(envelope.readAll()).object();
        message.insert(QStringLiteral("mail_from"), env.value(QStringLiteral("mail_from")));
        message.insert(QStringLiteral("rcpt_tos"), env.value(QStringLiteral("rcpt_tos")));
        result.append(message);
    }
}

// Each non-empty log line is one connection's JSON array of command strings; a missing log gives
// an empty list.
QList<QStringList> LoopbackSmtp::connections() const {
    QList<QStringList> result;
    QFile log(m_dir.filePath(QStringLiteral("connections.jsonl")));
    if (!log.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList commands;
        for (const QJsonValue& command : QJsonDocument::fromJson(line).array())
            commands.append(command.toString());
        result.append(commands);
    }
    return result;
}

LoopbackOAuth::LoopbackOAuth() = default;

LoopbackOAuth::~LoopbackOAuth() {
    stop();
}

// The child gets the current environment plus ACCESS_TOKEN_TTL, the lifetime in seconds of the
// access tokens it issues.
bool LoopbackOAuth::start(int accessTokenSeconds) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ACCESS_TOKEN_TTL"), QString::number(accessTokenSeconds));
    m_server.setProcessEnvironment(environment);
    // Its warnings about development settings are for production servers, not this one.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    m_server.start(QStringLiteral("node"), {supportFile("oauth/provider.mjs")});
    if (!m_server.waitForStarted()) {
        qWarning("node did not start: %s", qPrintable(m_server.errorString()));
        return false;
    }
    m_port = readyPort(m_server, "OAuth 2.0");
    return m_port != 0;
}

void LoopbackOAuth::stop() {
    stopServer(m_server);
}

// path is appended straight after the port, so it must begin with "/".
QString LoopbackOAuth::url(const char* path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QLatin1String(path));
}

QString LoopbackOAuth::configKeys() const {
    return QStringLiteral("oauth_provider=custom\noauth_client_id=sekora\n"
                          "oauth_authorize_url=%1\noauth_token_url=%2\n"
                          "oauth_scope=openid email offline_access\noauth_revocation_url=%3\n")
        .arg(url("/auth"), url("/token"), url("/token/revocation"));
}

// The '#' in this string makes LoopbackGraph::start pass it as --introspect instead of --token.
QString LoopbackOAuth::introspection() const {
    return url("/token/introspection") + QStringLiteral("#smtp-server:introspection-secret");
}

// Flushing first sends anything already buffered to the real stderr, and dup keeps the original
// descriptor for the destructor. dup2 does not copy O_CLOEXEC, so descriptor 2 still passes to
// child processes and their stderr lands in the file too. The opened descriptor is closed because
// descriptor 2 now holds the file.
StderrCapture::StderrCapture() {
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    const int file = ::open(QFile::encodeName(m_dir.filePath(QStringLiteral("stderr"))).constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
}

// Flushing before restoring keeps buffered text in the file rather than letting it reach the
// terminal.
StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
}

// Flushes first so text still in the stdio buffer is read too; this works while the capture is
// still active.
QByteArray StderrCapture::text() const {
    std::fflush(stderr);
    QFile file(m_dir.filePath(QStringLiteral("stderr")));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

LoopbackGraph::LoopbackGraph() = default;

LoopbackGraph::~LoopbackGraph() {
    stopServer(m_server);
}

QString LoopbackGraph::certFile() const {
    return m_dir.filePath(QStringLiteral("cert.pem"));
}

QString LoopbackGraph::url() const {
    return QStringLiteral("https://127.0.0.1:%1/v1.0").arg(m_port);
}

// Graph is served over HTTPS only, so a certificate is always made. --faults names the file that
// setFaults writes, and passing it here needs no file to exist yet.
bool LoopbackGraph::start(const QString& tokens, const QStringList& shared) {
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    if (!makeCertificate(certFile(), key))
        return false;
    QStringList arguments{supportFile("graph_server.py"),
                          QStringLiteral("--outdir"),
                          m_dir.path(),
                          QStringLiteral("--cert"),
                          certFile(),
                          QStringLiteral("--key"),
                          key,
                          QStringLiteral("--faults"),
                          m_dir.filePath(QStringLiteral("faults.json"))};
    // A string with '#', such as LoopbackOAuth::introspection(), selects introspection; any other
    // string is passed with --token.
    arguments << (tokens.contains(u'#') ? QStringLiteral("--introspect")
                                        : QStringLiteral("--token"))
              << tokens;
    for (const QString& mailbox : shared)
        arguments << QStringLiteral("--shared") << mailbox;
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(kPython, arguments);
    m_server.waitForStarted();
    m_port = readyPort(m_server, "Graph");
    return m_port != 0;
}

void LoopbackGraph::setFaults(const QJsonArray& faults) {
    QFile file(m_dir.filePath(QStringLiteral("faults.json")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the Graph stand-in's faults");
    file.write(QJsonDocument(faults).toJson());
}

// Stops at the first missing number; Graph messages have no envelope file.
QList<QJsonObject> LoopbackGraph::messages() const {
    QList<QJsonObject> result;
    for (int n = 1; QFile::exists(m_dir.filePath(QStringLiteral("%1.eml").arg(n))); ++n)
        result.append(decodeMessage(m_dir.filePath(QStringLiteral("%1.eml").arg(n))));
    return result;
}

QList<QJsonObject> LoopbackGraph::requests() const {
    QList<QJsonObject> result;
    QFile log(m_dir.filePath(QStringLiteral("requests.jsonl")));
    if (!log.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (!line.isEmpty())
            result.append(QJsonDocument::fromJson(line).object());
    }
    return result;
}

LoopbackProxy::LoopbackProxy() = default;

LoopbackProxy::~LoopbackProxy() {
    stopServer(m_server);
}

// Listens on a port the system picks, keeps its number, and closes the socket so that tinyproxy
// can bind that port.
bool LoopbackProxy::start(const QString& login, bool httpsPortsOnly) {
    // tinyproxy takes a port, not 0: one the system just handed out and took back.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return false;
    m_port = probe.serverPort();
    probe.close();
    QString conf = QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                  "Allow 127.0.0.1\nLogLevel Connect\nLogFile \"%2\"\n")
                       .arg(m_port)
                       .arg(m_dir.filePath(QStringLiteral("proxy.log")));
    // login is "user:password" split at the first ':'. section(u':', 1) keeps the rest whole, so
    // "u:p:q" gives user u and password "p:q".
    if (!login.isEmpty())
        conf += QStringLiteral("BasicAuth %1 %2\n")
                    .arg(login.section(u':', 0, 0), login.section(u':', 1));
    // As most offices' proxies: tunnels to the HTTPS port only, so a tunnel elsewhere is refused.
    if (httpsPortsOnly)
        conf += QStringLiteral("ConnectPort 443\n");
    // Kept so url() can build the same credentials into the proxy URL.
    m_login = login;
    const QString path = m_dir.filePath(QStringLiteral("tinyproxy.conf"));
    QFile file(path);
    // A short write counts as failure, just like an open that fails.
    if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) != conf.toUtf8().size())
        return false;
    file.close();
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), path});
    if (!m_server.waitForStarted())
        return false;
    // -d keeps tinyproxy in the foreground, so m_server tracks it. Readiness is polled by
    // connecting: 100 tries of at most 100 ms plus 50 ms each, about 15 seconds in all.
    for (int tries = 0; tries < 100; ++tries) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        if (socket.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    qWarning("tinyproxy did not come up");
    return false;
}

QString LoopbackProxy::url() const {
    const QString login = m_login.isEmpty() ? QString() : m_login + u'@';
    return QStringLiteral("http://") + login + QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QStringList LoopbackProxy::requests() const {
    QStringList found;
    QFile log(m_dir.filePath(QStringLiteral("proxy.log")));
    if (!log.open(QIODevice::ReadOnly))
        return found;
    // Captures the method and target after each "Request (file descriptor N):" log entry, in log
    // order; a missing log gives an empty list.
    static const QRegularExpression request(
        QStringLiteral("Request \\(file descriptor \\d+\\): (\\w+ \\S+)"));
    for (auto it = request.globalMatch(QString::fromUtf8(log.readAll())); it.hasNext();)
        found += it.next().captured(1);
    return found;
}
