/*
 * Decides whether a folder of the program's own may be used, and returns a ready sentence when it
 * may not. The judging of owners and mode bits is kept apart from the reading of them: a chain of
 * facts, the folder first and the root last, is gathered by walking up the path and then handed to
 * one pure check. A folder reached through a link is judged along both its real path and the path
 * as given. On Windows a single set of facts about the folder itself is judged instead, without a
 * walk.
 */
#include "folder_trust.h"

#include <QDir>
#include <QFileInfo>

namespace trillmate {

namespace {

constexpr unsigned groupWrite = 020, othersWrite = 002, sticky = 01000;

QString describe(const FolderOwnership& f) {
    return QStringLiteral("%1 (owner %2, mode %3)")
        .arg(QDir::toNativeSeparators(f.path))
        .arg(f.owner)
        .arg(f.mode & 07777, 4, 8, QLatin1Char('0'));
}

// Whether others than the user may add, rename or remove names in it.
bool othersMayWrite(const FolderOwnership& f, const RunningUser& user) {
    if (f.mode & othersWrite)
        return true;
    // Group write is harmless only where the group is the user's private one: mode 0775 passes
    // with that group and fails with a shared one.
    return (f.mode & groupWrite) && !(user.privateGroup && f.group == *user.privateGroup);
}

} // namespace

std::optional<QString> folderTrustProblem(const QList<FolderOwnership>& chain,
                                          const RunningUser& user) {
    // No facts means no verdict, and it keeps front() below from reading an empty list.
    if (chain.isEmpty())
        return std::nullopt;
    const FolderOwnership& own = chain.front();
    const QString fix =
        QStringLiteral("; it is not used: make it the user's alone (chown, chmod 700), or set "
                       "the folder elsewhere");
    if (own.owner != user.uid)
        return QStringLiteral("The program's folder %1 belongs to another user")
                   .arg(describe(own)) +
               fix;
    // The sticky bit does not excuse the folder itself, only those above it: mode 1777 passes for
    // a parent but is refused here.
    if (othersMayWrite(own, user))
        return QStringLiteral("The program's folder %1 may be written by others")
                   .arg(describe(own)) +
               fix;
    // Parents are judged nearest first, so the message names the closest folder that fails.
    for (qsizetype i = 1; i < chain.size(); ++i) {
        const FolderOwnership& up = chain[i];
        if (up.owner != user.uid && up.owner != 0)
            return QStringLiteral("The folder %1 above the program's folder %2 belongs to another "
                                  "user")
                       .arg(describe(up), QDir::toNativeSeparators(own.path)) +
                   fix;
        if (othersMayWrite(up, user) && !(up.mode & sticky))
            return QStringLiteral("The folder %1 above the program's folder %2 may be written by "
                                  "others, who could put a folder of theirs in its place")
                       .arg(describe(up), QDir::toNativeSeparators(own.path)) +
                   fix;
    }
    return std::nullopt;
}

namespace {

// Up from a folder to the root: each folder, and what each may do to the one below.
QList<FolderOwnership> chainFrom(QString path, QList<FolderOwnership> chain) {
    // Ends at the root, whose absolutePath() is itself. The chain passed in stays in front, so a
    // caller can seed it with the folder to be judged.
    for (;;) {
        if (const auto folder = unixOwnership(path))
            chain.append(*folder);
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            return chain;
        path = parent;
    }
}

std::optional<QString> unixFolderProblem(const QString& folder, const RunningUser& user) {
    const QString given = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // canonicalFilePath() is empty for a path that does not exist, which is how a folder still to
    // be made is told apart.
    const QString real = QFileInfo(given).canonicalFilePath();
    if (real.isEmpty()) {
        // Not made yet: it is made the user's, below folders that must hold it so.
        QString above = QFileInfo(given).absolutePath();
        while (!QFileInfo(above).isDir() && QFileInfo(above).absolutePath() != above)
            above = QFileInfo(above).absolutePath();
        // The seeded entry stands for the folder to come, with the user as owner and mode 0700; it
        // passes the checks on the folder itself, so only the existing folders above decide.
        return folderTrustProblem(chainFrom(above, {{given, user.uid, 0, 0700}}), user);
    }
    const QList<FolderOwnership> chain = chainFrom(real, {});
    // When the real path equals the given one no link was crossed, and a second walk would repeat
    // the first.
    if (const auto problem = folderTrustProblem(chain, user); problem || real == given)
        return problem;
    // Reached through a link: whoever may change the folders above the link may re-aim it.
    return folderTrustProblem(chainFrom(QFileInfo(given).absolutePath(), {chain.front()}), user);
}

// The user's own, and writable by no other account; a folder not made yet is made so.
std::optional<QString> windowsFolderProblem(const QString& folder, const WindowsOwnership& w) {
    if (w.reparsePoint)
        return QStringLiteral("The program's folder %1 is a symbolic link or junction; it is not "
                              "used: set the folder elsewhere")
            .arg(QDir::toNativeSeparators(folder));
    if (const auto problem = notOwnProblem(w.security, w.user))
        return QStringLiteral("The program's folder %1 is %2; it is not used: make it yours "
                              "alone (its Properties, Security), or set the folder elsewhere")
            .arg(QDir::toNativeSeparators(folder), *problem);
    return std::nullopt;
}

} // namespace

std::optional<QString> ownFolderProblem(const QString& folder) {
    // unixUser() decides which system's rules apply; the Windows facts are asked for only when it
    // gives no user.
    if (const auto user = unixUser())
        return unixFolderProblem(folder, *user);
    if (const auto owners = windowsOwnership(folder))
        return windowsFolderProblem(folder, *owners);
    return std::nullopt;
}

} // namespace trillmate
