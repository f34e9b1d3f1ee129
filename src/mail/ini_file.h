#pragma once

#include <QString>
#include <optional>

typedef struct _GKeyFile GKeyFile;

// One INI file as desktop entries write them, through GLib's key file: a value is everything after
// '=', commas and quotes included, with the desktop-entry escapes (\s \n \t \r \\); '#' starts a
// comment line. Comments and keys nobody asked for survive a save. Neither copied nor moved; the
// key file is always freed.
class IniFile {
  public:
    IniFile();
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Reads `path`; false with lastError() when it cannot be read or is not a key file.
    bool load(const QString& path);

    // The value as written, trimmed; nothing when the group or key is missing.
    std::optional<QString> value(const char* group, const char* key) const;
    // Sets a value, escaped as the format needs; an empty value removes the key.
    void setValue(const char* group, const char* key, const QString& value);

    // Writes the whole file to `path` atomically: a temporary file beside it, flushed to disk,
    // then renamed over it, readable by the owner only. Creates the folder when it is missing.
    // False with lastError() when that fails; the old file is then untouched.
    bool save(const QString& path);

    QString lastError() const { return m_lastError; }

  private:
    GKeyFile* m_file;
    QString m_lastError;
};
