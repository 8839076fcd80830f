/*
 * Reads a light rule from text and answers when the lights are on, in seconds since the epoch.
 * Parsing yields a list of wall-clock ranges, and an empty list stands for always lit. The time
 * questions other than the always-lit shortcuts go through litSpans, which turns ranges into real
 * moments day by day with wallClockMoment, so clock changes are handled in one place. Its spans
 * are clipped, sorted and merged, and the other methods rely on that.
 */
#include "light_schedule.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <climits>

namespace trillmate {

std::optional<LightSchedule> LightSchedule::parse(const QString& text, QString* why) {
    LightSchedule s;
    const QString t = text.trimmed();
    if (t.isEmpty() || t.compare(QLatin1String("always"), Qt::CaseInsensitive) == 0)
        return s;
    static const QRegularExpression range(
        QStringLiteral("^\\s*(\\d{1,2}:\\d{2})\\s*-\\s*(\\d{1,2}:\\d{2})\\s*$"));
    // Empty parts are kept by the split, so a trailing comma as in "07:00-21:00," is refused
    // rather than ignored.
    for (const QString& part : t.split(QLatin1Char(','))) {
        const QRegularExpressionMatch m = range.match(part);
        // Padding lets "7:00" be read as "07:00". The pattern checks digits only; a time such as
        // "24:00" passes it and is caught by isValid().
        const QTime on = QTime::fromString(m.captured(1).rightJustified(5, QLatin1Char('0')),
                                           QStringLiteral("HH:mm"));
        const QTime off = QTime::fromString(m.captured(2).rightJustified(5, QLatin1Char('0')),
                                            QStringLiteral("HH:mm"));
        if (!m.hasMatch() || !on.isValid() || !off.isValid()) {
            if (why)
                *why = QStringLiteral("is not a list of ranges such as 07:00-21:00: \"%1\"")
                           .arg(part.trimmed());
            return std::nullopt;
        }
        // litSpans takes an end not later than its start as falling on the next day, so equal
        // times would otherwise mean a full day of light.
        if (on == off) {
            if (why)
                *why = QStringLiteral("holds a range that ends where it starts: \"%1\"")
                           .arg(part.trimmed());
            return std::nullopt;
        }
        s.ranges_.append({on, off});
    }
    return s;
}

QString LightSchedule::text() const {
    if (always())
        return QStringLiteral("always");
    QStringList parts;
    for (const Range& r : ranges_)
        parts.append(r.on.toString(QStringLiteral("HH:mm")) + QLatin1Char('-') +
                     r.off.toString(QStringLiteral("HH:mm")));
    return parts.join(QLatin1Char(','));
}

QString LightSchedule::prose() const {
    QStringList parts;
    for (const Range& r : ranges_)
        parts.append(r.on.toString(QStringLiteral("HH:mm")) + QChar(0x2013) +
                     r.off.toString(QStringLiteral("HH:mm")));
    // An always-lit rule has no ranges and gives an empty string here, unlike text().
    if (parts.size() <= 1)
        return parts.value(0);
    return parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           parts.last();
}

qint64 wallClockMoment(QDate date, QTime time, const QTimeZone& zone) {
    // The wall time read as if it were UTC; the zone's offsets on either side of it.
    const qint64 naive = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    // A day to each side is further than any zone's offset, so the two lookups fall clearly before
    // and after a change near this time.
    const int before = zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(naive - 86400));
    const int after = zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(naive + 86400));
    qint64 best = LLONG_MAX;
    for (const int offset : {before, after}) {
        const qint64 m = naive - offset;
        // An offset counts only if the zone really has it at the moment it leads to. With clocks
        // going from +2 to +1 at 01:00 UTC, 02:30 fits both 00:30 and 01:30 UTC, and the smaller
        // wins.
        if (zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(m)) == offset)
            best = std::min(best, m);
    }
    // In a gap neither offset fits. With clocks going from +1 to +2 at 01:00 UTC, 02:30 gives
    // 01:30 and 00:30 UTC, both refused, and the result is the change itself, 01:00 UTC.
    if (best != LLONG_MAX)
        return best;
    // In the gap of a clock change: the clock jumps past the time at the change.
    const QTimeZone::OffsetData change =
        zone.nextTransition(QDateTime::fromSecsSinceEpoch(naive - after - 1));
    return change.atUtc.isValid() ? change.atUtc.toSecsSinceEpoch() : naive - after;
}

QList<QPair<qint64, qint64>> LightSchedule::litSpans(qint64 from, qint64 to,
                                                     const QTimeZone& zone) const {
    QList<QPair<qint64, qint64>> spans;
    if (from >= to)
        return spans;
    if (always())
        return {{from, to}};
    // Every range's lit stretch of each local day that could touch [from, to).
    const QDate first = QDateTime::fromSecsSinceEpoch(from, zone).date().addDays(-1);
    const QDate last = QDateTime::fromSecsSinceEpoch(to, zone).date();
    QList<QPair<qint64, qint64>> all;
    for (QDate d = first; d <= last; d = d.addDays(1))
        for (const Range& r : ranges_) {
            const qint64 on = wallClockMoment(d, r.on, zone);
            const qint64 off = wallClockMoment(r.off > r.on ? d : d.addDays(1), r.off, zone);
            // A range that lies wholly in a clock change's gap has both ends at the same moment
            // and is dropped.
            if (off > on)
                all.append({std::max(on, from), std::min(off, to)});
        }
    std::sort(all.begin(), all.end());
    for (const auto& [a, b] : all) {
        // Clipping turns a stretch outside the window into one that ends at or before its start.
        if (a >= b)
            continue;
        // Touching stretches are joined too, so "06:00-12:00,12:00-18:00" shows no change at noon.
        if (!spans.isEmpty() && a <= spans.last().second)
            spans.last().second = std::max(spans.last().second, b);
        else
            spans.append({a, b});
    }
    return spans;
}

bool LightSchedule::lit(qint64 at, const QTimeZone& zone) const {
    return always() || !litSpans(at, at + 1, zone).isEmpty();
}

bool LightSchedule::lit(const QDateTime& at) const {
    return lit(at.toSecsSinceEpoch(), at.timeZone());
}

std::optional<qint64> LightSchedule::nextChange(qint64 at, const QTimeZone& zone) const {
    if (always())
        return std::nullopt;
    // A week ahead holds a change of any rule that has one; a rule lit all day has none.
    const qint64 horizon = at + 8 * 86400;
    const QList<QPair<qint64, qint64>> spans = litSpans(at, horizon, zone);
    if (spans.isEmpty())
        return std::nullopt;
    // Spans are clipped to start at `at`, so a later start means it is dark now and the lights go
    // on then. Otherwise it is lit, and the span's end is the change: from 10:00, "07:00-21:00"
    // gives 21:00. A span reaching the horizon has no end to report.
    if (spans.first().first > at)
        return spans.first().first;
    return spans.first().second < horizon ? std::optional(spans.first().second) : std::nullopt;
}

QDateTime LightSchedule::nextChange(const QDateTime& at) const {
    const auto next = nextChange(at.toSecsSinceEpoch(), at.timeZone());
    return next ? QDateTime::fromSecsSinceEpoch(*next, at.timeZone()) : QDateTime();
}

qint64 LightSchedule::litSeconds(qint64 from, qint64 to, const QTimeZone& zone) const {
    qint64 n = 0;
    // The spans do not overlap, so light from overlapping ranges is counted once.
    for (const auto& [a, b] : litSpans(from, to, zone))
        n += b - a;
    return n;
}

qint64 LightSchedule::afterLit(qint64 from, qint64 seconds, const QTimeZone& zone) const {
    if (always())
        return from + seconds;
    qint64 left = seconds;
    qint64 at = from;
    // A week at a time: a rule lights each day for a while.
    for (int week = 0; week < 520; ++week) {
        // Consecutive windows share only their excluded end, so no second counts twice. For 7200
        // seconds from 20:00 under "07:00-21:00", the first span uses 3600 and the next day's
        // gives 08:00.
        for (const auto& [a, b] : litSpans(at, at + 7 * 86400, zone)) {
            // With >=, time used up exactly at lights-off gives that moment, not the next morning.
            if (b - a >= left)
                return a + left;
            left -= b - a;
        }
        at += 7 * 86400;
    }
    // The loop's bound ends the search when the weeks run out, and the moment reached is returned.
    return at;
}

} // namespace trillmate
