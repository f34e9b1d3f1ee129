#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The clock's text: the locale's short date, a space, and its time with seconds.
QString clockText(const QDateTime& now, const QLocale& locale);

// Milliseconds from `now` until a few milliseconds past the next whole second, so that a tick
// armed with it always lands in the new second.
int msecsToNextSecond(const QTime& now);
