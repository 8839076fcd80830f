#include "ttrackbar.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <algorithm>
#include <optional>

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

void TTrackBar::keyPressEvent(QKeyEvent* event) {
    const std::optional<SliderAction> action =
        event->key() == Qt::Key_Up         ? std::optional(SliderSingleStepSub)
        : event->key() == Qt::Key_Down     ? std::optional(SliderSingleStepAdd)
        : event->key() == Qt::Key_PageUp   ? std::optional(SliderPageStepSub)
        : event->key() == Qt::Key_PageDown ? std::optional(SliderPageStepAdd)
                                           : std::nullopt;
    if (!action) {
        QSlider::keyPressEvent(event);
        return;
    }
    triggerAction(*action);
    event->accept();
}

void TTrackBar::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    const int range = maximum() - minimum();
    if (tickPosition() == NoTicks || range <= 0 ||
        (tickInterval() > 0 && range % tickInterval() == 0))
        return;
    // The ticks once more, a range apart: at the start, drawn already, and at the end.
    QPainter p(this);
    QStyleOptionSlider ticks;
    initStyleOption(&ticks);
    ticks.subControls = QStyle::SC_SliderTickmarks;
    ticks.tickInterval = range;
    style()->drawComplexControl(QStyle::CC_Slider, &ticks, &p, this);
}

} // namespace trillmate
