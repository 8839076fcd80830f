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

    QString directory() const { return directory_; }
    // Moves to an existing folder; throws EInOutError when it is missing.
    void setDirectory(const QString& path);
    void setFileList(TFileListBox* list);
    // Asked before every move, with the new folder; it refuses the move by throwing.
    void setGuard(std::function<void(const QString& folder)> guard) { guard_ = std::move(guard); }

    // Opens the folder of row i, as a double-click does.
    void openItem(int row);

signals:
    void directoryChanged(const QString& directory);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showFolders();

    QString directory_;
    TFileListBox* fileList_ = nullptr;
    std::function<void(const QString&)> guard_;
};

} // namespace trillmate
