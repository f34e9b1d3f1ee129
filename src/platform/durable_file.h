#pragma once

#include <QByteArray>
#include <QString>

// Files that must survive a crash or a power cut whole, and files read with care.

// What went wrong writing a file, as far as callers tell faults apart.
enum class FileFault { None, DiskFull, OutOfMemory, AccessDenied, Other };

struct FileResult {
    FileFault fault = FileFault::None;
    QString problem; // the system's words, with the file's path

    bool ok() const { return fault == FileFault::None; }
};

// Reads `path` only where it is a regular file of at most `limit` bytes: a FIFO would block the
// program before its window, a device such as /dev/zero would never end, and no settings file is
// larger. False with `problem` (the reason, without the path) otherwise.
bool readRegularFile(const QString& path, qint64 limit, QByteArray& bytes, QString& problem);

// Whether anything is at `path`: a link to nothing is nothing, but a path behind a folder that
// may not be read may be there, and counts.
bool mayExist(const QString& path);

// Creates `temporary`, which must not exist yet, readable by its owner only, writes `data` into
// it, flushes it to disk and renames it to `target` (replacing what is there), its folder
// flushed too. On any failure the temporary file is removed and `target` is untouched.
FileResult commitNewFile(const QString& temporary, const QString& target, const QByteArray& data);

// Replaces `target` with `data` the same way, through a temporary file beside it named
// `target` + `mark` + six random characters.
FileResult replaceFile(const QString& target, const QString& mark, const QByteArray& data);
