#include "platform/change_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace {

const QString kChangePath = QStringLiteral("/org/sekora/Login");
const QString kChangeInterface = QStringLiteral("org.sekora.Login");
const QString kChangeSignal = QStringLiteral("Changed");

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

} // namespace

void announceLoginChange() {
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

void watchLoginChanges(QObject* receiver, std::function<void()> changed) {
    new ChangeListener(receiver, std::move(changed));
}

#include "change_notice.moc"
