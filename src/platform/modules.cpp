/*
 * Finds a module's exported symbol at run time. A folder set once through setModuleFolder, kept in
 * a function-local static, takes the place of the installed folder beside the program.
 * resolveModule turns every miss into a reason for the caller.
 */
#include "platform/modules.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

namespace {

// A function-local static, so it exists before any caller needs it; empty means the installed
// layout.
QString& moduleFolder() {
    static QString folder;
    return folder;
}

} // namespace

void setModuleFolder(const QString& folder) {
    moduleFolder() = folder;
}

QFunctionPointer resolveModule(const char* installed, const char* file, const char* symbol,
                               QString& problem) {
    const QString folder = moduleFolder();
    QString place;
    // The set folder is searched for `file`, while the installed layout is searched for
    // `installed`, relative to the program's own folder.
    if (!folder.isEmpty())
        place = folder + u'/' + QString::fromUtf8(file);
    else if (QCoreApplication::instance())
        place = QCoreApplication::applicationDirPath() + u'/' + QString::fromUtf8(installed);
    else {
        problem = QStringLiteral("%1 is looked for beside the program, which has not started")
                      .arg(QString::fromUtf8(file));
        return nullptr;
    }
    // Checking that the file exists first gives a plain message instead of the loader's.
    if (!QFileInfo::exists(place)) {
        problem = QStringLiteral("the module %1 is missing").arg(place);
        return nullptr;
    }
    // The library stays loaded after this QLibrary object goes out of scope, so the returned
    // pointer stays usable.
    QLibrary module(place);
    if (const QFunctionPointer entry = module.resolve(symbol))
        return entry;
    problem = module.errorString();
    return nullptr;
}
