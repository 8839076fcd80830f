#include "folder_files.h"

#include "playback/playback_update.h"
#include "runtime/errors.h"
#include "runtime/file_io.h"
#include "runtime/windows_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace trillmate {

namespace folder_files {

namespace {

bool readableFile(const QString& source) {
#ifdef Q_OS_UNIX
    // By its bytes, which a name that is not UTF-8 needs.
    struct stat st;
    const QByteArray native = encodePath(source);
    return !source.isEmpty() && ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(native.constData(), R_OK) == 0;
#else
    const QFileInfo info(source);
    return !source.isEmpty() && info.isFile() && info.isReadable();
#endif
}

// Opens a bout's sound file for reading; false with the reason.
bool openSource(QFile& from, const QString& source, QString* why) {
#ifdef Q_OS_UNIX
    const int fd = ::open(encodePath(source).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = systemReason();
        return false;
    }
    if (!from.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = from.errorString();
        return false;
    }
    return true;
#else
    from.setFileName(source);
    if (!from.open(QIODevice::ReadOnly)) {
        *why = from.errorString();
        return false;
    }
    return true;
#endif
}

QString randomSuffix() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString s;
    for (int i = 0; i < 6; ++i)
        s += QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
    return s;
}

// A new hidden file of ours under `prefix` and six random characters; returns its name.
// A copy for the player is not made `privately`. Throws FolderWriteError.
QString createTemporary(const FolderHandle& folder, const QString& prefix, QFile& file,
                        bool privately = true) {
    for (int tries = 0;; ++tries) {
        const QString name = prefix + randomSuffix();
        QString reason;
        int code = 0;
        if (folder.createNew(name, file, &reason, &code, privately))
            return name;
#ifdef Q_OS_UNIX
        if (code == EEXIST && tries < 100)
            continue;
#endif
        throw FolderWriteError{reason};
    }
}

// A copy is never more open than its source: the source's bits, at most 0644, less the umask.
// Where the copy's group is not the source's (a setgid folder gives its own), that group gets
// at most what the source gives others: it is the player's account the folder exists for, and
// it may read what anyone may. The owner always may write, so that a later update removes it.
void setCopyMode([[maybe_unused]] QFileDevice& copy, [[maybe_unused]] const QFileDevice& source) {
#ifdef Q_OS_UNIX
    struct stat from, to;
    const bool known = ::fstat(source.handle(), &from) == 0;
    mode_t bits = known ? from.st_mode & 0644 : 0600;
    if (!known || ::fstat(copy.handle(), &to) != 0 || to.st_gid != from.st_gid)
        bits = (bits & ~mode_t(S_IRWXG)) | ((bits & S_IROTH) << 3);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(copy.handle(), (bits & ~mask) | S_IRUSR | S_IWUSR);
#endif
}

} // namespace

void check(const QString& error) {
    if (!error.isEmpty())
        throw FolderWriteError{error};
}

void closeChecked(QFileDevice& file) {
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw FolderWriteError{file.errorString()};
}

// Why a bout's file cannot be read here, or nothing when it can. An empty reason: only that.
std::optional<QString> unreadable(const SelectedBout& b) {
    if (!b.refused.isEmpty())
        return b.refused;
    if (b.file.isEmpty())
        return QString();
    if (b.local.isEmpty())
        return b.mapped ? QStringLiteral("its path leaves the [paths] rule's folder: %1")
                              .arg(QDir::toNativeSeparators(b.file))
                        : unmappedReason(b.file);
    if (readableFile(b.local))
        return std::nullopt;
#ifdef Q_OS_WIN
    if (const std::optional<QString> limit = windowsPathLimit(b.local))
        return *limit;
#endif
    if (!b.mapped)
        return QString();
    return (QFileInfo::exists(b.local) ? QStringLiteral("cannot be read: %1")
                                       : QStringLiteral("no such file: %1"))
        .arg(QDir::toNativeSeparators(b.local));
}

// Copies source to a new hidden temporary in the folder, on disk when it returns. Returns its
// name, or nothing when the source cannot be read, with the system's reason in `why` when
// the failure came while reading. Throws FolderWriteError.
std::optional<QString> stage(const QString& source, const FolderHandle& folder, QString* why) {
    if (!readableFile(source))
        return std::nullopt;
    QFile from;
    if (!openSource(from, source, why))
        return std::nullopt;
    QFile temp;
    const QString name = createTemporary(folder, stagePrefix, temp, false);
    try {
        constexpr qint64 chunk = 256 * 1024;
        QByteArray buffer(chunk, Qt::Uninitialized);
        for (;;) {
            const qint64 n = from.read(buffer.data(), chunk);
            if (n < 0) {
                *why = from.errorString();
                temp.close();
                folder.remove(name);
                return std::nullopt;
            }
            if (n == 0)
                break;
            check(writeAll(temp, QByteArray::fromRawData(buffer.constData(), n)));
        }
        setCopyMode(temp, from);
        check(syncToDisk(temp));
        closeChecked(temp);
    } catch (...) {
        temp.close();
        folder.remove(name);
        throw;
    }
    return name;
}

// Why the folder's filesystem cannot hold a name (vfat, exFAT and CIFS refuse a ':'), or
// nothing. Tried on a hidden file of our own, so that no stray name is ever seen.
QString unholdableName(const FolderHandle& folder, const QString& name) {
    static const QRegularExpression portable(QStringLiteral("^[A-Za-z0-9 ._()+,=@~-]*$"));
    if (portable.match(name).hasMatch() || folder.facts(name).exists())
        return QString();
    QFile probe;
    QString reason;
    int code = 0;
    if (folder.createNew(probePrefix + name, probe, &reason, &code)) {
        probe.close();
        folder.remove(probePrefix + name);
        return QString();
    }
#ifdef Q_OS_UNIX
    switch (code) {
    case ENAMETOOLONG: // the prefix may be what makes it too long
    case EEXIST:       // a leftover probe is no verdict
        return QString();
    case EACCES:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
        throw FolderWriteError{reason};
    case ENOENT: // exfat-fuse's word for a name it cannot hold, in a folder that is there
        return (name.contains(QLatin1Char(':'))
                    ? QStringLiteral("the folder's filesystem holds no ':' in a name: %1")
                    : QStringLiteral("the folder's filesystem cannot hold this name: %1"))
            .arg(reason);
    default:
        break;
    }
#endif
    return reason;
}

// Puts a hidden file of ours in place whole: written to a temporary beside it, on disk, then
// renamed onto its name. Throws FolderWriteError.
void replaceHiddenFile(const FolderHandle& folder, const QString& name, const QByteArray& data) {
    QFile file;
    const QString temp = createTemporary(folder, name + QLatin1Char('.'), file);
    try {
        check(writeAll(file, data));
        check(syncToDisk(file));
        closeChecked(file);
        QString reason;
        if (!folder.rename(temp, name, &reason))
            throw FolderWriteError{reason};
    } catch (...) {
        file.close();
        folder.remove(temp);
        throw;
    }
}

void createMarker(const FolderHandle& folder, const QByteArray& data) {
    QFile file;
    QString reason;
    if (!folder.createNew(markerName, file, &reason)) {
        const EntryFacts f = folder.facts(markerName);
        if (f.exists() && !f.ownFile(true))
            throw EForeignEntry(folder.notOurs(markerName, f) +
                                QStringLiteral("; nothing was changed"));
        throw FolderWriteError{reason};
    }
    check(writeAll(file, data));
    check(syncToDisk(file));
    closeChecked(file);
}

// The program's files in the folder must be its own before anything is read or written.
void requireOwnEntries(const FolderHandle& folder) {
    for (const QString& name : {markerName, recordName}) {
        const EntryFacts f = folder.facts(name);
        if (f.exists() && !f.ownFile(true))
            throw EForeignEntry(folder.notOurs(name, f) + QStringLiteral("; nothing was changed"));
    }
}

// Removes what is left of this program's temporaries; never anyone else's.
void removeOwnTemporaries(const FolderHandle& folder) {
    for (const QString& name : folder.names())
        if (ownTemporary.match(name).hasMatch() && folder.facts(name).ownFile(false))
            folder.remove(name);
}

// A name that only a bare name can be: no separator, not "." or "..".
bool bareName(const QString& name) {
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

NameRule folderNameRule(const FolderHandle& folder) {
    // By the name alone: a FUSE filesystem (exfat-fuse) numbers what another spelling reaches
    // anew, and a name planted in a folder that tells them apart only makes an update more
    // careful.
    const bool marker = folder.facts(markerName).exists();
    const auto reaches = [&](const QString& name) { return marker && folder.facts(name).exists(); };
    return {reaches(markerName.toUpper()), reaches(markerName + QLatin1Char('.')),
            reaches(markerName + QLatin1Char(' '))};
}

} // namespace folder_files

using namespace folder_files;

bool reservedFileName(const QString& name) {
    return name.startsWith(QStringLiteral(".trillmate-"));
}

bool copyReplacing(const QString& source, const QString& target) {
    const QFileInfo targetInfo(target);
    try {
        const FolderHandle folder(targetInfo.absolutePath());
        QString why;
        const std::optional<QString> temp = stage(source, folder, &why);
        if (!temp)
            return false;
        if (!folder.rename(*temp, targetInfo.fileName())) {
            folder.remove(*temp);
            return false;
        }
        return true;
    } catch (const FolderWriteError&) {
        return false;
    } catch (const EInOutError&) {
        return false;
    }
}

} // namespace trillmate
