// The time from leaving the address field of the set-up to the server filled in, for each
// address given, against the least a look-up can cost: one DNS query for the domain's SRV record
// in the same process. Runs in the world of test domains (tests/support/test_domains.py).
//
// Usage: bench_discover RUNS ADDRESS...
// Prints one line per address: "ADDRESS cold_ms median_ms reference_median_ms".
#include "setup/setup_dialog.h"

#include <QApplication>
#include <QDir>
#include <QDnsLookup>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds from editingFinished to the look-up's answer shown in the dialog.
double fillTime(const QString& address) {
    QTemporaryDir home, machine;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", machine.path().toLocal8Bit());
    // The administrator's file for admin.test, as an office would place it.
    QDir(machine.path()).mkpath(QStringLiteral("sekora/isp"));
    QFile isp(machine.path() + u"/sekora/isp/admin.test.xml"_qs);
    isp.open(QIODevice::WriteOnly);
    isp.write("<clientConfig version=\"1.1\"><emailProvider id=\"admin.test\">"
              "<outgoingServer type=\"smtp\"><hostname>smtp.admin.test</hostname><port>465</port>"
              "<socketType>SSL</socketType></outgoingServer></emailProvider></clientConfig>");
    isp.close();
    SetupDialog dialog;
    dialog.show();
    auto* from = dialog.findChild<QLineEdit*>(QStringLiteral("From"));
    auto* host = dialog.findChild<QLineEdit*>(QStringLiteral("Host"));
    auto* state = dialog.findChild<QLabel*>(QStringLiteral("DiscoveryState"));
    from->setText(address);
    QElapsedTimer clock;
    clock.start();
    emit from->editingFinished();
    while (host->text().isEmpty() && !state->text().contains(QStringLiteral("見つかりません")))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return double(clock.nsecsElapsed()) / 1e6;
}

double referenceTime(const QString& address) {
    QDnsLookup lookup(QDnsLookup::SRV, u"_submissions._tcp."_qs + address.section(u'@', 1));
    QSignalSpy done(&lookup, &QDnsLookup::finished);
    QElapsedTimer clock;
    clock.start();
    lookup.lookup();
    done.wait(5000);
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int runs = std::max(1, QString::fromLocal8Bit(argv[1]).toInt());
    for (int i = 2; i < argc; ++i) {
        const QString address = QString::fromLocal8Bit(argv[i]);
        std::vector<double> ours, reference;
        for (int run = 0; run < runs; ++run) {
            ours.push_back(fillTime(address));
            reference.push_back(referenceTime(address));
        }
        std::printf("%s %.1f %.1f %.2f\n", qPrintable(address), ours.front(), median(ours),
                    median(reference));
        std::fflush(stdout);
    }
    return 0;
}
