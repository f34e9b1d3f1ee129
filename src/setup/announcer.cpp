/*
 * Makes Qt report any widget carrying the sekoraNotice property as an accessibility notification,
 * then announces each sentence by replacing the window's last notice with a fresh one-pixel child.
 * Only the first Announcer constructed installs the factory.
 */
#include "setup/announcer.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace {

constexpr char kNoticeProperty[] = "sekoraNotice";

QAccessibleInterface* notice(const QString&, QObject* object) {
    // Returning null for unmarked objects leaves them to Qt's other factories.
    if (!object->isWidgetType() || !object->property(kNoticeProperty).toBool())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
}

} // namespace

Announcer::Announcer(QWidget* window) : QObject(window), m_window(window) {
    // The static's comma-expression initializer runs installFactory once per process, however many
    // Announcers exist.
    static const bool installed = (QAccessible::installFactory(notice), true);
    Q_UNUSED(installed);
}

void Announcer::announce(const QString& sentence) {
    // A notice shown again would be one Orca already spoke; a new one is spoken anew.
    delete m_notice;
    auto* widget = new QWidget;
    // The marker is set before parenting and showing, so the factory already sees it when Qt first
    // builds the interface.
    widget->setProperty(kNoticeProperty, true);
    widget->setParent(m_window);
    widget->setObjectName(QStringLiteral("Announcement"));
    widget->setAccessibleName(sentence);
    widget->setGeometry(0, 0, 1, 1);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    widget->setFocusPolicy(Qt::NoFocus);
    widget->show();
    m_notice = widget;
}
