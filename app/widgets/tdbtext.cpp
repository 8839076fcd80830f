#include "tdbtext.h"

#include "bird_records/database.h"
#include "runtime/regional_settings.h"

namespace trillmate {

TDBText::TDBText(QWidget* parent) : QLabel(parent) {}

void TDBText::setDataField(const QString& field) {
    dataField_ = field;
    refresh();
}

void TDBText::setDataSource(MyDataSource* source) {
    if (source_)
        disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source_)
        connect(source_, &MyDataSource::dataChanged, this, &TDBText::refresh);
    refresh();
}

void TDBText::refresh() {
    if (!source_ || dataField_.isEmpty()) {
        clear();
        return;
    }
    setText(displayText(source_->dataSet()->fieldValue(dataField_), RegionalSettings::system()));
}

} // namespace trillmate
