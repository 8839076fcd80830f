#pragma once

#include "runtime/file_listing.h"

#include <QListWidget>

namespace trillmate {

// Lists one folder's files (not hidden ones, not folders), sorted by name.
class TFileListBox : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(int itemHeight READ itemHeight WRITE setItemHeight)
public:
    explicit TFileListBox(QWidget* parent = nullptr);

    FileListing& listing() { return listing_; }
    QString Directory() const { return listing_.directory(); }

    // Moves to an existing folder and lists it; throws EInOutError when it is missing.
    void ApplyFilePath(const QString& path);
    // Re-reads the folder; throws EInOutError when it no longer exists.
    void Update();
    // Shows the folder's items as they were read elsewhere.
    void showListing(const QStringList& items) { listing_.setItems(items); }

    QColor color() const;
    void setColor(const QColor& c);

    int itemHeight() const { return itemHeight_; }
    void setItemHeight(int h);

signals:
    // After every change of what it lists.
    void listed();

private:
    void showItems();

    FileListing listing_;
    int itemHeight_ = 13;
};

} // namespace trillmate
