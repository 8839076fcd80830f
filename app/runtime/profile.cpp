/*
 * Works out where the program keeps its files: the folders for data and state and, from a
 * profile's name, the paths of its settings, log, session, status, lock and autostart entry. The
 * paths are built afresh at each call from the environment and the name, with nothing cached.
 * Asking for a path creates nothing; makeStateFolder() has to run before a session, status or lock
 * file can be written on a new account.
 */
#include "profile.h"

#include "file_io.h"
#include "program_settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace trillmate {

namespace {
// The default profile keeps the plain names, while box2 gives "-box2" and so
// playback-log-box2.csv. The session, status and lock names do without this and spell out
// "default" too.
QString suffix(const Profile& p) {
    return p.isDefault() ? QString() : QLatin1Char('-') + p.name;
}
} // namespace

// An empty name fails, as the pattern needs one character. A '/' or '.' fails too, which matters
// because names go into file names as they are.
bool validProfileName(const QString& name) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return allowed.match(name).hasMatch();
}

#ifdef Q_OS_WIN
// A folder that Windows names in the user's environment, as the README gives it.
static QString userFolder(const char* variable) {
    return QDir::fromNativeSeparators(qEnvironmentVariable(variable));
}
#endif

QString dataFolder() {
#ifdef Q_OS_WIN
    return userFolder("APPDATA") + QStringLiteral("/trillmate");
#else
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
#endif
}

QString stateFolder() {
#ifdef Q_OS_WIN
    return userFolder("LOCALAPPDATA") + QStringLiteral("/trillmate/state");
#else
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value counts as unset, since it would move the state with the working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/trillmate");
#endif
}

void makeStateFolder() {
    const QString folder = stateFolder();
    QDir().mkpath(folder);
#ifdef Q_OS_UNIX
    // Its sessions, status files and locks are the user's alone.
    struct stat st;
    const QByteArray path = QFile::encodeName(folder);
    // Only the owner may change the mode, so another user's folder is left alone. A folder of mode
    // 0755 gives 055 under the mask and is cut to 0700; one already at 0700 is not touched.
    if (::stat(path.constData(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(path.constData(), 0700);
#endif
}

QString Profile::settingsPath() const {
    return QFileInfo(settingsFilePath()).absolutePath() + QStringLiteral("/trillmate-") + name +
           QStringLiteral(".ini");
}

QString Profile::logPath() const {
    return dataFolder() + QStringLiteral("/playback-log") + suffix(*this) + QStringLiteral(".csv");
}

QString Profile::sessionPath() const {
    return stateFolder() + QStringLiteral("/session-") + name + QStringLiteral(".json");
}

QString Profile::statusPath() const {
    return stateFolder() + QStringLiteral("/status-") + name + QStringLiteral(".json");
}

QString Profile::lockPath() const {
    return stateFolder() + QStringLiteral("/profile-") + name + QStringLiteral(".lock");
}

QString Profile::caption() const {
    const QString caption = QStringLiteral("Trillmate control version 2");
    return isDefault() ? caption : caption + QStringLiteral(" \u2014 ") + name;
}

QString Profile::autostartPath() const {
#ifdef Q_OS_WIN
    // The user's Startup folder: what the shell starts at each log-in.
    return userFolder("APPDATA") +
           QStringLiteral("/Microsoft/Windows/Start Menu/Programs/Startup/trillmate") +
           suffix(*this) + QStringLiteral(".lnk");
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/trillmate") + suffix(*this) + QStringLiteral(".desktop");
#endif
}

QString folderLockPath(const QString& folder) {
    // Keyed by the folder itself, so that a bind mount or a link names the same lock.
    QString key = fileIdentity(folder);
    // Without an identity the cleaned absolute path is the key, so here two names of one folder
    // give two locks.
    if (key.isEmpty())
        key = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The hash turns a key of any length, separators included, into 40 hex digits that fit in a
    // file name.
    return stateFolder() + QStringLiteral("/folder-") +
           QString::fromLatin1(
               QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex()) +
           QStringLiteral(".lock");
}

} // namespace trillmate
