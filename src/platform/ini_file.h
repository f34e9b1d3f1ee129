#pragma once

#include <QString>
#include <QStringList>

typedef struct _GKeyFile GKeyFile;

// What one key holds.
struct IniValue {
    enum class State {
        Missing,
        Set,
        // Present, but its bytes are not UTF-8 or its escapes are broken. `text` then holds what
        // could be read, with U+FFFD where the bytes were wrong, and `problem` GLib's reason.
        Unreadable,
    };
    State state = State::Missing;
    QString text; // as written, trimmed
    QString problem;

    bool isSet() const { return state == State::Set; }
};

// One INI file as desktop entries write them, through GLib's key file: a value is everything after
// '=', commas and quotes included, with the desktop-entry escapes (\s \n \t \r \\); '#' starts a
// comment line. A UTF-8 byte-order mark and CR LF line ends are read as editors write them.
// Comments, blank lines, keys nobody asked for and keys for other locales (name[en_GB]) survive a
// save. Neither copied nor moved; the key file is always freed.
class IniFile {
  public:
    IniFile();
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    enum class Mode {
        // A line GLib refuses makes the whole file unreadable.
        Strict,
        // Lines GLib refuses are left out and listed in problems(); the rest is read. The set-up
        // uses this to show a broken file rather than nothing.
        Lenient,
    };

    // Reads `path`. False with lastError() (the file, and the line and GLib's reason) when it
    // cannot be read, or in Lenient mode when a line was left out. A file that does not exist is
    // an error too; exists() tells the two apart.
    bool load(const QString& path, Mode mode = Mode::Strict);

    // Whether the last load found a file at all.
    bool exists() const { return m_exists; }
    // Every line left out by a Lenient load, as "line N: reason".
    QStringList problems() const { return m_problems; }

    IniValue value(const char* group, const char* key) const;
    // Sets a value as written, escaped as the format needs; an empty value is kept as `key=`.
    void setValue(const char* group, const char* key, const QString& value);
    void remove(const char* group, const char* key);

    // Writes the whole file to `path` atomically: a temporary file beside it, flushed to disk, then
    // renamed over it, readable by the owner only. A `path` that is a symbolic link has its target
    // written and stays a link. Temporary files an interrupted save left behind are removed.
    // Creates the folder when it is missing. False with lastError() when that fails; the old file
    // is then untouched.
    bool save(const QString& path);

    QString lastError() const { return m_lastError; }

  private:
    // Reads a file's bytes, `path` naming it in errors.
    bool loadData(const QByteArray& data, const QString& path, Mode mode);

    GKeyFile* m_file;
    bool m_exists = false;
    QStringList m_problems;
    QString m_lastError;
};

// The file a save to `path` writes: `path` itself, or the file its chain of links ends at.
QString saveTarget(const QString& path);
