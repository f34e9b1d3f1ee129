#pragma once

#include <QByteArray>
#include <QString>

// Reads `path` only where it is a regular file of at most `limit` bytes: a FIFO would block the
// program before its window, a device such as /dev/zero would never end, and no settings file is
// larger. False with `problem` (the reason, without the path) otherwise.
bool readRegularFile(const QString& path, qint64 limit, QByteArray& bytes, QString& problem);

// Finishes a file written the crash-safe way: `data` goes into the open file `fd` (created at
// `temporary`, beside `target`), is flushed to disk, and the file is renamed to `target`, the
// folder flushed too. `fd` is always closed; on any failure the temporary file is removed.
// Returns 0, or the errno of the step that failed.
int commitFile(int fd, const QByteArray& temporary, const QByteArray& target,
               const QByteArray& data);
