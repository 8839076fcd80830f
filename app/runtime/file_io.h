#pragma once

#include <QByteArray>
#include <QString>

class QFile;
class QFileDevice;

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

} // namespace trillmate
