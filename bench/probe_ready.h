#pragma once

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

// Ends the process the moment `window` has been painted and `focus` holds the keyboard focus:
// the instant a user could start typing. Before it goes, it prints the peak resident set.
class ReadyProbe : public QObject {
  public:
    ReadyProbe(QWidget& window, QWidget& focus) : m_focus(focus) {
        window.installEventFilter(this);
        connect(&m_check, &QTimer::timeout, this, &ReadyProbe::check);
        m_check.start(0);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            m_painted = true;
        return false;
    }

  private:
    void check() {
        if (!m_painted || QApplication::focusWidget() != &m_focus)
            return;
        QFile status(QStringLiteral("/proc/self/status"));
        status.open(QIODevice::ReadOnly);
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                std::printf("peak_rss_kb %s\n", line.simplified().split(' ').value(1).constData());
        }
        std::fflush(stdout);
        // No teardown: the figure is the time to readiness, not to a clean exit.
        std::_Exit(0);
    }

    QWidget& m_focus;
    QTimer m_check;
    bool m_painted = false;
};
