#include "platform/secret_store.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("sekora");

// Long enough for a store that starts on demand, short enough that nobody waits for one that
// never answers.
constexpr int kAnswerMs = 5000;

// A job for `key`, which deletes itself once the store has answered, however late.
template <typename Job> Job* makeJob(const QString& key) {
    auto* job = new Job(kService);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Runs a job while the event loop keeps running, at most kAnswerMs; `answered` is called only
// when the store answered in time. The job is left to finish on its own otherwise: destroying
// it while the store still works on it would leave the store's callback a dangling job.
template <typename Job> void finish(Job* job, const std::function<void(Job&)>& answered) {
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job*) {
        done = true;
        answered(*job);
        loop.quit();
    });
    QTimer::singleShot(kAnswerMs, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    if (!done)
        QObject::disconnect(job, &QKeychain::Job::finished, &loop, nullptr);
}

QString noAnswer() {
    return QStringLiteral("the keyring did not answer within %1 s").arg(kAnswerMs / 1000);
}

} // namespace

namespace SecretStore {

Status read(const QString& key, QString& secret, QString& problem) {
    Status status = Status::Unavailable;
    problem = noAnswer();
    finish<QKeychain::ReadPasswordJob>(makeJob<QKeychain::ReadPasswordJob>(key),
                                       [&](QKeychain::ReadPasswordJob& job) {
                                           switch (job.error()) {
                                           case QKeychain::NoError:
                                               secret = job.textData();
                                               status = Status::Found;
                                               break;
                                           case QKeychain::EntryNotFound:
                                               status = Status::NotFound;
                                               break;
                                           default:
                                               problem = job.errorString();
                                               break;
                                           }
                                       });
    return status;
}

bool write(const QString& key, const QString& secret, QString& problem) {
    auto* job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(secret);
    bool kept = false;
    problem = noAnswer();
    finish<QKeychain::WritePasswordJob>(job, [&](QKeychain::WritePasswordJob& done) {
        kept = done.error() == QKeychain::NoError;
        problem = done.errorString();
    });
    return kept;
}

void writeInBackground(const QString& key, const QString& secret,
                       std::function<void(const QString&)> done) {
    auto* job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(secret);
    QObject::connect(
        job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job* answered) {
            done(answered->error() == QKeychain::NoError ? QString() : answered->errorString());
        });
    job->start();
}

Status forget(const QString& key, QString& problem) {
    Status status = Status::Unavailable;
    problem = noAnswer();
    finish<QKeychain::DeletePasswordJob>(makeJob<QKeychain::DeletePasswordJob>(key),
                                         [&](QKeychain::DeletePasswordJob& job) {
                                             problem = job.errorString();
                                             if (job.error() == QKeychain::NoError)
                                                 status = Status::Found;
                                             else if (job.error() == QKeychain::EntryNotFound)
                                                 status = Status::NotFound;
                                         });
    return status;
}

} // namespace SecretStore
