/*
 * Low-level POSIX file handling for settings files. commitFile finishes a temporary file and
 * renames it into place, and readRegularFile reads a file only when it is a small regular file.
 */
#include "mail/durable_file.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int writeAll(int fd, const QByteArray& data) {
    // Loops because write may take only part of the buffer, and retries a write interrupted by a
    // signal; returns the errno of the first other failure, or 0.
    for (qsizetype written = 0; written < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        written += n;
    }
    return 0;
}

} // namespace

int commitFile(int fd, const QByteArray& temporary, const QByteArray& target,
               const QByteArray& data) {
    // Each step runs only while no earlier one has failed, but close always runs, so fd is closed
    // exactly once; the first error is the one returned.
    int error = writeAll(fd, data);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    // After a successful rename the temporary name no longer exists, so the unlink only ever
    // happens on failure.
    if (error != 0) {
        ::unlink(temporary.constData());
        return error;
    }
    // The rename reaches the disk with its folder.
    const QByteArray folder = target.left(qMax(target.lastIndexOf('/'), 1));
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

bool readRegularFile(const QString& path, qint64 limit, QByteArray& bytes, QString& problem) {
    // Opening a FIFO for reading waits for a writer, unless it is opened without blocking.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    struct stat status {};
    // fstat on the descriptor checks the very file that was opened, not whatever the path names
    // afterwards.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        problem = QStringLiteral("not a regular file (a FIFO, a device or a folder)");
        return false;
    }
    QFile file;
    // QFile takes over the descriptor and closes it when it is destroyed.
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    // Reading one byte past the limit tells a file of exactly the limit from a larger one: with a
    // limit of 65536, reading 65537 bytes means the file is too large.
    bytes = file.read(limit + 1);
    if (bytes.size() > limit) {
        bytes.clear();
        problem = QStringLiteral("larger than %1 KiB").arg(limit / 1024);
        return false;
    }
    return true;
}
