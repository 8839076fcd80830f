/*
 * Keeps a label's text in step with one field of a data source and paints it shortened to the
 * space there is. A new field, a new source, a new right edge or changed data all end in
 * refresh(), which reads the value, sets text and tooltip and then lets fitWidth() choose the
 * width. Painting goes through shownText(), so text() keeps the whole value.
 */
#include "tdbtext.h"

#include "bird_records/database.h"
#include "runtime/regional_settings.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace trillmate {

TDBText::TDBText(QWidget* parent) : QLabel(parent) {}

void TDBText::setDataField(const QString& field) {
    dataField_ = field;
    refresh();
}

void TDBText::setDataSource(MyDataSource* source) {
    // Without this the label would go on refreshing at the old source's changes.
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
    setToolTip(text());
    fitWidth();
}

void TDBText::fitWidth() {
    if (right_ <= 0)
        return;
    const QMargins m = contentsMargins();
    const int wanted = fontMetrics().horizontalAdvance(text()) + m.left() + m.right() + 4;
    // With baseWidth_ 100, right_ 300 and x() 50, a wanted width of 180 is taken as it is and 400
    // becomes 250. The inner max keeps the upper bound from falling below the lower, which
    // std::clamp requires.
    resize(std::clamp(wanted, baseWidth_, std::max(baseWidth_, right_ - x())), height());
}

bool TDBText::event(QEvent* e) {
    const bool done = QLabel::event(e);
    // The font in force is known only once the widget is polished, or when it changes.
    if (e->type() == QEvent::Polish || e->type() == QEvent::FontChange ||
        e->type() == QEvent::StyleChange)
        fitWidth();
    return done;
}

void TDBText::setWidenTo(int right) {
    right_ = right;
    baseWidth_ = width();
    refresh();
}

QString TDBText::shownText() const {
    return fontMetrics().elidedText(text(), elideMode_, contentsRect().width());
}

void TDBText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this); // the style sheet's
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment()), shownText());
}

} // namespace trillmate
