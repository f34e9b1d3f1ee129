#include "platform/ini_file.h"

#include "platform/durable_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <glib.h>

namespace {

constexpr GKeyFileFlags kFlags =
    GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

// A temporary file of an interrupted save is this old before the next save removes it, so that
// two programs saving at once never remove each other's.
constexpr qint64 kStaleSeconds = 60;

// No settings file comes near this; a larger one is a mistake (a link to a log, to /dev/zero).
constexpr qint64 kMaxBytes = 64 * 1024;

// What a save's temporary file is called after: no user names a file of their own like this.
constexpr char kTemporaryMark[] = ".sekora-save-";

// GLib's reasons quote the line they refuse, which may be a whole 64 KiB line, or a password
// written where a key was meant: a reason is shown in part only.
QString bounded(const QString& reason) {
    constexpr qsizetype kShown = 160;
    return reason.size() <= kShown ? reason : reason.left(kShown) + u"…"_qs;
}

// Parses `data` into `file`; an empty string, or GLib's reason.
QString parse(GKeyFile* file, const QByteArray& data) {
    GError* error = nullptr;
    if (g_key_file_load_from_data(file, data.constData(), gsize(data.size()), kFlags, &error))
        return QString();
    const QString reason = QString::fromUtf8(error->message);
    g_error_free(error);
    return reason;
}

void removeStaleTemporaries(const QString& target) {
    const QFileInfo info(target);
    const QRegularExpression ours(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(info.fileName() + QLatin1String(kTemporaryMark)) +
        QStringLiteral("[A-Za-z0-9]{6}")));
    const QDateTime old = QDateTime::currentDateTime().addSecs(-kStaleSeconds);
    const QFileInfoList siblings = info.dir().entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& sibling : siblings) {
        if (ours.match(sibling.fileName()).hasMatch() && sibling.lastModified() < old)
            QFile::remove(sibling.filePath());
    }
}

} // namespace

IniFile::IniFile() : m_file(g_key_file_new()) {}

IniFile::~IniFile() {
    g_key_file_free(m_file);
}

bool IniFile::load(const QString& path, Mode mode) {
    // A link to nothing is no file, as a missing file is; one behind a folder that may not be
    // read may be there, and is a problem, never a silent absence.
    m_exists = mayExist(path);
    QByteArray bytes;
    QString problem;
    if (!readRegularFile(path, kMaxBytes, bytes, problem)) {
        m_lastError = QStringLiteral("%1: %2").arg(path, problem);
        return false;
    }
    return loadData(bytes, path, mode);
}

bool IniFile::loadData(const QByteArray& bytes, const QString& path, Mode mode) {
    m_exists = true;
    m_problems.clear();
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    // GLib would end a value at a NUL byte without a word: such a file is not what it seems.
    QString whole = data.contains('\0') ? u"holds a NUL byte"_qs : parse(m_file, data);
    if (whole.isEmpty())
        return true;
    // Find the lines GLib refuses in one pass: whether GLib takes a line depends only on the
    // line and on the group it is in, so each line is tried alone under its group's header.
    GKeyFile* const trial = g_key_file_new();
    QByteArray kept;
    QByteArray group; // the header line of the group the next line is in; none before the first
    const QByteArrayList lines = data.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const QString reason =
            line.contains('\0') ? u"holds a NUL byte"_qs : parse(trial, group + line + '\n');
        if (reason.isEmpty()) {
            kept += line + '\n';
            if (line.trimmed().startsWith('['))
                group = line + '\n';
            continue;
        }
        m_problems += QStringLiteral("line %1: %2").arg(i + 1).arg(bounded(reason));
        if (mode == Mode::Strict)
            break;
    }
    g_key_file_free(trial);
    parse(m_file, mode == Mode::Strict ? QByteArray() : kept);
    // A failure no single line explains keeps GLib's reason for the whole.
    m_lastError = QStringLiteral("%1: %2").arg(path, m_problems.isEmpty() ? bounded(whole)
                                                                          : m_problems.first());
    return false;
}

IniValue IniFile::value(const char* group, const char* key) const {
    IniValue result;
    GError* error = nullptr;
    if (gchar* text = g_key_file_get_string(m_file, group, key, &error)) {
        result.state = IniValue::State::Set;
        result.text = QString::fromUtf8(text).trimmed();
        g_free(text);
        return result;
    }
    const bool missing =
        error->domain == G_KEY_FILE_ERROR && (error->code == G_KEY_FILE_ERROR_KEY_NOT_FOUND ||
                                              error->code == G_KEY_FILE_ERROR_GROUP_NOT_FOUND);
    if (!missing) {
        result.state = IniValue::State::Unreadable;
        result.problem = QString::fromUtf8(error->message);
        gchar* raw = g_key_file_get_value(m_file, group, key, nullptr);
        result.text = QString::fromUtf8(raw).trimmed();
        g_free(raw);
    }
    g_error_free(error);
    return result;
}

void IniFile::setValue(const char* group, const char* key, const QString& value) {
    g_key_file_set_string(m_file, group, key, value.toUtf8().constData());
}

void IniFile::remove(const char* group, const char* key) {
    g_key_file_remove_key(m_file, group, key, nullptr);
}

QString saveTarget(const QString& path) {
    QString target = path;
    // A few links deep, as dotfile managers make them; a loop ends here too.
    for (int depth = 0; depth < 8 && QFileInfo(target).isSymLink(); ++depth)
        target = QFileInfo(target).symLinkTarget();
    return target;
}

bool IniFile::save(const QString& path) {
    gsize length = 0;
    gchar* data = g_key_file_to_data(m_file, &length, nullptr);
    const QByteArray text(data, qsizetype(length));
    g_free(data);

    const QString targetPath = saveTarget(path);
    QDir().mkpath(QFileInfo(targetPath).absolutePath());
    removeStaleTemporaries(targetPath);
    const FileResult saved = replaceFile(targetPath, QLatin1String(kTemporaryMark), text);
    if (!saved.ok())
        m_lastError = saved.problem;
    return saved.ok();
}
