#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

// Answers the modal boxes a test provokes: each one that opens is recorded and closed with OK,
// so no test is ever left blocking on a box.
class BoxCatcher : public QObject {
  public:
    struct Box {
        QString title;
        QString text;
        QString advice; // the second line
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        bool modal;
        QWidget* parent;
    };

    BoxCatcher() {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            boxes.append({box->windowTitle(), box->text(), box->informativeText(), box->icon(),
                          box->standardButtons(), box->isModal(), box->parentWidget()});
            box->button(QMessageBox::Ok)->click();
        });
        m_poll.start(10);
    }

    QList<Box> boxes;

  private:
    QTimer m_poll;
};
