#include "mail/password_store.h"

#include "mail/config.h"

#include <QEventLoop>
#include <QUrl>
#include <qt6keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("sekora");

// One entry for a server however its URL is written: smtp://host and smtp://host:25 are one.
QString entryKey(const QString& server, const QString& user) {
    const QUrl url(server);
    return QStringLiteral("%1 %2://%3:%4").arg(user, url.scheme(), url.host()).arg(smtpPort(url));
}

// Runs a job to its end, the event loop running meanwhile, as the keyring answers over D-Bus.
void runJob(QKeychain::Job& job, const QString& server, const QString& user) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(entryKey(server, user));
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

} // namespace

namespace PasswordStore {

Status read(const QString& server, const QString& user, QString& password, QString& problem) {
    QKeychain::ReadPasswordJob job(kService);
    runJob(job, server, user);
    switch (job.error()) {
    case QKeychain::NoError:
        password = job.textData();
        return Status::Found;
    case QKeychain::EntryNotFound:
        return Status::NotFound;
    default:
        problem = job.errorString();
        return Status::Unavailable;
    }
}

bool write(const QString& server, const QString& user, const QString& password, QString& problem) {
    QKeychain::WritePasswordJob job(kService);
    job.setTextData(password);
    runJob(job, server, user);
    problem = job.errorString();
    return job.error() == QKeychain::NoError;
}

void forget(const QString& server, const QString& user) {
    QKeychain::DeletePasswordJob job(kService);
    runJob(job, server, user);
}

} // namespace PasswordStore
