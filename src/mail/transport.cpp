/*
 * Holds helpers the transports share: running blocking work off the GUI thread, writing failure
 * lines with control and format characters escaped, deadlines from the configured timeout, and
 * makeTransport's choice of implementation. reportSignOnFailure keeps a sign-on's detail and holds
 * back the line for a refused login until reportRefusal is called.
 */
#include "mail/transport.h"

#include "mail/graph_transport.h"
#include "mail/local_transports.h"
#include "mail/mail_error.h"
#include "mail/smtp_transport.h"
#include "platform/diagnostics.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <thread>

namespace {

QtMessageHandler g_unescaped = nullptr;
bool g_silent = false;

void escapedMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    g_unescaped(type, context, escapedControls(text));
}

} // namespace

qint32 runOffThread(const std::function<qint32()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    // Off the application's thread, or with no application at all, nothing needs to keep painting,
    // so the work runs inline.
    if (!app || QThread::currentThread() != app->thread())
        return work();
    QEventLoop loop;
    qint32 result = MailError::Failure;
    std::thread worker([&] {
        result = work();
        // The quit is queued, so it runs on the loop's thread. If the work ends before exec
        // starts, the posted quit still ends the loop once the loop runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return result;
}

QString escapedControls(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        // Format characters (U+202E and the other bidirectional overrides among them) reorder
        // how a terminal or journal viewer shows the line.
        if (c.category() == QChar::Other_Control)
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c.category() == QChar::Other_Format)
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

void silenceMailFailures() {
    // There is no call that clears this; once it is set, every later reportMailFailure is dropped.
    g_silent = true;
}

void reportMailFailure(const QString& operation, const QString& detail) {
    if (g_silent)
        return;
    // Server replies and addresses come from outside: a CR, LF, terminal escape or direction
    // override in them must not start a line of its own, repaint the terminal or reorder the line.
    writeDiagnostic(u"sekora: "_qs + escapedControls(operation) + u": "_qs +
                    escapedControls(detail));
}

void escapeQtMessages() {
    // Installed only once; escapedMessage passes the escaped text on to the handler that was there
    // before.
    if (!g_unescaped)
        g_unescaped = qInstallMessageHandler(escapedMessage);
}

Deadline deadlineFor(const MailConfig& config) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(config.timeoutSeconds);
}

void Transport::reportSignOnFailure(const QString& operation, const QString& detail,
                                    SignOnFault fault) {
    m_signOnOperation = operation;
    m_signOnProblem = detail;
    m_signOnFault = fault;
    // A refused login is held back. reportRefusal writes it later, and only if the last fault was
    // LoginRefused.
    if (fault != SignOnFault::LoginRefused)
        reportMailFailure(operation, detail);
}

void Transport::reportRefusal() const {
    if (m_signOnFault == SignOnFault::LoginRefused)
        reportMailFailure(m_signOnOperation, m_signOnProblem);
}

std::unique_ptr<Transport> makeTransport(const MailConfig& config, const QString& secret) {
    switch (config.transport) {
    case MailConfig::Transport::Sendmail:
        return std::make_unique<SendmailTransport>(config);
    case MailConfig::Transport::Maildir:
        return std::make_unique<MaildirTransport>(config);
    case MailConfig::Transport::Graph:
        return std::make_unique<GraphTransport>(config, secret);
    case MailConfig::Transport::Smtp:
        // Smtp, and any value not listed above, builds an SmtpTransport.
        break;
    }
    return std::make_unique<SmtpTransport>(config, secret);
}
