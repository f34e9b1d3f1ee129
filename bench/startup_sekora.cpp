// Sekora's start-up, as main() does it, ending once the window is ready for input.
#include "mail/config.h"
#include "probe_ready.h"
#include "window/frm_sekora.h"

#include <QComboBox>
#include <QLibraryInfo>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("sekora"));
    QTranslator qtJapanese;
    if (qtJapanese.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtJapanese);

    frmSekora window(presetRecipients());
    ReadyProbe probe(window, *window.findChild<QComboBox*>(QStringLiteral("Combo1")));
    window.Form_Load();
    return app.exec();
}
