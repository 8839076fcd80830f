/*
 * Offers the mounted roots and keeps in step with a linked folder list both ways: a pick moves the
 * list, and a folder change there selects its drive here, without echo, since `activated` reports
 * only a user's choice.
 */
#include "tdrivecombobox.h"

#include "error_display.h"
#include "platform/places.h"
#include "runtime/file_listing.h"
#include "tdirectorylistbox.h"

#include <QDir>
#include <algorithm>

namespace trillmate {

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
    // Read from the mount table as text: asking each volume (statfs) would hold the window
    // for as long as any share of the PC hangs.
    QStringList roots = mountedRoots();
    roots.removeDuplicates();
    std::sort(roots.begin(), roots.end());
    for (const QString& r : roots)
        addItem(QDir::toNativeSeparators(r), r);
    connect(this, &QComboBox::activated, this, [this](int index) {
        guarded([&] {
            if (dirList_)
                dirList_->setDirectory(itemData(index).toString());
        });
    });
}

void TDriveComboBox::setDirList(TDirectoryListBox* list) {
    dirList_ = list;
    if (dirList_) {
        connect(dirList_, &TDirectoryListBox::directoryChanged, this, &TDriveComboBox::showDriveOf);
        showDriveOf(dirList_->directory());
    }
}

void TDriveComboBox::showDriveOf(const QString& folder) {
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < count(); ++i) {
        const QString root = itemData(i).toString();
        // The added slash keeps /media/usb from holding /media/usb2. The longest match wins:
        // /media/usb/birds lies under both / and /media/usb, and the latter is chosen. With no
        // match, -1 clears the selection.
        const bool holds =
            folder == root || folder.startsWith(root.endsWith('/') ? root : root + '/');
        if (holds && root.size() > bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    setCurrentIndex(best);
}

} // namespace trillmate
