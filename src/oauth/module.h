#pragma once

#include <QFunctionPointer>
#include <QString>

// The program's own modules hold the parts that need Qt Network. They are loaded when first
// needed, so that a program that never needs them never loads those libraries.

// Resolves `symbol` in a module found at `installed` (relative to the program's folder, as
// installed) or else at `built` (where the build put it). Null, with the reason in `problem`,
// when neither place has a module that exports it.
QFunctionPointer resolveModule(const char* installed, const char* built, const char* symbol,
                               QString& problem);

// The backend that a module's entry point `symbol` returns, looked for on the first call for
// each type of backend; null, with the reason in `problem`, when there is none.
template <typename Backend>
const Backend* moduleBackend(const char* installed, const char* built, const char* symbol,
                             QString& problem) {
    static QString why;
    static const Backend* const loaded = [&] {
        const auto entry =
            reinterpret_cast<const Backend* (*)()>(resolveModule(installed, built, symbol, why));
        return entry ? entry() : nullptr;
    }();
    problem = why;
    return loaded;
}
