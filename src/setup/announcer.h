#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Says a sentence to a screen reader once, wherever the focus is: the outcome of a look-up or a
// connection test, or the problems that stopped OK. Qt 6.4 has no announcement event, and Orca
// speaks a notification the moment it appears, so each sentence is a new notification that
// nobody sees: a widget of one pixel, named with the sentence, shown once.
class Announcer : public QObject {
    Q_OBJECT
  public:
    // Installs what makes the notices notifications to screen readers; it must be in place
    // before the first is made, since a screen reader running from log-in has Qt keep each
    // interface as it is created.
    explicit Announcer(QWidget* window);
    void announce(const QString& sentence);

  private:
    QWidget* m_window;
    QPointer<QWidget> m_notice; // the last sentence's, until the next replaces it
};
