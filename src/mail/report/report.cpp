#include "mail/report/report.h"

#include "platform/diagnostics.h"

namespace {

QtMessageHandler g_unescaped = nullptr;
bool g_silent = false;

void escapedMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    g_unescaped(type, context, escapedControls(text));
}

} // namespace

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

bool failuresSilenced() {
    return g_silent;
}

void silenceMailFailures() {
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
    if (!g_unescaped)
        g_unescaped = qInstallMessageHandler(escapedMessage);
}
