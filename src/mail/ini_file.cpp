#include "mail/ini_file.h"

#include <QFile>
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
