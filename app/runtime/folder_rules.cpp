/*
 * Decides whether a folder may serve as the playback folder, by comparing canonical paths with the
 * system's, the program's and the birds' own folders. resolvedBirdFolders prepares the birds
 * first, resolving their folders on detached threads so that a share that does not answer delays
 * the caller only for a bounded time. refusedPlaybackFolder then applies the rules in order and
 * returns the first that forbids the folder. The set of hung paths is shared by all callers and
 * guarded by hungMutex.
 */
#include "folder_rules.h"

#include "profile.h"
#include "program_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace trillmate {

namespace {

Qt::CaseSensitivity pathCase() {
    return hostPathStyle == PathStyle::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

bool same(const QString& a, const QString& b) {
    return a.compare(b, pathCase()) == 0;
}

bool within(const QString& child, const QString& parent) {
    if (same(child, parent))
        return true;
    // The closing slash stops "/data/b10" from counting as inside "/data/b1"; the root already
    // ends with one.
    const QString prefix = parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/');
    return child.startsWith(prefix, pathCase());
}

} // namespace

QString canonicalFolder(const QString& path) {
    if (path.isEmpty())
        return QString();
    const QString native = QDir::fromNativeSeparators(path);
    // Links are resolved here, so two spellings of one folder compare equal. The result is empty
    // for a path that does not exist, and the cleaned absolute path then stands in.
    const QString canonical = QFileInfo(native).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(native).absoluteFilePath()) : canonical;
}

std::optional<QString> playbackFolderProblem(const QString& folder,
                                             const QList<BirdFolder>& birds) {
    if (folder.isEmpty())
        return QStringLiteral("No playback folder is in use: open one in the folder list");
    if (const auto rule = refusedPlaybackFolder(folder, birds))
        return QStringLiteral("The playback folder %1 is refused (%2): open another one in the "
                              "folder list")
            .arg(QDir::toNativeSeparators(folder), *rule);
    return std::nullopt;
}

namespace {

// Folders whose resolution has not answered (a share that hangs): one reader waits on each,
// and no second is sent after it until it returns.
std::mutex hungMutex;
// Entered by a caller that gave up waiting, and removed by the reader thread once its path
// answers.
QSet<QString>& hungFolders() {
    static QSet<QString> hung;
    return hung;
}

// The resolutions of a list, in order, on a thread of their own.
struct Resolving {
    QStringList paths;
    QStringList canonical;
    // The first `done` entries of canonical are filled; m guards this count, the entries and
    // abandoned.
    qsizetype done = 0;
    // Set by the caller when its wait runs out, or by the reader when it stops before the end.
    bool abandoned = false;
    std::mutex m;
    std::condition_variable progressed;
};

} // namespace

// Returns one entry per path, in the same order. The bound applies to each step, not to the whole
// list: with A, B, C and a B that hangs, A is resolved, B is taken as written after boundMs
// without progress, next becomes 2, and a new reader starts at C.
QStringList canonicalFolders(const QStringList& paths, int boundMs) {
    QStringList out;
    out.reserve(paths.size());
    qsizetype next = 0;
    while (next < paths.size()) {
        // Shared with the detached thread, which may outlive this call while it hangs.
        auto r = std::make_shared<Resolving>();
        r->paths = paths.mid(next);
        r->canonical.resize(r->paths.size());
        std::thread([r] {
            for (qsizetype i = 0; i < r->paths.size(); ++i) {
                const QString& path = r->paths[i];
                {
                    const std::lock_guard hung(hungMutex);
                    if (hungFolders().contains(path))
                        break; // still waited on by an earlier reader: said hung at once
                }
                // Resolved with no lock held, since this is the call that may not return for a
                // long time.
                const QString c = canonicalFolder(path);
                // The order is m, then hungMutex, here as in the caller below; taking them the
                // other way round in one place could deadlock.
                const std::lock_guard lock(r->m);
                if (r->abandoned) {
                    const std::lock_guard hung(hungMutex);
                    hungFolders().remove(path); // it answered after all
                    // The caller has handed the remaining paths to another reader by now.
                    return;
                }
                r->canonical[i] = c;
                r->done = i + 1;
                r->progressed.notify_all();
            }
            const std::lock_guard lock(r->m);
            // After an early break this wakes the caller at once instead of letting it wait out
            // the bound.
            r->abandoned = r->abandoned || r->done < r->paths.size();
            r->progressed.notify_all();
        }).detach();
        std::unique_lock lock(r->m);
        for (;;) {
            // Each resolved path starts a new wait, so a long list of slow but answering folders
            // is never cut off.
            const qsizetype before = r->done;
            const bool moved =
                r->progressed.wait_for(lock, std::chrono::milliseconds(boundMs), [&] {
                    return r->done != before || r->done == r->paths.size() || r->abandoned;
                });
            if (r->done == r->paths.size() || r->abandoned || !moved)
                break;
        }
        for (qsizetype i = 0; i < r->done; ++i)
            out.append(r->canonical[i]);
        if (r->done == r->paths.size())
            break;
        // This one hangs: taken as written, and the rest resolved by a fresh reader.
        const QString& hung = r->paths[r->done];
        // The lock is still held, so done cannot move: it is the index of the first path without
        // an answer.
        out.append(QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(hung)).absoluteFilePath()));
        // A reader that stopped by itself found the path in the set already. Inserting it again
        // could leave it there for good if the earlier reader has removed it meanwhile.
        if (!r->abandoned) {
            r->abandoned = true;
            const std::lock_guard guard(hungMutex);
            hungFolders().insert(hung);
        }
        next += r->done + 1;
    }
    return out;
}

QList<BirdFolder> resolvedBirdFolders(QList<BirdFolder> birds, const PathRules& rules) {
    QStringList local;
    for (BirdFolder& bird : birds) {
        const LocalPath l = rules.toLocal(bird.baseFolder);
        // Appended even when empty, so that local, canonical and birds keep the same indexes.
        local.append(l.path);
        bird.unreachable = l.path.isEmpty() && !bird.baseFolder.isEmpty();
    }
    // Each bird's folder with a bound: one share that hangs holds only its own bird.
    const QStringList canonical = canonicalFolders(local, 2000);
    for (qsizetype i = 0; i < birds.size(); ++i)
        birds[i].canonical = canonical[i];
    return birds;
}

// The folder counts as containing itself; an empty folder contains nothing.
bool folderContains(const QString& folder, const QString& path) {
    const QString f = canonicalFolder(folder);
    return !f.isEmpty() && within(canonicalFolder(path), f);
}

std::optional<QString> refusedPlaybackFolder(const QString& folder,
                                             const QList<BirdFolder>& birds) {
    // Every comparison below is between canonical paths, so a link that leads to the home folder
    // is refused like the home folder itself.
    const QString f = canonicalFolder(folder);
    if (f.isEmpty())
        return QStringLiteral("no folder");
    if (QDir(f).isRoot())
        return QStringLiteral("the root folder");
    // A share's root (\\server\share) is as a drive's: everyone's files, not a box's.
    static const QRegularExpression shareRoot(QStringLiteral("^//[^/]+/[^/]+/?$"));
    if (pathCase() == Qt::CaseInsensitive && shareRoot.match(f).hasMatch())
        return QStringLiteral("the root of a share");
    const QString homes = usersHomesFolder();
    if (same(f, canonicalFolder(homes)))
        return QStringLiteral("the folder of the users' homes");
    if (same(f, canonicalFolder(QDir::homePath())))
        return QStringLiteral("the home folder");
    for (const QString& own : {configFolder(), stateFolder(), dataFolder()})
        if (!own.isEmpty() && within(f, canonicalFolder(own)))
            return QStringLiteral("the program's own folder %1")
                .arg(QDir::toNativeSeparators(canonicalFolder(own)));
    static const QRegularExpression days(QStringLiteral("^-?\\d+$"));
    for (const BirdFolder& bird : birds) {
        if (bird.unreachable)
            continue; // another system's path that no rule finds here
        // Birds from resolvedBirdFolders carry their canonical path; for others it is resolved
        // here, without a time bound.
        const QString base =
            bird.canonical.isEmpty() ? canonicalFolder(bird.baseFolder) : bird.canonical;
        if (base.isEmpty())
            continue;
        if (same(f, base))
            return QStringLiteral("the base folder of bird %1").arg(bird.birdId);
        if (!within(f, base))
            continue;
        // base/N and anything inside it: a live processing folder of the bird.
        const QString rest = f.mid(base.size() + (base.endsWith(QLatin1Char('/')) ? 0 : 1));
        // With base "/data/b102", the folder "/data/b102/451/x" leaves "451/x", whose first part
        // is a whole number, so it is refused; "/data/b102/songs" passes.
        if (days.match(rest.section(QLatin1Char('/'), 0, 0)).hasMatch())
            return QStringLiteral("a live processing folder of bird %1").arg(bird.birdId);
    }
    return std::nullopt;
}

} // namespace trillmate
