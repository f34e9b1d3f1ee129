#include "mail/config.h"
#include "window/frm_sekora.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("sekora"));

    // The window speaks Japanese, so Qt's own dialogs and menus should too.
    QTranslator qtJapanese;
    if (qtJapanese.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtJapanese);

    frmSekora window(presetRecipients());
    window.Form_Load();
    return app.exec();
}
