/*
 * Writes files on Windows so that a crash leaves either the old file or the new one. The data goes
 * into a freshly created temporary file beside the target, is flushed, and then replaces the
 * target in one written-through move. replaceFile picks a random temporary name, while
 * commitNewFile takes the name it is given. Every Win32 failure becomes a FileResult through
 * failed(), with the system's own message. The file also offers a guarded existence test, and a
 * reader that refuses anything but a disk file within a size limit.
 */
#include "platform/durable_file.h"

#include <QRandomGenerator>

#include <windows.h>

namespace {

// Win32 wide calls want backslashes and UTF-16, so "C:/x/y" becomes "C:\x\y".
std::wstring native(const QString& path) {
    return QString(path).replace(u'/', u'\\').toStdWString();
}

QString systemMessage(DWORD error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address into `text`, hence
    // the cast of a pointer to the pointer. If nothing is found, `text` stays null and the number
    // is shown instead.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString message =
        text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(error);
    // Frees the system's buffer; a null `text` is allowed here.
    LocalFree(text);
    return message;
}

FileResult failed(const QString& path, DWORD error) {
    // Only these codes get a fault of their own, and every other code stays Other with its
    // message.
    FileFault fault = FileFault::Other;
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        fault = FileFault::DiskFull;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        fault = FileFault::OutOfMemory;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        fault = FileFault::AccessDenied;
        break;
    default:
        break;
    }
    return {fault, QStringLiteral("%1: %2").arg(path, systemMessage(error))};
}

// Finishes a file written the crash-safe way: `data` goes into the open file (created at
// `temporary`, beside `target`), is flushed to disk, and the file replaces `target` in one
// step that is itself written through (rename() cannot replace a file on Windows). The file
// is always closed; on any failure the temporary file is removed.
FileResult commit(HANDLE file, const QString& temporary, const QString& target,
                  const QByteArray& data) {
    DWORD error = ERROR_SUCCESS;
    // WriteFile may write less than asked, so the loop advances by `n` until all is written or an
    // error stops it.
    for (qsizetype written = 0; written < data.size() && error == ERROR_SUCCESS;) {
        DWORD n = 0;
        if (!WriteFile(file, data.constData() + written, DWORD(data.size() - written), &n, nullptr))
            error = GetLastError();
        written += n;
    }
    // The flush puts the data on disk before the move, so the target is never replaced by a file
    // whose data is still in the cache.
    if (error == ERROR_SUCCESS && !FlushFileBuffers(file))
        error = GetLastError();
    // Closed before the move, since a file with an open handle that shares nothing cannot be
    // moved.
    CloseHandle(file);
    if (error == ERROR_SUCCESS && !MoveFileExW(native(temporary).c_str(), native(target).c_str(),
                                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        // On a failure at any step, the temporary file is deleted so that no partial file is left
        // beside the target.
        DeleteFileW(native(temporary).c_str());
        return failed(temporary, error);
    }
    return {};
}

// Creates `path`, which must not exist yet. The user's own profile folder keeps it theirs.
HANDLE createNew(const QString& path) {
    // No sharing and CREATE_NEW: the call fails with ERROR_FILE_EXISTS if the name is taken, so
    // another process's file is never opened.
    return CreateFileW(native(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

FileResult commitNewFile(const QString& temporary, const QString& target, const QByteArray& data) {
    const HANDLE file = createNew(temporary);
    // The caller's name is taken as it is; if it exists already, the result is a failure, not a
    // retry.
    if (file == INVALID_HANDLE_VALUE)
        return failed(temporary, GetLastError());
    return commit(file, temporary, target, data);
}

FileResult replaceFile(const QString& target, const QString& mark, const QByteArray& data) {
    // 36 letters and 6 draws give about 2.2 billion names, so a clash is rare and 100 attempts are
    // plenty.
    static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name is target + mark + 6 random letters, for example "sekora.conf.tmp" + "a9k3zq"
        // for the mark ".tmp"; it lies beside the target, so the move stays within one volume.
        QString temporary = target + mark;
        for (int i = 0; i < 6; ++i)
            temporary += letters.at(QRandomGenerator::global()->bounded(letters.size()));
        const HANDLE file = createNew(temporary);
        if (file != INVALID_HANDLE_VALUE)
            return commit(file, temporary, target, data);
        // Only a name clash leads to another try, and any other error ends the attempts.
        if (GetLastError() != ERROR_FILE_EXISTS)
            return failed(target, GetLastError());
    }
    return failed(target, ERROR_FILE_EXISTS);
}

bool mayExist(const QString& path) {
    // A file that can be read reports its attributes, and that means it exists.
    if (GetFileAttributesW(native(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD error = GetLastError();
    // Only a clear "not found" gives false; an access error or a bad name counts as possibly
    // there.
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool readRegularFile(const QString& path, qint64 limit, QByteArray& bytes, QString& problem) {
    const HANDLE file =
        CreateFileW(native(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = systemMessage(GetLastError());
        return false;
    }
    // A named pipe or a device (CON, NUL) would block or never end.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        problem = QStringLiteral("not a regular file (a pipe, a device or a folder)");
        return false;
    }
    // One byte beyond the limit is read, so a file that exceeds it can be told from one that fills
    // it exactly.
    bytes.resize(limit + 1);
    qint64 read = 0;
    while (read < bytes.size()) {
        DWORD n = 0;
        if (!ReadFile(file, bytes.data() + read, DWORD(bytes.size() - read), &n, nullptr)) {
            problem = systemMessage(GetLastError());
            CloseHandle(file);
            bytes.clear();
            return false;
        }
        // A read of 0 bytes means the end of the file.
        if (n == 0)
            break;
        read += n;
    }
    CloseHandle(file);
    bytes.truncate(read);
    // With a limit of 65536, a 65537-byte file reads 65537 bytes, fails this test, and is refused
    // as "larger than 64 KiB".
    if (bytes.size() > limit) {
        bytes.clear();
        problem = QStringLiteral("larger than %1 KiB").arg(limit / 1024);
        return false;
    }
    return true;
}
