/*
 * Answers who owns a folder, who runs the program and who is at a socket's far end from the
 * system's user, group, stat and socket records; windowsOwnership has nothing to tell here.
 */
#include "platform/owners.h"

#include "platform/durable_file.h"

#include <QByteArray>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trillmate {

std::optional<RunningUser> unixUser() {
    RunningUser user;
    user.uid = ::geteuid();
    // The group counts as private only if it bears the user's name and lists no members; otherwise
    // privateGroup stays unset.
    if (const passwd* p = ::getpwuid(user.uid))
        if (const group* g = ::getgrgid(p->pw_gid);
            g && qstrcmp(g->gr_name, p->pw_name) == 0 && (!g->gr_mem || !g->gr_mem[0]))
            user.privateGroup = g->gr_gid;
    return user;
}

std::optional<FolderOwnership> unixOwnership(const QString& path) {
    struct stat st;
    if (::stat(encodePath(path).constData(), &st) != 0)
        return std::nullopt;
    return FolderOwnership{path, unsigned(st.st_uid), unsigned(st.st_gid), unsigned(st.st_mode)};
}

bool socketPeerIsThisUser(qintptr socket) {
    struct ucred cred {};
    socklen_t size = sizeof cred;
    // A failed query counts as another user.
    return ::getsockopt(int(socket), SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 &&
           cred.uid == ::geteuid();
}

std::optional<WindowsOwnership> windowsOwnership(const QString&) {
    return std::nullopt;
}

} // namespace trillmate
