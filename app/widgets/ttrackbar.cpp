#include "ttrackbar.h"

#include <QStyleOptionSlider>
#include <algorithm>

namespace trillmate {

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksBelow);
    connect(this, &QAbstractSlider::actionTriggered, this, [this] { emit changed(); });
}

void TTrackBar::initStyleOption(QStyleOptionSlider* option) const {
    QSlider::initStyleOption(option);
    // Painting and the mouse both go by this rectangle: what is drawn is what is hit.
    option->rect.setHeight(std::min(option->rect.height(), rowHeight));
}

} // namespace trillmate
