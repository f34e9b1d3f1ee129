#include "mail/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

IniFile::IniFile() : m_file(g_key_file_new()) {}

IniFile::~IniFile() {
    g_key_file_free(m_file);
}

bool IniFile::load(const QString& path) {
    GError* error = nullptr;
    if (g_key_file_load_from_file(m_file, QFile::encodeName(path).constData(),
                                  GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS), &error))
        return true;
    m_lastError = QString::fromUtf8(error->message);
    g_error_free(error);
    return false;
}

std::optional<QString> IniFile::value(const char* group, const char* key) const {
    gchar* text = g_key_file_get_string(m_file, group, key, nullptr);
    if (!text)
        return std::nullopt;
    const QString result = QString::fromUtf8(text).trimmed();
    g_free(text);
    return result;
}

void IniFile::setValue(const char* group, const char* key, const QString& value) {
    if (value.isEmpty())
        g_key_file_remove_key(m_file, group, key, nullptr);
    else
        g_key_file_set_string(m_file, group, key, value.toUtf8().constData());
}

bool IniFile::save(const QString& path) {
    gsize length = 0;
    gchar* data = g_key_file_to_data(m_file, &length, nullptr);
    const QByteArray text(data, qsizetype(length));
    g_free(data);

    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // mode 0600
    const auto fail = [&](int error) {
        m_lastError = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(error)));
        ::unlink(temporary.constData());
        return false;
    };
    if (fd < 0) {
        m_lastError = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    for (qsizetype written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return fail(error);
        }
        written += n;
    }
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0)
        return fail(error);
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
