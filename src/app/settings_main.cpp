#include "setup/setup_dialog.h"
#include "window/application.h"

// sekora-settings: the mail account set-up on its own, for changing it after the first start.
// Exits with 0 when the settings were saved, 1 when the dialog was cancelled.
int main(int argc, char* argv[]) {
    const std::unique_ptr<QApplication> app = startApplication(argc, argv);
    SetupDialog dialog;
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
