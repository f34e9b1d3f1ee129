#include "discover/discovery.h"
#include "mail/config/config.h"
#include "mail/report/report.h"
#include "mail/roads/transport.h"
#include "platform/diagnostics.h"
#include "platform/hardening.h"
#include "setup/model/account.h"
#include "setup/setup_dialog.h"
#include "window/application.h"

#include <QCoreApplication>

namespace {

// What the set-up would find for `address`, printed as an administrator checks it: the files'
// settings (the machine-wide one's locked keys winning) or, where they name no server, every step
// of the look-up and then the keys the set-up would write. Writes no file. Exits with 0 when a
// server was found, 1 when none was, 2 when the address has no domain to look up. Everything that
// came from outside is printed with its control characters escaped, and a value holding one is
// never printed as a key.
int printDiscovery(int argc, char* argv[], const QString& address) {
    QCoreApplication app(argc, argv);
    escapeQtMessages();
    // The steps below say why each source failed; the mail layer's own lines would repeat them.
    silenceMailFailures();
    const ConfigFiles files(IniFile::Mode::Lenient);
    Account account = readAccount(files);
    account.from = address;
    QString text;
    const auto comment = [&text](const QString& line) {
        text += u"# "_qs + escapedControls(line) + u'\n';
    };
    for (const QString& problem : files.problems() + files.notices())
        comment(u"! "_qs + problem);
    if (!account.host.isEmpty()) {
        comment(u"the settings files already name a server; the set-up looks nothing up"_qs);
        writeOutput(text + accountText(account));
        return 0;
    }
    Discovery discovery;
    int status = 2;
    QObject::connect(&discovery, &Discovery::finished, &app,
                     [&](Discovery::Outcome outcome, const FoundServer& found) {
                         for (const DiscoveryStep& step : discovery.steps())
                             comment(step.asked + u": "_qs + step.outcome);
                         status = outcome == Discovery::Outcome::Found ? 0 : 1;
                         if (status != 0) {
                             comment(u"nothing found for "_qs + address);
                         } else {
                             comment(u"found by "_qs + sourceName(found) + u": "_qs + found.where);
                             if (!found.warning.isEmpty())
                                 comment(u"! "_qs + found.warning);
                             applyFound(account, found);
                             text += accountText(account);
                         }
                         app.quit();
                     });
    if (!discovery.start(address)) {
        writeDiagnostic(u"sekora-settings: '%1' is not an address with a domain to look up"_qs.arg(
            escapedControls(address)));
        return 2;
    }
    app.exec();
    writeOutput(text);
    return status;
}

} // namespace

// sekora-settings: the mail account set-up on its own, for changing it after the first start.
// Exits with 0 when the settings were saved, 1 when the dialog was cancelled. With
// --from-address ADDRESS --print it shows no window and prints what the set-up would find.
int main(int argc, char* argv[]) {
    hardenProcess();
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
        writeDiagnostic(u"usage: sekora-settings [--from-address ADDRESS --print]"_qs);
        return 2;
    }
    if (print)
        return printDiscovery(argc, argv, address);
    const std::unique_ptr<QApplication> app = startApplication(argc, argv);
    SetupDialog dialog;
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
