#include "discover/discovery.h"
#include "mail/transport.h"
#include "setup/account.h"
#include "setup/setup_dialog.h"
#include "window/application.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

// What the set-up would find for `address`, printed as an administrator checks it: every step
// taken, then the keys the set-up would write. Writes no file. Exits with 0 when a server was
// found, 1 when none was, 2 when the address has no domain to look up.
int printDiscovery(int argc, char* argv[], const QString& address) {
    QCoreApplication app(argc, argv);
    escapeQtMessages();
    Discovery discovery;
    int status = 2;
    QString text;
    QObject::connect(&discovery, &Discovery::finished, &app,
                     [&](Discovery::Outcome outcome, const FoundServer& found) {
                         for (const DiscoveryStep& step : discovery.steps())
                             text += u"# %1: %2\n"_qs.arg(step.asked, step.outcome);
                         status = outcome == Discovery::Outcome::Found ? 0 : 1;
                         if (status != 0) {
                             text += u"# nothing found for %1\n"_qs.arg(address);
                         } else {
                             text += u"# found by %1: %2\n"_qs.arg(sourceName(found), found.where);
                             if (!found.warning.isEmpty())
                                 text += u"# ! %1\n"_qs.arg(found.warning);
                             Account account;
                             account.from = address;
                             applyFound(account, found);
                             text += accountText(account);
                         }
                         app.quit();
                     });
    if (!discovery.start(address)) {
        std::fprintf(stderr, "sekora-settings: '%s' is not an address with a domain to look up\n",
                     qUtf8Printable(address));
        return 2;
    }
    app.exec();
    std::fputs(qUtf8Printable(text), stdout);
    return status;
}

} // namespace

// sekora-settings: the mail account set-up on its own, for changing it after the first start.
// Exits with 0 when the settings were saved, 1 when the dialog was cancelled. With
// --from-address ADDRESS --print it shows no window and prints what the set-up would find.
int main(int argc, char* argv[]) {
    QString address;
    bool print = false, named = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--print") == 0)
            print = true;
        if (qstrcmp(argv[i], "--from-address") == 0 && i + 1 < argc) {
            named = true;
            address = QString::fromLocal8Bit(argv[++i]);
        }
    }
    // Other arguments are Qt's own (-platform, -style, …), as for any Qt program.
    if (print != named) {
        std::fputs("usage: sekora-settings [--from-address ADDRESS --print]\n", stderr);
        return 2;
    }
    if (print)
        return printDiscovery(argc, argv, address);
    const std::unique_ptr<QApplication> app = startApplication(argc, argv);
    SetupDialog dialog;
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
