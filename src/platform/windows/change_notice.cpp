#include "platform/change_notice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QSaveFile>

// Windows has no session bus: a stamp file in the user's local (not roaming) profile says which
// process changed a login last; every Sekora process of the user watches it.
namespace {

QString stampPath() {
    return QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA")) +
           u"/Sekora/login-changed"_qs;
}

QByteArray ownMark() {
    return QByteArray::number(QCoreApplication::applicationPid());
}

// Hears the announcements of the other processes; its own are not news.
class ChangeListener : public QObject {
  public:
    ChangeListener(QObject* receiver, std::function<void()> changed)
        : QObject(receiver), m_changed(std::move(changed)) {
        const QString path = stampPath();
        QDir().mkpath(QFileInfo(path).path());
        if (!QFile::exists(path)) {
            QFile stamp(path);
            stamp.open(QIODevice::WriteOnly);
        }
        m_watcher.addPath(path);
        connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this](const QString& file) {
            // Replaced, the file is watched anew.
            if (!m_watcher.files().contains(file))
                m_watcher.addPath(file);
            QFile stamp(file);
            if (stamp.open(QIODevice::ReadOnly) && stamp.readAll().trimmed() != ownMark())
                m_changed();
        });
    }

  private:
    QFileSystemWatcher m_watcher;
    std::function<void()> m_changed;
};

} // namespace

void announceLoginChange() {
    const QString path = stampPath();
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile stamp(path);
    if (stamp.open(QIODevice::WriteOnly)) {
        stamp.write(ownMark());
        stamp.commit();
    }
}

void watchLoginChanges(QObject* receiver, std::function<void()> changed) {
    new ChangeListener(receiver, std::move(changed));
}
