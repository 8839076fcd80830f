/*
 * Paints counts as bars, with the range between two limits shaded behind them. The setters store
 * their values and ask for a repaint; paintEvent() then takes the ends and steps of both axes from
 * scaleFor() and maps values to pixels through two small functions. The order of painting matters:
 * background, range, bars, then axes and labels on top.
 */
#include "histogram_view.h"

#include "bird_records/bout_durations.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace trillmate {

THistogram::THistogram(QWidget* parent) : QWidget(parent) {
    // Qt then clears nothing before a paint, so paintEvent() has to fill the whole widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 200);
}

void THistogram::setBins(const QList<int>& bins, int binWidth) {
    bins_ = bins;
    binWidth_ = std::max(binWidth, 1);
    update();
}

void THistogram::setRange(int low, int high) {
    low_ = low;
    high_ = high;
    update();
}

THistogram::Scale THistogram::scaleFor(const QList<int>& bins, int binWidth, int low, int high) {
    Scale s;
    const int tallest = bins.isEmpty() ? 0 : *std::max_element(bins.begin(), bins.end());
    s.yStep = readableBinWidth(std::max(tallest, 1), 6);
    // The first step above the tallest bar: with a step of 5, a tallest of 12 gives 15 and one of
    // 15 gives 20. It is at least one step, so y() does not divide by zero.
    s.top = (tallest / s.yStep + 1) * s.yStep;
    // Reaches the last bar and both limits, and at least 100: 12 bins of 20 with limits 30 and 500
    // end at 500, not 240.
    s.right = std::max({int(bins.size()) * binWidth, high, low, 100});
    s.xStep = readableBinWidth(s.right, 8);
    return s;
}

void THistogram::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().color(QPalette::Base));
    const Scale s = scale();
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    // Room for the count labels and the titles.
    const QRect plot = rect().adjusted(fm.horizontalAdvance(QString::number(s.top)) + line + 14,
                                       line, -line * 2, -(line * 2 + 10));
    if (plot.width() < 10 || plot.height() < 10)
        return;
    auto x = [&](qreal v) { return plot.left() + v * plot.width() / s.right; };
    auto y = [&](qreal v) { return plot.bottom() - v * plot.height() / s.top; };

    // Limits beyond the axis are drawn at its ends, and a high below low gives a range of no width
    // at low.
    const qreal low = std::clamp(low_, 0, s.right), high = std::clamp(high_, 0, s.right);
    const QRectF range(QPointF(x(low), plot.top()), QPointF(x(std::max(low, high)), plot.bottom()));
    p.fillRect(range, QColor(255, 200, 0, 90));
    p.setPen(QColor(200, 140, 0));
    p.drawRect(range);

    QPainterPath bars;
    // One path for all bars: it drops to the axis at each bar's right edge, where the next bar
    // starts.
    bars.moveTo(x(0), y(0));
    for (qsizetype i = 0; i < bins_.size(); ++i) {
        const qreal left = qreal(i * binWidth_), right = left + binWidth_;
        bars.lineTo(x(left), y(bins_[i]));
        bars.lineTo(x(right), y(bins_[i]));
        bars.lineTo(x(right), y(0));
    }
    bars.closeSubpath();
    p.setPen(QColor(30, 60, 110));
    p.setBrush(QColor(60, 110, 180));
    p.drawPath(bars);

    const QColor text = palette().color(QPalette::Text);
    p.setPen(text);
    p.setBrush(Qt::NoBrush);
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    p.drawLine(plot.bottomLeft(), plot.topLeft());
    // A 64-bit counter, since the step past an end near the largest int would overflow an int.
    for (qint64 v = 0; v <= s.right; v += s.xStep) {
        const int at = int(x(v));
        p.drawLine(at, plot.bottom(), at, plot.bottom() + 4);
        const QString label = QString::number(v);
        p.drawText(at - fm.horizontalAdvance(label) / 2, plot.bottom() + 6 + fm.ascent(), label);
    }
    for (qint64 v = 0; v <= s.top; v += s.yStep) {
        const int at = int(y(v));
        p.drawLine(plot.left() - 4, at, plot.left(), at);
        const QString label = QString::number(v);
        p.drawText(plot.left() - 6 - fm.horizontalAdvance(label), at + fm.ascent() / 2, label);
    }
    p.drawText(QRect(plot.left(), height() - line - 2, plot.width(), line), Qt::AlignCenter,
               QStringLiteral("bout duration (ms)"));
    p.save();
    // With the origin halfway down the left edge and a quarter turn anticlockwise, text laid out
    // as horizontal reads upwards.
    p.translate(2, plot.center().y());
    p.rotate(-90);
    p.drawText(QRect(-plot.height() / 2, 0, plot.height(), line), Qt::AlignCenter,
               QStringLiteral("bouts"));
    p.restore();
}

} // namespace trillmate
