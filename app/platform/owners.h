#pragma once

#include "runtime/windows_access.h"

#include <QString>
#include <optional>

namespace trillmate {

// One folder on the way from a folder of the program's own up to the root, as the system
// tells it.
struct FolderOwnership {
    QString path;
    unsigned owner = 0;
    unsigned group = 0;
    unsigned mode = 0; // the permission bits, sticky included
};

// Who runs the program: its user and, where it has one, the group that is its alone (Debian's
// private group of the user's name), whose write bit gives nobody else a way in.
struct RunningUser {
    unsigned uid = 0;
    std::optional<unsigned> privateGroup;
};

// The user that runs the program as Unix tells it; nothing on Windows.
std::optional<RunningUser> unixUser();
// A folder's owner, group and mode as Unix tells them; nothing where they cannot be read.
std::optional<FolderOwnership> unixOwnership(const QString& path);

// What Windows tells of a folder: its owner and access list, the running user, and whether a
// link or junction stands there. Nothing on Unix, or where the volume keeps no owners.
struct WindowsOwnership {
    SecurityFacts security;
    QString user;
    bool reparsePoint = false;
};
std::optional<WindowsOwnership> windowsOwnership(const QString& path);

// Whether the other end of a connected local socket runs as this user. On Windows the pipe's
// access is the user's alone, so it does.
bool socketPeerIsThisUser(qintptr socket);

} // namespace trillmate
