/*
 * Wraps a GLib key file that the object owns from construction to destruction. load reads a file
 * and keeps its comments, value and setValue read and change single keys, and save writes the
 * whole key file back through mkstemp and commitFile.
 */
#include "mail/ini_file.h"

#include "mail/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <glib.h>

IniFile::IniFile() : m_file(g_key_file_new()) {}

IniFile::~IniFile() {
    g_key_file_free(m_file);
}

bool IniFile::load(const QString& path) {
    GError* error = nullptr;
    if (g_key_file_load_from_file(m_file, QFile::encodeName(path).constData(),
                                  GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS), &error))
        return true;
    // On failure g_key_file_load_from_file sets the GError, so its message is kept here before the
    // error is freed.
    m_lastError = QString::fromUtf8(error->message);
    g_error_free(error);
    return false;
}

std::optional<QString> IniFile::value(const char* group, const char* key) const {
    // With no GError passed in, a missing group and a missing key both yield nullopt.
    gchar* text = g_key_file_get_string(m_file, group, key, nullptr);
    if (!text)
        return std::nullopt;
    const QString result = QString::fromUtf8(text).trimmed();
    g_free(text);
    return result;
}

void IniFile::setValue(const char* group, const char* key, const QString& value) {
    // An empty value removes the key instead of writing "key="; removing a key that does not exist
    // is not an error here.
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

    // The result of mkpath is not checked; a folder that could not be made surfaces as mkstemp's
    // error.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + ".XXXXXX";
    // mkstemp rewrites the six X's in place with a unique name, which is why temporary is a
    // mutable copy. Creating it beside the target keeps the rename within one file system.
    const int fd = ::mkstemp(temporary.data()); // mode 0600
    // When mkstemp fails there is no descriptor to hand to commitFile, so mkstemp's own errno is
    // the error.
    const int error = fd < 0 ? errno : commitFile(fd, temporary, target, text);
    if (error != 0)
        m_lastError = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(error)));
    return error == 0;
}
