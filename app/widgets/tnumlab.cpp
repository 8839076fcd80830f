/*
 * Paints a number in a sunken box, or asterisks when its digits are too wide. paintEvent() asks
 * displayText() anew each time, so the setters only store their value and ask for a redraw.
 */
#include "tnumlab.h"

#include <QPainter>
#include <qdrawutil.h>

namespace trillmate {

TNumLab::TNumLab(QWidget* parent) : QWidget(parent) {}

void TNumLab::setLabValue(double value) {
    if (value == value_)
        return;
    value_ = value;
    // Draws at once rather than at the next turn of the event loop, so a visible value keeps up
    // while the program is busy.
    repaint();
}

void TNumLab::setPrecision(int p) {
    precision_ = p;
    update();
}

void TNumLab::setLabelWidth(int w) {
    labelWidth_ = w;
    update();
}

QString TNumLab::displayText() const {
    const QString text = QString::number(value_, 'f', precision_);
    // The 6 pixels leave 3 on each side of the centred text, frame included: at a width of 80,
    // text up to 74 pixels is shown.
    if (fontMetrics().horizontalAdvance(text) > labelWidth_ - 6)
        return QStringLiteral("*********");
    return text;
}

void TNumLab::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect box(0, 0, labelWidth_, height());
    qDrawShadePanel(&p, box, palette(), true, 2, &palette().brush(QPalette::Button));
    p.setPen(Qt::black);
    p.drawText(box, Qt::AlignCenter, displayText());
}

} // namespace trillmate
