/*
 * Looks for the module first under the program's folder, then where the build put it, and returns
 * the symbol from the first file that exists and exports it. When none does, `problem` holds the
 * last load's error or lists every place tried.
 */
#include "oauth/module.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

QFunctionPointer resolveModule(const char* installed, const char* built, const char* symbol,
                               QString& problem) {
    QStringList places;
    // applicationDirPath needs an application object, so without one only the build's place is
    // tried.
    if (QCoreApplication::instance())
        places += QCoreApplication::applicationDirPath() + u'/' + QString::fromUtf8(installed);
    places += QString::fromUtf8(built);
    problem.clear();
    for (const QString& place : std::as_const(places)) {
        if (!QFileInfo::exists(place))
            continue;
        QLibrary module(place);
        if (const QFunctionPointer entry = module.resolve(symbol))
            return entry;
        // A later place that also fails replaces this reason.
        problem = module.errorString();
    }
    // Still empty only when no place held a file at all.
    if (problem.isEmpty())
        problem = QStringLiteral("the module is in none of %1").arg(places.join(u", "));
    return nullptr;
}
