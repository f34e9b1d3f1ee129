#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A sekora.conf in a temporary XDG_CONFIG_HOME, and a machine-wide one in a temporary
// XDG_CONFIG_DIRS (none until written), in force while the object lives: no test reads the
// machine's own /etc/xdg.
class TestConfig {
  public:
    TestConfig();
    ~TestConfig();
    // Writes the user's file; `ini` is its whole text.
    void write(const QString& ini);
    // Writes the machine-wide file.
    void writeMachine(const QString& ini);
    QString path() const;
    QString machinePath() const;
    QString dir() const { return m_dir.path(); }

  private:
    QTemporaryDir m_dir;
    QTemporaryDir m_machine;
    QByteArray m_previous;
    QByteArray m_previousDirs;
};

// The loopback SMTP server of smtp_server.py, started for one test and stopped with the object.
class LoopbackSmtp {
  public:
    struct Options {
        QString tls = QStringLiteral("none"); // none | starttls | smtps
        QString auth; // USER:PASSWORD, or @FILE holding it (read at each AUTH); empty for none
        bool greeting421 = false;
        bool silent = false; // never greets
        bool stall = false;
        bool drop = false;
        double delay = 0;        // seconds before the reply to the message's final dot
        int size = 0;            // SIZE limit advertised; 0 for the server's default
        bool strictHelo = false; // a HELO/EHLO name must have a dot or be an address literal
        QStringList replies;     // VERB=REPLY: MAIL, RCPT or DATA answered so
        QString xoauth2;         // USER:TOKEN: AUTH by XOAUTH2 only, with this one token
        QString introspect;      // URL#ID:SECRET: AUTH by XOAUTH2, tokens the server says active
        int port = 0;            // 0: a free one; else this one (a server started again)
    };

    LoopbackSmtp();
    ~LoopbackSmtp();
    // False (with a warning) when the server did not come up. Started again after stop(), it
    // keeps the messages it took.
    bool start(const Options& options);
    int port() const { return m_port; }
    // Stops the server: its port then turns every connection away, as a server that went down.
    void stop();
    // The self-signed certificate the TLS modes present, for ca_file.
    QString certFile() const;
    // Every accepted message, decoded by Python's email package, with the envelope added
    // ("mail_from", "rcpt_tos") and the raw bytes as "raw".
    QList<QJsonObject> messages() const;
    // How many messages it took, without decoding them.
    int received() const;
    // The commands of every connection that has ended, one list each, oldest first: verbs, and
    // HELO/EHLO with their name.
    QList<QStringList> connections() const;

  private:
    QTemporaryDir m_dir;
    QProcess m_server;
    int m_port = 0;
};

// The OAuth 2.0 authorization server of oauth/provider.mjs (npm oidc-provider) on 127.0.0.1, for
// one test: the public client "sekora" (PKCE, any loopback redirect, refresh tokens) and the
// test SMTP server's introspection client.
class LoopbackOAuth {
  public:
    LoopbackOAuth();
    ~LoopbackOAuth();
    // False (with a warning) when the server did not come up. `accessTokenSeconds` is the access
    // tokens' lifetime.
    bool start(int accessTokenSeconds = 3600);
    // Stops the server, as a provider that cannot be reached.
    void stop();
    int port() const { return m_port; }
    QString url(const char* path) const;
    // The [mail] keys of a custom provider pointing here.
    QString configKeys() const;
    // What the test SMTP server's --introspect takes.
    QString introspection() const;

  private:
    QProcess m_server;
    int m_port = 0;
};

// The Microsoft Graph stand-in of graph_server.py on 127.0.0.1 over HTTPS, for one test.
class LoopbackGraph {
  public:
    LoopbackGraph();
    ~LoopbackGraph();
    // False (with a warning) when the server did not come up. `tokens`: the OAuth 2.0 server's
    // introspection (LoopbackOAuth::introspection()), whose active tokens it takes, or one fixed
    // TOKEN=ACCOUNT. `shared`: mailboxes every account may send as.
    bool start(const QString& tokens, const QStringList& shared = {});
    // The base the graph transport's url takes: https://127.0.0.1:PORT/v1.0.
    QString url() const;
    // The self-signed certificate it presents, for ca_file.
    QString certFile() const;
    // Answers to come instead of the real ones, each taken by the first request whose path
    // holds its "path": {"path", "status", "code", "message", "retry_after"}.
    void setFaults(const QJsonArray& faults);
    // Every message it took, decoded as LoopbackSmtp::messages() does (no envelope).
    QList<QJsonObject> messages() const;
    // Every request: "method", "path", "status", "client_request_id", "bearer".
    QList<QJsonObject> requests() const;

  private:
    QTemporaryDir m_dir;
    QProcess m_server;
    int m_port = 0;
};

// A real HTTP proxy, tinyproxy from Debian, on 127.0.0.1 for one test.
class LoopbackProxy {
  public:
    LoopbackProxy();
    ~LoopbackProxy();
    // `login` (USER:PASSWORD) makes it ask for one; `httpsPortsOnly` has it refuse a tunnel to
    // any port but 443, as an office's proxy that allows only HTTPS does.
    bool start(const QString& login = {}, bool httpsPortsOnly = false);
    // http://[USER:PASSWORD@]127.0.0.1:PORT
    QString url() const;
    // Every request it was asked to carry, in order: "CONNECT host:port" for a tunnel,
    // "POST http://…" for plain HTTP.
    QStringList requests() const;

  private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_login;
    int m_port = 0;
};

// Everything the process writes to standard error while the object lives goes to a file instead,
// so a test can read the lines the program reports.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // What was written so far.
    QByteArray text() const;

  private:
    QTemporaryDir m_dir;
    int m_saved;
};

// Decodes one message file with Python's email package.
QJsonObject decodeMessage(const QString& path);
