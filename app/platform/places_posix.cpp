/*
 * Works out where the program's files, sockets and log-in entry belong from the XDG folders, the
 * home folder and fixed system paths. The path functions only build names and create nothing, so a
 * caller makes the folders itself. localSocketName builds on stateFolder, so a changed
 * XDG_STATE_HOME moves the sockets too.
 */
#include "platform/places.h"

#include "platform/durable_file.h"
#include "runtime/file_listing.h"

#include <QCryptographicHash>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

namespace trillmate {

QString configFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/trillmate");
}

QString dataFolder() {
    // Qt builds this location from the application's name, which must be set before the first
    // call.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString stateFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored like an empty one; it would shift with the working
    // directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/trillmate");
}

void makePrivateFolder(const QString& folder) {
    struct stat st;
    const QByteArray path = QFile::encodeName(folder);
    // Touches only a folder of this user's that gives group or others some access: 0755 & 077 is
    // 055, so it becomes 0700, while 0700 gives 0 and is left alone.
    if (::stat(path.constData(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(path.constData(), 0700);
}

QString autostartEntryPath(const QString& suffix) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/trillmate") + suffix + QStringLiteral(".desktop");
}

QString writeAutostartEntry(const QString& entry, const QString&, const QString&,
                            const QString& desktopEntry) {
    QFile file(entry);
    // The flush belongs to the test: QFile buffers the write, so a full disk may show only there.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(desktopEntry.toUtf8()) < 0 || !file.flush())
        return file.errorString();
    return QString();
}

QString whereTheManualIs() {
    return QStringLiteral("man trillmate");
}

bool socketsArePaths() {
    return true;
}

QString localSocketName(const QString& kind, const QString& profile) {
    // A socket's path holds at most 107 bytes: a longer one goes to the user's runtime folder
    // (its own, 0700) under a name that the long path fixes.
    const QString path = stateFolder() + QLatin1Char('/') + kind + QLatin1Char('-') + profile;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Measured in encoded bytes, not characters, as the limit is: 107 still fits, 108 does not.
    if (encodePath(path).size() <= maxSocketPath || runtime.isEmpty())
        return path;
    // The hash covers the whole long path, profile included, so the length no longer depends on
    // it: under /run/user/1000 a "control" socket takes 57 bytes.
    return runtime + QStringLiteral("/trillmate-") + kind + QLatin1Char('-') +
           QString::fromLatin1(
               QCryptographicHash::hash(encodePath(path), QCryptographicHash::Sha256)
                   .toHex()
                   .left(24));
}

QString exampleSettingsFile() {
    return QStringLiteral("/usr/share/doc/trillmate/examples/trillmate.ini");
}

QString builtInPlaybackFolder() {
    return QDir::homePath() + QStringLiteral("/orn/out1");
}

QString usersHomesFolder() {
    return QStringLiteral("/home");
}

QStringList tahomaFontFiles() {
    QStringList files;
    for (const char* file :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
        if (QFileInfo::exists(QLatin1String(file)))
            files.append(QLatin1String(file));
    return files;
}

QStringList mountedRoots() {
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return {QStringLiteral("/")};
    // A table that yields no roots falls back to "/", as an unreadable one does.
    const QStringList roots = mountRootsFrom(mounts.readAll());
    return roots.isEmpty() ? QStringList{QStringLiteral("/")} : roots;
}

} // namespace trillmate
