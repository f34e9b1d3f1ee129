#include "window/application.h"

#include "mail/report/report.h"
#include "mail/roads/transport.h"
#include "platform/diagnostics.h"
#include "platform/hardening.h"

#include <QFontDatabase>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdlib>

namespace {

// The messages Qt gives while it connects to the display, held back until it is known whether
// the connection worked.
struct HeldMessage {
    QtMsgType type;
    // Qt's context strings are literals that live as long as the program.
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};
QtMessageHandler g_previous = nullptr;
QList<HeldMessage>* g_held = nullptr;

void holdPlatformMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        g_held->append(
            {type, context.file, context.line, context.function, context.category, text});
        return;
    }
    // Qt found no platform it could start: there is no display (or none it may use).
    writeDiagnostic(u"sekora: no display found to open the window on (%1)"_qs.arg(displaySought()));
    std::_Exit(1);
}

} // namespace

std::unique_ptr<QApplication> startApplication(int& argc, char** argv) {
    hardenProcess();
    QList<HeldMessage> held;
    g_held = &held;
    g_previous = qInstallMessageHandler(holdPlatformMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(g_previous);
    g_held = nullptr;
    for (const HeldMessage& message : std::as_const(held))
        g_previous(
            message.type,
            QMessageLogContext(message.file, message.line, message.function, message.category),
            message.text);

    escapeQtMessages();
    app->setApplicationName(QStringLiteral("sekora"));
    // Windows' own Japanese UI fonts, newest first, where the system has them; elsewhere the
    // desktop's font.
    for (const char* family : {"Yu Gothic UI", "Meiryo UI", "MS UI Gothic"}) {
        if (QFontDatabase::hasFamily(QLatin1String(family))) {
            QFont font = QApplication::font();
            font.setFamily(QLatin1String(family));
            QApplication::setFont(font);
            break;
        }
    }
    auto* qtJapanese = new QTranslator(app.get());
    if (qtJapanese->load(QStringLiteral("qtbase_ja"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app->installTranslator(qtJapanese);
    return app;
}
