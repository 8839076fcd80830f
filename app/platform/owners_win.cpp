/*
 * Reports a folder's Windows owner and access list together with the running user, and answers the
 * Unix questions with nothing.
 */
#include "platform/owners.h"

#include "platform/windows_security.h"

namespace trillmate {

std::optional<RunningUser> unixUser() {
    return std::nullopt;
}

std::optional<FolderOwnership> unixOwnership(const QString&) {
    return std::nullopt;
}

bool socketPeerIsThisUser(qintptr) {
    return true;
}

std::optional<WindowsOwnership> windowsOwnership(const QString& path) {
    // Security is read only where the volume keeps owners; without it the whole answer is empty.
    const std::optional<SecurityFacts> security =
        volumeKeepsOwners(path) ? securityFactsOf(path) : std::nullopt;
    if (!security)
        return std::nullopt;
    return WindowsOwnership{*security, currentUserSid(), isReparsePoint(path)};
}

} // namespace trillmate
