#pragma once

#include "record/training_record.h"

#include <QPoint>
#include <QSize>
#include <QStringList>
#include <QTimeZone>
#include <functional>
#include <optional>

class QPainter;

namespace trillmate {

// An outage's clock times, "12:35\u201314:30".
QString outageTimes(const Outage& o, const QTimeZone& zone);

// The outages' labels beside the day rows: each outage is named where it begins, in a few
// words ("12:35–14:30 database unreachable"). Where a row's labels do not fit `width`
// (as `advance` measures a text), they become numbers ("12:35–14:30 [1]", or "[1] [2]")
// keyed to `keyed`, the list below the picture, which gives each one whole.
struct OutageLabels {
    QStringList rows;  // one per day
    QStringList keyed; // "[1] 2026-12-15 12:35–14:30 (1 h 55 min) CAUSE"
};
OutageLabels outageLabels(const TrainingRecord& record, const QTimeZone& zone, int width,
                          const std::function<int(const QString&)>& advance);

// The picture's title: the bird, the profile and the period.
QString pictureTitle(const TrainingRecord& record);

// The training record as a picture: one row per day, 24 hours wide; covered green, an
// outage red and labelled, off grey; with axes and a legend (above the rows as well for a
// period longer than a month).
class HistoryPicture {
public:
    HistoryPicture(const TrainingRecord& record, const QTimeZone& zone);

    QSize size() const;
    void paint(QPainter& p) const;
    // The stretch under a point of the picture, if any.
    std::optional<TimePiece> pieceAt(QPoint at) const;
    // Writes a .png or a .pdf; returns an empty text or why it could not be written.
    QString write(const QString& path) const;

    static constexpr int left = 96, top = 56, rowHeight = 20, dayWidth = 720, right = 340;
    static constexpr int legendHeight = 56, keyedHeight = 16, legendAboveFrom = 32;
    // Where the day rows begin: below the legend when it is drawn above them too.
    int rowsTop() const { return legendAbove() ? top + 28 : top; }

private:
    bool legendAbove() const { return record_.days.size() >= legendAboveFrom; }
    void paintLegend(QPainter& p, int y) const;
    int x(const DayRow& day, qint64 at) const;
    qint64 dayStart(const DayRow& day) const;

    const TrainingRecord& record_;
    QTimeZone zone_;
    OutageLabels labels_;
};

// The text of a stretch, as a tooltip gives it: its kind, times and cause.
QString pieceText(const TimePiece& piece, const QTimeZone& zone);

} // namespace trillmate
