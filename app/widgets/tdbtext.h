#pragma once

#include <QLabel>

namespace trillmate {

class MyDataSource;

// A label showing one column of its data source's current row. A text wider than the label
// is painted elided with "…" (a path in its middle) and shown whole as the tooltip; the text
// itself stays whole, since others read it.
class TDBText : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString dataField READ dataField WRITE setDataField)
    Q_PROPERTY(Qt::TextElideMode elideMode READ elideMode WRITE setElideMode)
public:
    explicit TDBText(QWidget* parent = nullptr);

    QString dataField() const { return dataField_; }
    void setDataField(const QString& field);
    void setDataSource(MyDataSource* source);

    // Lets the label widen to its text, up to `right` in its parent; it never narrows below
    // the width it has now.
    void setWidenTo(int right);

    Qt::TextElideMode elideMode() const { return elideMode_; }
    void setElideMode(Qt::TextElideMode mode) { elideMode_ = mode; }
    // The text as painted.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* e) override;

private:
    void refresh();
    void fitWidth();

    QString dataField_;
    MyDataSource* source_ = nullptr;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    int right_ = 0; // 0: the width stays
    int baseWidth_ = 0;
};

} // namespace trillmate
