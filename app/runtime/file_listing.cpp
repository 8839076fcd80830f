#include "file_listing.h"

#include "errors.h"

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

void FileListing::applyFilePath(const QString& path) {
    directory_ = existingFolder(path);
    update();
}

void FileListing::update() {
    const QDir dir(directory_);
    if (!dir.exists())
        throwMissingFolder(directory_);
    if (!QFileInfo(directory_).isReadable())
        throw EInOutError(
            QStringLiteral("Access denied: %1").arg(QDir::toNativeSeparators(directory_)));
    items_ = dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (onChange_)
        onChange_();
}

} // namespace trillmate
