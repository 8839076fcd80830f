/*
 * Turns a profile's name into its file paths and window caption, and names the lock file of a
 * playback folder. The Profile methods only build text; makeStateFolder creates the folder that
 * session, status and lock files lie in.
 */
#include "profile.h"

#include "platform/durable_file.h"
#include "platform/places.h"
#include "program_settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace trillmate {

namespace {
// Empty for the default profile, so its log and autostart entry keep the plain name; box2 gets
// -box2. Session, status and lock names always carry the name, as in session-default.json.
QString suffix(const Profile& p) {
    return p.isDefault() ? QString() : QLatin1Char('-') + p.name;
}
} // namespace

bool validProfileName(const QString& name) {
    // The + refuses an empty name. With no slash or dot allowed, a name cannot lead into another
    // folder.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return allowed.match(name).hasMatch();
}

void makeStateFolder() {
    const QString folder = stateFolder();
    QDir().mkpath(folder);
    // Its sessions, status files and locks are the user's alone.
    makePrivateFolder(folder);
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
    return autostartEntryPath(suffix(*this));
}

QString folderLockPath(const QString& folder) {
    // Keyed by the folder itself, so that a bind mount or a link names the same lock.
    QString key = fileIdentity(folder);
    // Without an identity the cleaned path is the key: /data/./a/ and /data/a still agree, two
    // links do not.
    if (key.isEmpty())
        key = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The hash turns a key of any length, slashes included, into 40 hex digits.
    return stateFolder() + QStringLiteral("/folder-") +
           QString::fromLatin1(
               QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex()) +
           QStringLiteral(".lock");
}

} // namespace trillmate
