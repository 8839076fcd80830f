#include "folder_rules.h"

#include "profile.h"
#include "program_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace trillmate {

namespace {

Qt::CaseSensitivity pathCase() {
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

bool same(const QString& a, const QString& b) {
    return a.compare(b, pathCase()) == 0;
}

bool within(const QString& child, const QString& parent) {
    if (same(child, parent))
        return true;
    const QString prefix = parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/');
    return child.startsWith(prefix, pathCase());
}

} // namespace

QString canonicalFolder(const QString& path) {
    if (path.isEmpty())
        return QString();
    const QString native = QDir::fromNativeSeparators(path);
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

QList<BirdFolder> resolvedBirdFolders(QList<BirdFolder> birds, const PathRules& rules) {
    for (BirdFolder& bird : birds) {
        const LocalPath local = rules.toLocal(bird.baseFolder);
        bird.canonical = canonicalFolder(local.path);
        bird.unreachable = local.path.isEmpty() && !bird.baseFolder.isEmpty();
    }
    return birds;
}

bool folderContains(const QString& folder, const QString& path) {
    const QString f = canonicalFolder(folder);
    return !f.isEmpty() && within(canonicalFolder(path), f);
}

std::optional<QString> refusedPlaybackFolder(const QString& folder,
                                             const QList<BirdFolder>& birds) {
    const QString f = canonicalFolder(folder);
    if (f.isEmpty())
        return QStringLiteral("no folder");
    if (QDir(f).isRoot())
        return QStringLiteral("the root folder");
    if (same(f, canonicalFolder(QStringLiteral("/home"))))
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
        if (days.match(rest.section(QLatin1Char('/'), 0, 0)).hasMatch())
            return QStringLiteral("a live processing folder of bird %1").arg(bird.birdId);
    }
    return std::nullopt;
}

} // namespace trillmate
