#pragma once

#include "platform/native_dir.h"
#include "playback/bout_selection.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <optional>

class QFileDevice;

// The playback folder's file operations: the one place for the system's calls on what an
// update writes there (copies flushed to disk, renames, modes, names a filesystem refuses).
namespace trillmate::folder_files {

inline const QString stagePrefix = QStringLiteral(".trillmate-stage-");
inline const QString markerName = QStringLiteral(".trillmate-update");
inline const QString recordName = QStringLiteral(".trillmate-record");
inline const QString probePrefix = QStringLiteral(".trillmate-name-");
// Our own temporaries, the names of earlier versions included; never anyone else's.
inline const QRegularExpression ownTemporary(
    QStringLiteral("^\\.trillmate-((stage|copy)-[A-Za-z0-9]{6}|(update|record)\\..*|name-.*)$"));

// The playback folder could not take a file; the reason is the system's.
struct FolderWriteError {
    QString reason;
};

// Throws FolderWriteError with a non-empty error.
void check(const QString& error);
void closeChecked(QFileDevice& file);
// Why a bout's file cannot be read here, or nothing when it can. An empty reason: only that.
std::optional<QString> unreadable(const SelectedBout& b);
// Copies source to a new hidden temporary in the folder, on disk when it returns. Returns its
// name, or nothing when the source cannot be read, with the system's reason in `why` when
// the failure came while reading. Throws FolderWriteError.
std::optional<QString> stage(const QString& source, const FolderHandle& folder, QString* why);
// Why the folder's filesystem cannot hold a name (vfat, exFAT and CIFS refuse a ':'), or
// nothing. Tried on a hidden file of our own, so that no stray name is ever seen.
QString unholdableName(const FolderHandle& folder, const QString& name);
// Puts a hidden file of ours in place whole: written to a temporary beside it, on disk, then
// renamed onto its name. Throws FolderWriteError.
void replaceHiddenFile(const FolderHandle& folder, const QString& name, const QByteArray& data);
// Makes the first marker new, never through what stands at its name. Throws
// FolderWriteError, or EForeignEntry when what stands there is not ours.
void createMarker(const FolderHandle& folder, const QByteArray& data);
// The program's files in the folder must be its own before anything is read or written.
void requireOwnEntries(const FolderHandle& folder);
// Removes what is left of this program's temporaries; never anyone else's.
void removeOwnTemporaries(const FolderHandle& folder);
// How the folder tells names apart, tried on the update's marker (which must be there): its
// name in capitals, and with a trailing dot or space, reach a file or not.
NameRule folderNameRule(const FolderHandle& folder);
// A name that only a bare name can be: no separator, not "." or "..".
bool bareName(const QString& name);

} // namespace trillmate::folder_files
