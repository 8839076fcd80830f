#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace trillmate {

// Throws the input/output error for a folder that is not there.
[[noreturn]] void throwMissingFolder(const QString& path);

// The absolute, clean path of an existing folder; throws EInOutError when it is missing.
QString existingFolder(const QString& path);

// One folder's files as a file list shows them: the bare names of the files that are neither
// hidden nor system files nor folders, sorted by name, as read at the last re-read.
class FileListing {
public:
    // Starts on the folder the program was started in.
    FileListing();
    // A folder's list as it was last read elsewhere; nothing is read here.
    FileListing(QString directory, QStringList items)
        : directory_(std::move(directory)), items_(std::move(items)) {}

    const QString& directory() const { return directory_; }
    const QStringList& items() const { return items_; }
    int count() const { return int(items_.size()); }

    // The full path of item i: the folder, a separator unless it ends with one, the name.
    QString fileName(int i) const;

    // Moves to an existing folder and reads it. Throws EInOutError when it is missing.
    void applyFilePath(const QString& path);

    // Re-reads the folder. Throws EInOutError when it no longer exists.
    void update();
    // Takes the folder's items as they were read elsewhere.
    void setItems(QStringList items);

    // Called after every successful read, so that a view can show the new items.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

private:
    QString directory_;
    QStringList items_;
    std::function<void()> onChange_;
};

// The folder with a separator appended unless it already ends with one.
QString withTrailingSeparator(const QString& folder);

// The same from the text of /proc/self/mounts.
QStringList mountRootsFrom(const QByteArray& mounts);

} // namespace trillmate
