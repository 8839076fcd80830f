#include "file_listing.h"

#include "errors.h"
#include "folder_handle.h"

#include <QDir>
#include <QFileInfo>

namespace trillmate {

void throwMissingFolder(const QString& path) {
    throw EInOutError(
        QStringLiteral("The specified file was not found: %1").arg(QDir::toNativeSeparators(path)));
}

QString withTrailingSeparator(const QString& folder) {
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder;
    return folder + QDir::separator();
}

FileListing::FileListing() : directory_(QDir::currentPath()) {
    update();
}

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
    QStringList items = readFolder(folder);
    directory_ = folder;
    items_ = std::move(items);
    if (onChange_)
        onChange_();
}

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

} // namespace trillmate
