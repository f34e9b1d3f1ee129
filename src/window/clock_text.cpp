#include "window/clock_text.h"

#include <QRegularExpression>

namespace {

// The locale's short time form with seconds added after the minutes, using the same separator:
// "H:mm" becomes "H:mm:ss", "h:mm AP" becomes "h:mm:ss AP". Qt's long form would bring the time
// zone and, in Japanese, 時分秒 wording that the clock's field has no room for.
QString timeWithSeconds(const QLocale& locale) {
    static const QRegularExpression minutes(QStringLiteral("([^\\w\\s'])mm"));
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(u's'))
        format.replace(minutes, QStringLiteral("\\1mm\\1ss"));
    return format;
}

} // namespace

QString clockText(const QDateTime& now, const QLocale& locale) {
    return locale.toString(now.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(now.time(), timeWithSeconds(locale));
}

int msecsToNextSecond(const QTime& now) {
    constexpr int kMargin = 5;
    return 1000 - now.msec() + kMargin;
}
