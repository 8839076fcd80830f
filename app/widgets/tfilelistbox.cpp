/*
 * Shows the names held by listing_, one row each. Moving to a folder, re-reading it or setting the
 * names goes through listing_, whose callback runs showItems() to rebuild the rows and emit
 * listed().
 */
#include "tfilelistbox.h"

namespace trillmate {

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent) {
    setUniformItemSizes(true);
    listing_.setOnChange([this] { showItems(); });
    showItems();
}

void TFileListBox::ApplyFilePath(const QString& path) {
    listing_.applyFilePath(path);
}

void TFileListBox::Update() {
    listing_.update();
}

void TFileListBox::showItems() {
    clear();
    for (const QString& name : listing_.items()) {
        auto* item = new QListWidgetItem(name, this);
        item->setSizeHint(QSize(0, itemHeight_));
    }
    emit listed();
}

QColor TFileListBox::color() const {
    return palette().color(QPalette::Base);
}

void TFileListBox::setColor(const QColor& c) {
    QPalette p = palette();
    p.setColor(QPalette::Base, c);
    setPalette(p);
}

void TFileListBox::setItemHeight(int h) {
    itemHeight_ = h;
    // The height sits in each item's size hint, so the rows are built anew; listed() is emitted
    // although the names are the same.
    showItems();
}

} // namespace trillmate
