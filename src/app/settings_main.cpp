#include "discover/discovery.h"
#include "setup/setup_dialog.h"
#include "window/application.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

void print(const QString& text) {
    std::fputs(qUtf8Printable(text + u'\n'), stdout);
}

// What the set-up would find for `address`, printed as an administrator checks it: every step
// taken, then the keys the set-up would write. Writes no file. Exits with 0 when a server was
// found, 1 when none was, 2 when the address has no domain to look up.
int printDiscovery(int argc, char* argv[], const QString& address) {
    QCoreApplication app(argc, argv);
    Discovery discovery;
    int status = 2;
    QObject::connect(&discovery, &Discovery::finished, &app,
                     [&](Discovery::Outcome outcome, const FoundServer& found) {
                         for (const DiscoveryStep& step : discovery.steps())
                             print(u"# %1: %2"_qs.arg(step.asked, step.outcome));
                         status = outcome == Discovery::Outcome::Found ? 0 : 1;
                         if (status != 0) {
                             print(u"# nothing found for %1"_qs.arg(address));
                             return app.quit();
                         }
                         print(u"# found by %1: %2"_qs.arg(sourceName(found), found.where));
                         if (!found.warning.isEmpty())
                             print(u"# ! "_qs + found.warning);
                         print(u"[mail]\ntransport=smtp"_qs);
                         print(u"url=%1://%2:%3"_qs.arg(found.implicitTls ? u"smtps" : u"smtp")
                                   .arg(found.host)
                                   .arg(found.port));
                         print(u"from="_qs + address);
                         const char* auth = found.auth == MailConfig::Auth::None     ? "none"
                                            : found.auth == MailConfig::Auth::OAuth2 ? "oauth2"
                                                                                     : "password";
                         print(u"auth="_qs + QLatin1String(auth));
                         if (found.auth != MailConfig::Auth::None)
                             print(u"user="_qs + found.user);
                         const char* provider =
                             found.provider == MailConfig::Provider::Microsoft ? "microsoft"
                             : found.provider == MailConfig::Provider::Google  ? "google"
                                                                               : "custom";
                         if (found.auth == MailConfig::Auth::OAuth2)
                             print(u"oauth_provider="_qs + QLatin1String(provider));
                         app.quit();
                     });
    if (!discovery.start(address)) {
        std::fprintf(stderr, "sekora-settings: '%s' is not an address with a domain to look up\n",
                     qUtf8Printable(address));
        return 2;
    }
    app.exec();
    return status;
}

} // namespace

// sekora-settings: the mail account set-up on its own, for changing it after the first start.
// Exits with 0 when the settings were saved, 1 when the dialog was cancelled. With
// --from-address ADDRESS --print it shows no window and prints what the set-up would find.
int main(int argc, char* argv[]) {
    QString address;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--from-address") == 0)
            address = QString::fromLocal8Bit(argv[i + 1]);
    }
    const bool printOnly = std::any_of(
        argv + 1, argv + argc, [](const char* arg) { return qstrcmp(arg, "--print") == 0; });
    if (printOnly != !address.isEmpty() || argc != (printOnly ? 4 : 1)) {
        std::fputs("usage: sekora-settings [--from-address ADDRESS --print]\n", stderr);
        return 2;
    }
    if (printOnly)
        return printDiscovery(argc, argv, address);
    const std::unique_ptr<QApplication> app = startApplication(argc, argv);
    SetupDialog dialog;
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
