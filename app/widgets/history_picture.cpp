/*
 * Lays out a training record as a picture of one row per day, paints it, finds the stretch under a
 * point and writes the picture to a PNG or PDF file. The constructor measures the outage labels
 * once, because the number of keyed outages decides the picture's height; size and paint then work
 * from that layout. Painting and hit-testing agree because both go through rowsTop and x. The
 * record is held by reference, so it must outlive the picture, and a changed record needs a new
 * picture.
 */
#include "history_picture.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

namespace trillmate {

namespace {

const QColor covered(0x43, 0xa0, 0x47), outage(0xe5, 0x39, 0x35), off(0xbd, 0xbd, 0xbd),
    quiet(0xff, 0xb7, 0x4d), night(0x45, 0x5a, 0x64);

QColor colourOf(TimePiece::Kind k) {
    return k == TimePiece::Covered  ? covered
           : k == TimePiece::Outage ? outage
           : k == TimePiece::Off    ? off
           : k == TimePiece::Dark   ? night
                                    : quiet;
}

QString kindWord(TimePiece::Kind k) {
    return k == TimePiece::Covered  ? QStringLiteral("covered")
           : k == TimePiece::Outage ? QStringLiteral("outage")
           : k == TimePiece::Off    ? QStringLiteral("off")
           : k == TimePiece::Dark   ? QStringLiteral("lights off")
                                    : QStringLiteral("source quiet");
}

} // namespace

// Both ends carry their date, since pieceAt can hand over a whole outage that runs past midnight.
// The cause is left out when empty.
QString pieceText(const TimePiece& piece, const QTimeZone& zone) {
    const auto at = [&](qint64 s) {
        return QDateTime::fromSecsSinceEpoch(s, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    QString text = QStringLiteral("%1 %2 to %3 (%4)")
                       .arg(kindWord(piece.kind), at(piece.from), at(piece.to),
                            spanText(piece.to - piece.from));
    if (!piece.cause.isEmpty())
        text += QStringLiteral(": ") + piece.cause;
    return text;
}

namespace {

QFont pictureFont() {
    QFont font;
    font.setPixelSize(12);
    return font;
}

QString hhmm(qint64 at, const QTimeZone& zone) {
    return QDateTime::fromSecsSinceEpoch(at, zone).toString(QStringLiteral("HH:mm"));
}

} // namespace

QString outageTimes(const Outage& o, const QTimeZone& zone) {
    return hhmm(o.from, zone) + QStringLiteral("\u2013") + hhmm(o.to, zone);
}

// Tries up to three forms per day and takes the first that fits: times with cause, times with
// number, bare numbers. The last is taken without a test, and paint cuts it if it is too long.
// Each day adds exactly one entry to rows, an empty one for a day without outages, because paint
// looks the labels up by the day's index.
OutageLabels outageLabels(const TrainingRecord& record, const QTimeZone& zone, int width,
                          const std::function<int(const QString&)>& advance) {
    OutageLabels out;
    const auto fits = [&](const QStringList& labels) {
        return advance(labels.join(QStringLiteral("; "))) <= width;
    };
    for (const DayRow& day : record.days) {
        const qint64 start = QDateTime(day.date, QTime(0, 0), zone).toSecsSinceEpoch();
        QStringList named, timed, numbered;
        for (const Outage& o : day.outages) {
            if (o.from < start)
                continue; // named on the row where it begins
            const QString times = outageTimes(o, zone);
            // Numbers run on across days: with two outages keyed so far, this day's are [3] and
            // [4]. If the causes fit after all, nothing is added to keyed and the next day starts
            // at [3] again.
            const QString key = QStringLiteral("[%1]").arg(out.keyed.size() + numbered.size() + 1);
            named.append(times + QLatin1Char(' ') + causePhrase(o.cause));
            timed.append(times + QLatin1Char(' ') + key);
            numbered.append(key);
        }
        if (fits(named)) {
            out.rows.append(named.join(QStringLiteral("; ")));
            continue;
        }
        out.rows.append(fits(timed) ? timed.join(QStringLiteral("; "))
                                    : numbered.join(QLatin1Char(' ')));
        // The same filter and order as above, so that keyed.size() + 1 gives each outage the
        // number already printed in its row.
        for (const Outage& o : day.outages)
            if (o.from >= start)
                out.keyed.append(QStringLiteral("[%1] %2 %3 (%4) %5")
                                     .arg(out.keyed.size() + 1)
                                     .arg(day.date.toString(Qt::ISODate), outageTimes(o, zone),
                                          spanText(o.to - o.from), o.cause));
    }
    return out;
}

QString pictureTitle(const TrainingRecord& record) {
    const QString period =
        QStringLiteral("%1 to %2")
            .arg(record.from.toString(Qt::ISODate), record.to.toString(Qt::ISODate));
    if (record.birds.isEmpty())
        return QStringLiteral("Training record of profile %1, %2").arg(record.profile, period);
    return QStringLiteral("Training record of %1 %2 (profile %3), %4")
        .arg(record.birds.size() == 1 ? QStringLiteral("bird") : QStringLiteral("birds"),
             record.birds.join(QStringLiteral(", ")), record.profile, period);
}

// Measures with the font and the width, 340 - 12 = 328 pixels, that paint uses for the labels; if
// either differed, a label judged to fit could be cut there.
HistoryPicture::HistoryPicture(const TrainingRecord& record, const QTimeZone& zone)
    : record_(record), zone_(zone) {
    const QFontMetrics fm(pictureFont());
    labels_ = outageLabels(record_, zone_, right - 12,
                           [&](const QString& text) { return fm.horizontalAdvance(text); });
}

// Seven days with two keyed outages give 96 + 720 + 340 = 1156 wide and 56 + 140 + 56 + 32 = 284
// high.
QSize HistoryPicture::size() const {
    return {left + dayWidth + right, rowsTop() + int(record_.days.size()) * rowHeight +
                                         legendHeight + int(labels_.keyed.size()) * keyedHeight};
}

qint64 HistoryPicture::dayStart(const DayRow& day) const {
    return QDateTime(day.date, QTime(0, 0), zone_).toSecsSinceEpoch();
}

int HistoryPicture::x(const DayRow& day, qint64 at) const {
    // A day of 23 or 25 hours fills the same width.
    const qint64 start = dayStart(day);
    // Measured to the next local midnight rather than taken as 86400 seconds. On a 24-hour day a
    // pixel is 120 seconds, so noon falls at 96 + 360 = 456; the lower bound of 1 keeps the
    // divisor above zero.
    const qint64 length =
        QDateTime(day.date.addDays(1), QTime(0, 0), zone_).toSecsSinceEpoch() - start;
    return left + int(double(at - start) / double(std::max<qint64>(length, 1)) * dayWidth);
}

// Draws with the painter's current font and pen, which paint sets beforehand. The quiet and night
// entries appear only when the record names a source or its dark total is above zero.
void HistoryPicture::paintLegend(QPainter& p, int y) const {
    const QFontMetrics fm(p.font());
    int lx = left;
    QList<TimePiece::Kind> kinds{TimePiece::Covered, TimePiece::Outage, TimePiece::Off};
    if (!record_.source.isEmpty())
        kinds.append(TimePiece::SourceQuiet);
    if (record_.dark > 0)
        kinds.append(TimePiece::Dark);
    for (const TimePiece::Kind k : kinds) {
        p.fillRect(QRect(lx, y, 14, 14), colourOf(k));
        const QString word =
            k == TimePiece::Covered  ? QStringLiteral("covered: a fresh set")
            : k == TimePiece::Outage ? QStringLiteral("outage: refreshing on, no fresh set")
            : k == TimePiece::Off    ? QStringLiteral("off: refreshing switched off")
            : k == TimePiece::Dark   ? QStringLiteral("night: lights off, no set due")
                                     : QStringLiteral("%1 offered no set").arg(record_.source);
        p.drawText(lx + 20, y + 12, word);
        lx += 20 + fm.horizontalAdvance(word) + 24;
    }
}

void HistoryPicture::paint(QPainter& p) const {
    p.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
    p.setPen(Qt::black);
    const QFont font = pictureFont();
    const QFontMetrics fm(font);
    QFont bold = font;
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QPoint(8, 18), pictureTitle(record_));
    p.setFont(font);
    const int rows = rowsTop();
    if (legendAbove())
        paintLegend(p, 26);
    const int bottom = rows + int(record_.days.size()) * rowHeight;
    // The hours, and a line every three.
    for (int h = 0; h <= 24; h += 3) {
        // The last step, h = 24, gives the right edge, 96 + 720 = 816, labelled 24:00.
        const int hx = left + h * dayWidth / 24;
        p.setPen(QColor(0x90, 0x90, 0x90));
        p.drawLine(hx, rows - 4, hx, bottom);
        p.setPen(Qt::black);
        const QString label = QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0'));
        p.drawText(hx - fm.horizontalAdvance(label) / 2, rows - 8, label);
    }
    p.drawText(left + dayWidth + 28, rows - 8, QStringLiteral("outages"));
    for (qsizetype i = 0; i < record_.days.size(); ++i) {
        const DayRow& day = record_.days[i];
        const int y = rows + int(i) * rowHeight;
        p.setPen(Qt::black);
        p.drawText(QRect(4, y, left - 10, rowHeight), Qt::AlignRight | Qt::AlignVCenter,
                   day.date.toString(Qt::ISODate));
        for (const TimePiece& piece : day.pieces) {
            // A stretch under two minutes can start and end on one pixel; it still gets a width of
            // 1, so a short outage stays visible.
            const int x0 = x(day, piece.from), x1 = std::max(x(day, piece.to), x0 + 1);
            p.fillRect(QRect(x0, y + 2, x1 - x0, rowHeight - 4), colourOf(piece.kind));
        }
        p.setPen(outage.darker(130));
        p.drawText(QRect(left + dayWidth + 8, y, right - 12, rowHeight), Qt::AlignVCenter,
                   fm.elidedText(labels_.rows.value(i), Qt::ElideRight, right - 12));
    }
    p.setPen(Qt::black);
    p.drawRect(left, rows, dayWidth, bottom - rows);
    const int ly = bottom + 18;
    paintLegend(p, ly);
    p.drawText(left, ly + 32, QStringLiteral("hours of the day (local time)"));
    // The outages whose labels did not fit beside their rows, by their numbers.
    p.setPen(outage.darker(130));
    const int keyedWidth = size().width() - left - 8;
    for (qsizetype i = 0; i < labels_.keyed.size(); ++i)
        p.drawText(left, ly + legendHeight - 8 + int(i) * keyedHeight,
                   fm.elidedText(labels_.keyed[i], Qt::ElideRight, keyedWidth));
}

// Reverses the geometry of paint: y = 120 with rows from 56 is row 64 / 20 = 3. The test against
// rowsTop comes first because the division rounds toward zero and would put a point just above the
// rows into row 0. Both ends of a stretch count, so on a pixel shared by two the earlier in the
// list wins.
std::optional<TimePiece> HistoryPicture::pieceAt(QPoint at) const {
    if (at.y() < rowsTop() || at.x() < left || at.x() > left + dayWidth)
        return std::nullopt;
    const qsizetype row = (at.y() - rowsTop()) / rowHeight;
    if (row >= record_.days.size())
        return std::nullopt;
    const DayRow& day = record_.days[row];
    for (const TimePiece& piece : day.pieces)
        if (at.x() >= x(day, piece.from) && at.x() <= x(day, piece.to)) {
            // The whole stretch, not only its part of the day.
            if (piece.kind == TimePiece::Outage)
                for (const Outage& o : day.outages)
                    if (o.from <= piece.from && o.to >= piece.to)
                        return TimePiece{o.from, o.to, TimePiece::Outage, o.cause};
            return piece;
        }
    return std::nullopt;
}

// The suffix pdf, in upper or lower case, selects a PDF; any other name gets PNG data, whatever
// its suffix.
QString HistoryPicture::write(const QString& path) const {
    const QString shown = QDir::toNativeSeparators(path);
    if (QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0) {
        QPdfWriter pdf(path);
        pdf.setResolution(72); // a pixel of the picture is a point of the page
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setPageSize(QPageSize(QSizeF(size()), QPageSize::Point));
        pdf.setTitle(pictureTitle(record_));
        QPainter p;
        if (!p.begin(&pdf))
            return QStringLiteral("%1 cannot be written").arg(shown);
        paint(p);
        p.end();
        // Looked at after end, which finishes the document; an empty or absent file counts as a
        // failure.
        return QFileInfo(path).size() > 0 ? QString()
                                          : QStringLiteral("%1 cannot be written").arg(shown);
    }
    QImage image(size(), QImage::Format_RGB32);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter p(&image);
        paint(p);
    }
    return image.save(path, "PNG") ? QString() : QStringLiteral("%1 cannot be written").arg(shown);
}

} // namespace trillmate
