#include "mail/config/config.h"
#include "window/application.h"
#include "window/frm_sekora.h"

int main(int argc, char* argv[]) {
    const std::unique_ptr<QApplication> app = startApplication(argc, argv);
    frmSekora window(presetRecipients());
    // Loaded from the running event loop: a close asked for during the sign-on, or the end of
    // the last window, then reaches the loop that ends the program.
    QMetaObject::invokeMethod(&window, &frmSekora::Form_Load, Qt::QueuedConnection);
    return app->exec();
}
