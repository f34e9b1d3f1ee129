#include "window/application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

void prepareApplication(QApplication& app) {
    app.setApplicationName(QStringLiteral("sekora"));
    auto* qtJapanese = new QTranslator(&app);
    if (qtJapanese->load(QStringLiteral("qtbase_ja"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qtJapanese);
}
