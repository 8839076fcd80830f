/*
 * Reads a folder's file names into a FileListing and extracts the usable mount points from a mount
 * table. Both ways of reading a folder go through readFolder, which throws before any member is
 * changed, so a listing keeps its last good state. The change callback runs last, when folder and
 * items already agree.
 */
#include "file_listing.h"

#include "errors.h"
#include "platform/durable_file.h"
#include "platform/native_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace trillmate {

void throwMissingFolder(const QString& path) {
    throw EInOutError(QStringLiteral("The specified folder was not found: %1")
                          .arg(QDir::toNativeSeparators(path)));
}

QString withTrailingSeparator(const QString& folder) {
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder;
    return folder + QDir::separator();
}

FileListing::FileListing() : directory_(QDir::currentPath()) {
    update();
}

// An index out of range adds an empty name, so the result is then the folder with its separator.
QString FileListing::fileName(int i) const {
    return withTrailingSeparator(directory_) + items_.value(i);
}

QString existingFolder(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir())
        throwMissingFolder(path);
    return QDir::cleanPath(info.absoluteFilePath());
}

namespace {
QStringList readFolder(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists())
        throwMissingFolder(folder);
    if (!QFileInfo(folder).isReadable())
        throw EInOutError(
            QStringLiteral("Access denied: %1").arg(QDir::toNativeSeparators(folder)));
    // Read by the names' bytes: a name that is not UTF-8 is listed too.
    return FolderHandle(folder).list();
}
} // namespace

void FileListing::applyFilePath(const QString& path) {
    // Read before moving: a failed apply leaves the folder and its items as they were.
    const QString folder = existingFolder(path);
    // The folder may vanish between the check above and this read; the throw then still comes
    // before the two assignments.
    QStringList items = readFolder(folder);
    directory_ = folder;
    items_ = std::move(items);
    if (onChange_)
        onChange_();
}

// Leaves directory_ alone, so the items must come from that same folder or fileName() builds paths
// that do not exist.
void FileListing::setItems(QStringList items) {
    items_ = std::move(items);
    if (onChange_)
        onChange_();
}

void FileListing::update() {
    items_ = readFolder(directory_);
    if (onChange_)
        onChange_();
}

// Each line holds device, mount point and file system type, separated by single blanks. Lines of
// kernel file systems are dropped by type, and the rest are filtered by path; the order of the
// table is kept, and a point mounted twice is listed twice.
QStringList mountRootsFrom(const QByteArray& mounts) {
    static const QSet<QByteArray> pseudo{
        "proc",   "sysfs",   "devpts",      "devtmpfs",   "cgroup",  "cgroup2",  "securityfs",
        "pstore", "debugfs", "tracefs",     "configfs",   "fusectl", "mqueue",   "hugetlbfs",
        "bpf",    "autofs",  "binfmt_misc", "rpc_pipefs", "nsfs",    "efivarfs", "selinuxfs"};
    QStringList roots;
    for (const QByteArray& line : mounts.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // The text's closing line break yields an empty last line, which this count skips before
        // f[2] is read.
        if (f.size() < 3 || pseudo.contains(f[2]))
            continue;
        // Blanks and the like are written as octal escapes: "\040".
        QByteArray point;
        for (qsizetype i = 0; i < f[1].size(); ++i) {
            if (f[1][i] == '\\' && i + 3 < f[1].size()) {
                bool ok = false;
                // In "/mnt/my\040disk" the digits 040 are octal for 32, a blank; i moves past
                // them, and the point becomes "/mnt/my disk". A backslash without three octal
                // digits is kept as it stands.
                const int c = f[1].mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    point += char(c);
                    i += 3;
                    continue;
                }
            }
            point += f[1][i];
        }
        const QString root = decodePath(point);
        bool system = false;
        // The added slash keeps the match to whole names: "/dev/shm" is left out, "/device" is
        // not.
        for (const char* under : {"/proc", "/sys", "/dev", "/run"})
            system = system || root == QLatin1String(under) ||
                     root.startsWith(QLatin1String(under) + QLatin1Char('/'));
        if (!system && root.startsWith(QLatin1Char('/')))
            roots.append(root);
    }
    return roots;
}

} // namespace trillmate
