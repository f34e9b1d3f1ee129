#pragma once

#include <QApplication>
#include <QInputMethodEvent>
#include <QWidget>

// The window's control with this object name; a missing one ends the test run.
template <typename T = QWidget> T* control(const QWidget& window, const QString& name) {
    T* widget = window.findChild<T*>(name);
    if (!widget)
        qFatal("no control %s", qPrintable(name));
    return widget;
}

// Types text the way a Japanese input method commits it; key clicks only know ASCII.
inline void typeText(QWidget* widget, const QString& text) {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(widget, &commit);
}
