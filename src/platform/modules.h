#pragma once

#include <QFunctionPointer>
#include <QString>

// The program's own modules hold the parts that need Qt Network. They are loaded when first
// needed, so that a program that never needs them never loads those libraries.

// Resolves `symbol` in the module `file`, looked for only at `installed`, relative to the
// program's own folder (the installed layout, which the build tree keeps too), or in the folder
// setModuleFolder() named. Null, with the reason in `problem`, when that place has no module
// that exports it.
// Has the modules looked for in `folder`, an absolute path, instead: for test programs, which do
// not live beside the program. The programs never call it, and read no environment for it.
void setModuleFolder(const QString& folder);

QFunctionPointer resolveModule(const char* installed, const char* file, const char* symbol,
                               QString& problem);

// The backend that a module's entry point `symbol` returns, looked for on the first call for
// each type of backend; null, with the reason in `problem`, when there is none or when it was
// built for another version of the backend's table (its first member, `version`).
template <typename Backend>
const Backend* moduleBackend(const char* installed, const char* file, const char* symbol,
                             QString& problem) {
    static QString why;
    static const Backend* const loaded = [&]() -> const Backend* {
        const auto entry =
            reinterpret_cast<const Backend* (*)()>(resolveModule(installed, file, symbol, why));
        const Backend* found = entry ? entry() : nullptr;
        if (found && found->version != Backend::kVersion) {
            why = QStringLiteral("%1 is of version %2, this program needs version %3")
                      .arg(QString::fromUtf8(file))
                      .arg(found->version)
                      .arg(Backend::kVersion);
            return nullptr;
        }
        return found;
    }();
    problem = why;
    return loaded;
}
