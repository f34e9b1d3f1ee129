#include "mail/password_store.h"

#include "mail/config.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <optional>
#include <qt6keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("sekora");

// Long enough for a keyring that starts on demand, short enough that nobody waits for one that
// never answers.
constexpr int kAnswerMs = 5000;

// Starts `job`, which deletes itself once the keyring has answered, however late.
template <typename Job> Job* startJob(const QString& key) {
    auto* job = new Job(kService);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

template <typename Job>
Job* startJob(const QString& server, const QString& user, PasswordStore::Kind kind) {
    return startJob<Job>(PasswordStore::entryKey(server, user, kind));
}

// The key earlier versions kept a password under, with the server's scheme and port as well.
QString formerKey(const QString& server, const QString& user) {
    const QUrl url(server);
    return QString::fromLatin1(QUrl::toPercentEncoding(user, "@+")) + u' ' + url.scheme() +
           u"://"_qs + url.host() + u':' + QString::number(smtpPort(url));
}

// Runs a job while the event loop keeps running, at most kAnswerMs; `answered` is called only
// when the keyring answered in time. The job is left to finish on its own otherwise: destroying
// it while the keyring still works on it would leave the keyring's callback a dangling job.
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

const QString kChangePath = QStringLiteral("/org/sekora/Login");
const QString kChangeInterface = QStringLiteral("org.sekora.Login");
const QString kChangeSignal = QStringLiteral("Changed");

// Tells every other Sekora process that a login changed; the keyring itself says nothing.
void announceChange() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.send(QDBusMessage::createSignal(kChangePath, kChangeInterface, kChangeSignal));
    // The bus answers in order: once it has answered this, it has the signal, even when this
    // process (the set-up, just accepted) ends right after.
    bus.call(QDBusMessage::createMethodCall(
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
             QDBus::Block, 1000);
}

// Hears the announcements of the other processes; its own are not news.
class ChangeListener : public QObject {
    Q_OBJECT
  public:
    ChangeListener(QObject* receiver, std::function<void()> changed)
        : QObject(receiver), m_changed(std::move(changed)) {
        QDBusConnection::sessionBus().connect(QString(), kChangePath, kChangeInterface,
                                              kChangeSignal, this, SLOT(heard(QDBusMessage)));
    }

  private slots:
    void heard(const QDBusMessage& message) {
        if (message.service() != QDBusConnection::sessionBus().baseService())
            m_changed();
    }

  private:
    std::function<void()> m_changed;
};

QString noAnswer() {
    return QStringLiteral("the keyring did not answer within %1 s").arg(kAnswerMs / 1000);
}

} // namespace

namespace PasswordStore {

QString entryKey(const QString& server, const QString& user, Kind kind) {
    // Put together piece by piece: a login is not a format string, whatever % it holds.
    const QString login = QString::fromLatin1(QUrl::toPercentEncoding(user, "@+"));
    if (kind == Kind::RefreshToken)
        return u"oauth2 "_qs + login + u' ' + server;
    return login + u' ' + QUrl(server).host();
}

namespace {

Status readKey(const QString& key, QString& password, QString& problem) {
    Status status = Status::Unavailable;
    problem = noAnswer();
    finish<QKeychain::ReadPasswordJob>(startJob<QKeychain::ReadPasswordJob>(key),
                                       [&](QKeychain::ReadPasswordJob& job) {
                                           switch (job.error()) {
                                           case QKeychain::NoError:
                                               password = job.textData();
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

} // namespace

Status read(const QString& server, const QString& user, QString& password, QString& problem,
            Kind kind) {
    const Status status = readKey(entryKey(server, user, kind), password, problem);
    if (status != Status::NotFound || kind != Kind::Password)
        return status;
    // Kept by an earlier version: moved under today's key, so that it outlives a port change.
    const QString former = formerKey(server, user);
    if (readKey(former, password, problem) != Status::Found)
        return status;
    if (write(server, user, password, problem, kind))
        finish<QKeychain::DeletePasswordJob>(startJob<QKeychain::DeletePasswordJob>(former),
                                             [](QKeychain::DeletePasswordJob&) {});
    return Status::Found;
}

bool write(const QString& server, const QString& user, const QString& password, QString& problem,
           Kind kind) {
    auto* job = startJob<QKeychain::WritePasswordJob>(server, user, kind);
    job->setTextData(password);
    bool kept = false;
    problem = noAnswer();
    finish<QKeychain::WritePasswordJob>(job, [&](QKeychain::WritePasswordJob& done) {
        kept = done.error() == QKeychain::NoError;
        problem = done.errorString();
    });
    if (kept)
        announceChange();
    return kept;
}

void writeInBackground(const QString& server, const QString& user, const QString& password,
                       std::function<void(const QString&)> failed, Kind kind) {
    auto* job = startJob<QKeychain::WritePasswordJob>(server, user, kind);
    job->setTextData(password);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [failed = std::move(failed)](QKeychain::Job* done) {
                         if (done->error() == QKeychain::NoError)
                             announceChange();
                         else if (failed)
                             failed(done->errorString());
                     });
    job->start();
}

bool forget(const QString& server, const QString& user, QString& problem, Kind kind) {
    std::optional<QKeychain::Error> error;
    problem = noAnswer();
    finish<QKeychain::DeletePasswordJob>(startJob<QKeychain::DeletePasswordJob>(server, user, kind),
                                         [&](QKeychain::DeletePasswordJob& job) {
                                             error = job.error();
                                             problem = job.errorString();
                                         });
    if (error == QKeychain::NoError)
        announceChange();
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

bool forget(const QString& server, const QString& user, Kind kind) {
    QString ignored;
    return forget(server, user, ignored, kind);
}

void watchChanges(QObject* receiver, std::function<void()> changed) {
    new ChangeListener(receiver, std::move(changed));
}

} // namespace PasswordStore

#include "password_store.moc"
