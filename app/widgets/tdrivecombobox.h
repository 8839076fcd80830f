#pragma once

#include <QComboBox>

namespace trillmate {

class TDirectoryListBox;

// Chooses a drive: the drive letters on Windows, the mounted volumes' roots elsewhere. Picking
// one moves the linked folder list to its root.
class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* parent = nullptr);

    void setDirList(TDirectoryListBox* list);
    // Shows the drive that holds a folder.
    void showDriveOf(const QString& folder);

private:
    TDirectoryListBox* dirList_ = nullptr;
};

} // namespace trillmate
