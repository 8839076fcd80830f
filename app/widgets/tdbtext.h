#pragma once

#include <QLabel>

namespace trillmate {

class MyDataSource;

// A label showing one column of its data source's current row.
class TDBText : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString dataField READ dataField WRITE setDataField)
public:
    explicit TDBText(QWidget* parent = nullptr);

    QString dataField() const { return dataField_; }
    void setDataField(const QString& field);
    void setDataSource(MyDataSource* source);

private:
    void refresh();

    QString dataField_;
    MyDataSource* source_ = nullptr;
};

} // namespace trillmate
