#include "mail/config.h"
#include "window/application.h"
#include "window/frm_sekora.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    prepareApplication(app);
    frmSekora window(presetRecipients());
    window.Form_Load();
    return app.exec();
}
