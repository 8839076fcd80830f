#pragma once

#include "engine/training_record.h"

#include <QPoint>
#include <QSize>
#include <QTimeZone>
#include <optional>

class QPainter;

namespace trillmate {

// The training record as a picture: one row per day, 24 hours wide; covered green, an
// outage red and labelled, off grey; with axes and a legend.
class HistoryPicture {
public:
    HistoryPicture(const TrainingRecord& record, const QTimeZone& zone)
        : record_(record), zone_(zone) {}

    QSize size() const;
    void paint(QPainter& p) const;
    // The stretch under a point of the picture, if any.
    std::optional<TimePiece> pieceAt(QPoint at) const;
    // Writes a .png or a .pdf; returns an empty text or why it could not be written.
    QString write(const QString& path) const;

    static constexpr int left = 96, top = 56, rowHeight = 20, dayWidth = 720, right = 340;
    static constexpr int legendHeight = 56;

private:
    int x(const DayRow& day, qint64 at) const;
    qint64 dayStart(const DayRow& day) const;

    const TrainingRecord& record_;
    QTimeZone zone_;
};

// The text of a stretch, as a tooltip gives it: its kind, times and cause.
QString pieceText(const TimePiece& piece, const QTimeZone& zone);

} // namespace trillmate
