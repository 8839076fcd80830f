#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QTime>
#include <QTimeZone>
#include <optional>

namespace trillmate {

// The room's light cycle as the lab writes it: "07:00-21:00", or several ranges
// ("06:00-12:00,13:00-20:00"); a range may run across midnight ("21:00-07:00"). The rule is in
// local wall-clock time, so a clock change keeps the lights at 07:00 on the clock. Always lit
// when no range is given.
class LightSchedule {
public:
    struct Range {
        QTime on, off;
        bool operator==(const Range&) const = default;
    };

    LightSchedule() = default;
    // "always" or empty: always lit. Throws nothing: `why` gets what cannot be read.
    static std::optional<LightSchedule> parse(const QString& text, QString* why = nullptr);

    bool always() const { return ranges_.isEmpty(); }
    const QList<Range>& ranges() const { return ranges_; }
    // As the settings file spells it: "07:00-21:00,…" or "always".
    QString text() const;
    // "07:00–21:00" and "06:00–12:00 and 13:00–20:00", for a sentence.
    QString prose() const;

    // The lit stretches within [from, to), in seconds since the epoch, merged and in order.
    QList<QPair<qint64, qint64>> litSpans(qint64 from, qint64 to, const QTimeZone& zone) const;
    bool lit(qint64 at, const QTimeZone& zone) const;
    bool lit(const QDateTime& at) const;
    // The next moment after `at` when the lights go on or off; none when always lit.
    std::optional<qint64> nextChange(qint64 at, const QTimeZone& zone) const;
    QDateTime nextChange(const QDateTime& at) const;
    // How long it was lit within [from, to).
    qint64 litSeconds(qint64 from, qint64 to, const QTimeZone& zone) const;
    // The moment by which `seconds` of lit time have passed since `from`.
    qint64 afterLit(qint64 from, qint64 seconds, const QTimeZone& zone) const;

    bool operator==(const LightSchedule&) const = default;

private:
    QList<Range> ranges_;
};

// The moment a local wall-clock time falls on: in a gap of a clock change, the first moment
// after it (the clock has passed the time); at a time the clock shows twice, the first.
qint64 wallClockMoment(QDate date, QTime time, const QTimeZone& zone);

} // namespace trillmate
