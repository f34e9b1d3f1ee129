#include "window/application.h"

#include "mail/report/report.h"
#include "mail/roads/transport.h"
#include "platform/appearance.h"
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
    // The system's own Japanese UI font where it names one; asked only there, since looking a
    // family up reads the whole font database at start-up.
    for (const QString& family : preferredUiFonts()) {
        if (QFontDatabase::hasFamily(family)) {
            QFont font = QApplication::font();
            font.setFamily(family);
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
