// Sekora's start-up, as main() does it, ending once the window is ready for input.
#include "mail/config/config.h"
#include "probe_ready.h"
#include "window/application.h"
#include "window/frm_sekora.h"

#include <QComboBox>

int main(int argc, char* argv[]) {
    const std::unique_ptr<QApplication> app = startApplication(argc, argv);
    frmSekora window(presetRecipients());
    ReadyProbe probe(window, *window.findChild<QComboBox*>(QStringLiteral("Combo1")));
    QMetaObject::invokeMethod(&window, &frmSekora::Form_Load, Qt::QueuedConnection);
    return app->exec();
}
