#include "ttrackbar.h"

namespace trillmate {

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksBelow);
    connect(this, &QAbstractSlider::actionTriggered, this, [this] { emit changed(); });
}

} // namespace trillmate
