#pragma once

#include <QListWidget>
#include <functional>

namespace trillmate {

class TFileListBox;

// Chooses a folder: shows the chain of folders down to the current one and its subfolders;
// double-click or Enter opens one. A linked file list follows the current folder.
class TDirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    // The folder shown, which may be one only browsed.
    QString directory() const { return directory_; }
    // Moves to an existing folder; throws EInOutError when it is missing. Returns whether the
    // linked file list followed: a folder the guard lets only be browsed is shown, not used.
    bool setDirectory(const QString& path);
    void setFileList(TFileListBox* list);
    // Asked before every move, with the new folder: true lets the file list follow, false
    // lets the folder only be browsed, and throwing refuses the move.
    void setGuard(std::function<bool(const QString& folder)> guard) { guard_ = std::move(guard); }

    // Opens the folder of row i, as a double-click does.
    void openItem(int row);

signals:
    // The file list follows a new folder.
    void directoryChanged(const QString& directory);
    // A folder is shown that is only browsed; the file list stays where it was.
    void browsed(const QString& directory);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showFolders();

    QString directory_;
    TFileListBox* fileList_ = nullptr;
    std::function<bool(const QString&)> guard_;
};

} // namespace trillmate
