#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>
#include <sndfile.h>

class QFile;

namespace trillmate {

// A path's bytes as the system takes them, and back. UTF-8, where a byte that is not part of
// UTF-8 (a recorder's Latin-1 name, "caf\xe9.wav") is kept as the code point U+DC00 + byte,
// so that every name the system holds is found again, as an 8-bit path should be.
QString decodePath(const QByteArray& bytes);
QByteArray encodePath(const QString& path);

// The system's words for the last failed call (errno).
QString systemReason();

// Writes all of data at the file's position, straight to the file, so that a failure comes
// with the system's own reason. Returns an empty text or that reason; a short write leaves
// what was written.
QString writeAll(QFileDevice& file, const QByteArray& data);

// Reaches the disk, as a flush does not: a full disk may only say so here. Returns an empty
// text or the reason.
QString syncToDisk(QFileDevice& file);

// Writes a file of the program's own whole: a temporary beside the name, renamed onto it, so
// that a link planted at the name is replaced and never written through. Returns an empty
// text or why it could not be written.
QString writeByRename(const QString& path, const QByteArray& data,
                      QFileDevice::Permissions permissions);

// Whether a file's read bits tell who else may read it. On Windows they say nothing of it:
// the user's AppData is the user's own, and no chmod applies.
bool modesTellReaders();

// Makes a folder's entries (new names, renames, removals) durable; best effort.
void syncFolder(const QString& folder);

// Opens a file of the program's own for reading without ever waiting: a FIFO or device at its
// name is refused (as not a regular file), never opened for good. False with the reason.
// Only a regular file of the user's, reached through no link, is the program's own.
bool openOwnForReading(QFile& file, const QString& path, QString* why = nullptr);
// The same for a file that may be anyone's (another box's log on a share): only a regular file
// is opened, through links, never waiting.
bool openRegularForReading(QFile& file, const QString& path, QString* why = nullptr,
                           bool own = false);

// The same file or folder, whatever path names it: device and inode. Empty when it is not
// there.
QString fileIdentity(const QString& path);

// What a link at path is: who owns it and where it leads, as one text to compare; empty when
// path is no link. A link re-aimed, or put there again by another user, reads otherwise.
QString linkIdentity(const QString& path);

// A bout's sound file, by its bytes (which a name that is not UTF-8 needs): whether it is a
// regular file this user may read, and its open for reading (false with the reason).
bool readableFile(const QString& path);
bool openSource(QFile& file, const QString& path, QString* why);
// A copy is never more open than its source: the source's bits, at most 0644, less the umask.
// Where the copy's group is not the source's (a setgid folder gives its own), that group gets
// at most what the source gives others: it is the player's account the folder exists for, and
// it may read what anyone may. The owner always may write, so that a later update removes it.
// On Windows the copy keeps what the folder gave it.
void setCopyMode(QFileDevice& copy, const QFileDevice& source);

// Why this system refuses a path in any form (Windows' limits of a name and a path); nothing
// where it takes it.
std::optional<QString> pathLimit(const QString& path);

// What stands at path, through links, for a preview: a FIFO would block the open, a device
// the read.
enum class SoundFileState { Missing, NotRegular, Empty, Regular };
SoundFileState soundFileState(const QString& path);
// libsndfile's open of the file by the name the system holds (on Windows its UTF-16 name, so
// that a name outside the ANSI code page is found).
SNDFILE* openSoundFile(const QString& path, SF_INFO* info);

} // namespace trillmate
