#pragma once

// What Windows tells of owners, access lists and links; only its platform files call these.
#include "runtime/windows_access.h"

#include <optional>

class QFile;
namespace trillmate {

// The running user's SID.
QString currentUserSid();
// What Windows tells of the file or folder at path itself, a link or junction there not
// followed; nothing when it cannot be read.
std::optional<SecurityFacts> securityFactsOf(const QString& path);
// Whether the owners and access lists at path can be believed: a local fixed drive that keeps
// them (NTFS, ReFS). FAT and exFAT keep none, and a share's server maps its own accounts to
// SIDs of its choosing: there the program's files go by their kind alone, as before.
bool volumeKeepsOwners(const QString& path);
// Whether a reparse point (a symbolic link or a junction) stands at path.
bool isReparsePoint(const QString& path);
// A new file at path, which must not exist: for the user alone (`privately`), else with what
// the folder gives what is made in it. Opened for writing into `file`; false with the
// system's reason and code.
bool createNewFile(const QString& path, bool privately, bool hidden, QFile& file, QString* reason,
                   int* code);

} // namespace trillmate
