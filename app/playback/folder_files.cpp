#include "folder_files.h"

#include "platform/durable_file.h"
#include "playback/playback_update.h"
#include "runtime/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace trillmate {

namespace folder_files {

namespace {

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
        CreateRefusal refusal = CreateRefusal::Other;
        if (folder.createNew(name, file, &reason, &refusal, privately))
            return name;
        if (refusal == CreateRefusal::Exists && tries < 100)
            continue;
        throw FolderWriteError{reason};
    }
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
    if (const std::optional<QString> limit = pathLimit(b.local))
        return *limit;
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
    CreateRefusal refusal = CreateRefusal::Other;
    if (folder.createNew(probePrefix + name, probe, &reason, &refusal)) {
        probe.close();
        folder.remove(probePrefix + name);
        return QString();
    }
    switch (refusal) {
    case CreateRefusal::NameTooLong: // the prefix may be what makes it too long
    case CreateRefusal::Exists:      // a leftover probe is no verdict
        return QString();
    case CreateRefusal::Refused:
    case CreateRefusal::Full:
        throw FolderWriteError{reason};
    case CreateRefusal::NameNotHeld: // in a folder that is there
        return (name.contains(QLatin1Char(':'))
                    ? QStringLiteral("the folder's filesystem holds no ':' in a name: %1")
                    : QStringLiteral("the folder's filesystem cannot hold this name: %1"))
            .arg(reason);
    case CreateRefusal::Other:
        break;
    }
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
