/*
 * Shows a folder's ancestors and subfolders as one indented list and moves through them on
 * double-click or Enter. Each row carries its full path under PathRole, which openItem() hands to
 * setDirectory(). There the path is checked, the guard asked and the linked file list moved before
 * directory_ changes; showFolders() then rebuilds the rows, and one of two signals tells whether
 * the file list followed.
 */
#include "tdirectorylistbox.h"

#include "error_display.h"
#include "runtime/file_listing.h"
#include "tfilelistbox.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStyle>

namespace trillmate {

namespace {
constexpr int PathRole = Qt::UserRole + 1;
}

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {
    directory_ = QDir::currentPath();
    showFolders();
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { guarded([&] { openItem(row(item)); }); });
}

bool TDirectoryListBox::setDirectory(const QString& path) {
    // The file list takes the folder first: when it cannot, neither list moves, and the
    // highlight goes back to the folder shown.
    bool use = true;
    QString folder;
    try {
        folder = existingFolder(path);
        if (guard_)
            use = guard_(folder);
        if (use && fileList_)
            fileList_->ApplyFilePath(folder);
    } catch (...) {
        showFolders();
        throw;
    }
    // Assigned only once the check, the guard and the file list have all returned, so a throw
    // leaves the old folder in place.
    directory_ = folder;
    showFolders();
    if (use)
        emit directoryChanged(directory_);
    else
        emit browsed(directory_);
    return use;
}

void TDirectoryListBox::setFileList(TFileListBox* list) {
    fileList_ = list;
    if (fileList_)
        fileList_->ApplyFilePath(directory_);
}

void TDirectoryListBox::openItem(int row) {
    // item() gives null for a row out of range, such as the -1 of currentRow() when there is none,
    // and nothing happens. The path is copied out before the move, since showFolders() deletes the
    // item.
    if (QListWidgetItem* it = item(row))
        setDirectory(it->data(PathRole).toString());
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        guarded([&] { openItem(currentRow()); });
        return;
    }
    QListWidget::keyPressEvent(event);
}

void TDirectoryListBox::showFolders() {
    clear();
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);

    QStringList chain;
    QDir dir(directory_);
    chain.prepend(dir.absolutePath());
    while (dir.cdUp())
        chain.prepend(dir.absolutePath());

    int depth = 0;
    for (const QString& path : chain) {
        // dirName() is empty for a root, so a root shows its path instead.
        const QString name =
            QDir(path).isRoot() ? QDir::toNativeSeparators(path) : QDir(path).dirName();
        // Two spaces a level: for /a/b the root gets none, a two and b four, and the subfolders
        // below get six.
        auto* it = new QListWidgetItem(open, QString(depth * 2, QLatin1Char(' ')) + name, this);
        it->setData(PathRole, path);
        ++depth;
    }
    const QStringList subs =
        QDir(directory_)
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& sub : subs) {
        auto* it = new QListWidgetItem(closed, QString(depth * 2, QLatin1Char(' ')) + sub, this);
        it->setData(PathRole, withTrailingSeparator(directory_) + sub);
    }
    // The highlight is on the folder the file list shows, wherever it appears.
    const QString inUse = fileList_ ? fileList_->Directory() : directory_;
    // No row stays highlighted when the folder in use is neither in the chain nor a direct
    // subfolder.
    setCurrentRow(-1);
    // Both paths are cleaned, so that a trailing separator makes no difference.
    for (int i = 0; i < count(); ++i)
        if (QDir::cleanPath(item(i)->data(PathRole).toString()) == QDir::cleanPath(inUse))
            setCurrentRow(i);
}

} // namespace trillmate
