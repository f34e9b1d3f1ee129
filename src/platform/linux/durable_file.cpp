#include "platform/durable_file.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int writeAll(int fd, const QByteArray& data) {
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

FileResult failed(const QByteArray& path, int error) {
    FileFault fault = FileFault::Other;
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        fault = FileFault::DiskFull;
        break;
    case ENOMEM:
        fault = FileFault::OutOfMemory;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        fault = FileFault::AccessDenied;
        break;
    default:
        break;
    }
    return {fault, QStringLiteral("%1: %2").arg(QFile::decodeName(path),
                                                QString::fromLocal8Bit(strerror(error)))};
}

// Finishes a file written the crash-safe way: `data` goes into the open file `fd` (created at
// `temporary`, beside `target`), is flushed to disk, and the file is renamed to `target`, the
// folder flushed too. `fd` is always closed; on any failure the temporary file is removed.
FileResult commit(int fd, const QByteArray& temporary, const QByteArray& target,
                  const QByteArray& data) {
    int error = writeAll(fd, data);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return failed(temporary, error);
    }
    // The rename reaches the disk with its folder.
    const QByteArray folder = target.left(qMax(target.lastIndexOf('/'), 1));
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace

FileResult commitNewFile(const QString& temporary, const QString& target, const QByteArray& data) {
    const QByteArray from = QFile::encodeName(temporary);
    const int fd = ::open(from.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return failed(from, errno);
    return commit(fd, from, QFile::encodeName(target), data);
}

FileResult replaceFile(const QString& target, const QString& mark, const QByteArray& data) {
    const QByteArray to = QFile::encodeName(target);
    QByteArray temporary = to + QFile::encodeName(mark) + "XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // mode 0600
    if (fd < 0)
        return failed(to, errno);
    return commit(fd, temporary, to, data);
}

bool mayExist(const QString& path) {
    return ::access(QFile::encodeName(path).constData(), F_OK) == 0 ||
           (errno != ENOENT && errno != ENOTDIR);
}

bool readRegularFile(const QString& path, qint64 limit, QByteArray& bytes, QString& problem) {
    // Opening a FIFO for reading waits for a writer, unless it is opened without blocking.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        problem = QStringLiteral("not a regular file (a FIFO, a device or a folder)");
        return false;
    }
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    bytes = file.read(limit + 1);
    if (bytes.size() > limit) {
        bytes.clear();
        problem = QStringLiteral("larger than %1 KiB").arg(limit / 1024);
        return false;
    }
    return true;
}
