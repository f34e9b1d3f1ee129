#pragma once

#include <QByteArray>

// Finishes a file written the crash-safe way: `data` goes into the open file `fd` (created at
// `temporary`, beside `target`), is flushed to disk, and the file is renamed to `target`, the
// folder flushed too. `fd` is always closed; on any failure the temporary file is removed.
// Returns 0, or the errno of the step that failed.
int commitFile(int fd, const QByteArray& temporary, const QByteArray& target,
               const QByteArray& data);
