/*
 * Gets the newest bout durations of one bird and turns them into numbers and words for a view. The
 * query result is copied into a plain list, and counting, wording and binning work on plain values
 * without touching the database. The bin width is chosen first from the largest duration and then
 * passed to the binning.
 */
#include "bout_durations.h"

#include "database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

namespace trillmate {

QList<int> recentBoutDurations(MyQuery& query, const QString& birdId, int limit) {
    query.sql().clear();
    // The limit is raised to at least 1, so zero or a negative number still gives a valid LIMIT
    // clause.
    query.sql().append(QStringLiteral("SELECT bout_duration FROM bouts WHERE bird_name = :bird "
                                      "ORDER BY recnum DESC LIMIT %1")
                           .arg(std::max(limit, 1)));
    // A reused query keeps its earlier bindings until they are cleared.
    query.clearBindings();
    query.bindValue(QStringLiteral(":bird"), birdId);
    query.execute();
    QList<int> durations;
    durations.reserve(query.recordCount());
    for (query.first(); !query.eof(); query.next())
        durations.append(query.fieldByName(QStringLiteral("bout_duration")).toInt());
    return durations;
}

int countInRange(const QList<int>& durations, int minDuration, int maxDuration) {
    // Both limits are excluded: with 100 and 200, durations of 101 and 199 count, 100 and 200 do
    // not.
    return int(std::count_if(durations.begin(), durations.end(),
                             [&](int d) { return d > minDuration && d < maxDuration; }));
}

QString durationsSummary(int inRange, int lookedAt, int minDuration, int maxDuration,
                         std::optional<int> selected) {
    const bool older = selected && *selected > inRange;
    if (inRange == 0) {
        QString text = QStringLiteral("no bout in range among the last %1").arg(lookedAt);
        if (older)
            text += QStringLiteral("; the next update selects %1 older ones").arg(*selected);
        return text;
    }
    QString text = QStringLiteral("%1 of the last %2 bouts lie between %3 and %4 ms")
                       .arg(inRange)
                       .arg(lookedAt)
                       .arg(minDuration)
                       .arg(maxDuration);
    if (inRange >= 10)
        text += QStringLiteral("; the next update copies the 10 newest of them");
    else if (older && inRange == 1)
        text += QStringLiteral("; the next update selects this one and older ones, up to 10");
    else if (older)
        text += QStringLiteral("; the next update selects these %1 and older ones, up to 10")
                    .arg(inRange);
    else
        text += QStringLiteral("; the next update copies these %1").arg(inRange);
    return text;
}

int readableBinWidth(int maxValue, int maxBins) {
    // The quotient is the index of the last bin, so it must stay below maxBins, which has to be at
    // least 1. For 1000 and 40 bins, width 20 gives index 50 and is passed over; width 50 gives 20
    // and is returned.
    for (qint64 power = 1;; power *= 10)
        for (int step : {1, 2, 5})
            if (qint64(maxValue) / (step * power) < maxBins)
                return int(step * power);
}

QList<int> histogram(const QList<int>& durations, int binWidth) {
    QList<int> bins;
    for (int d : durations) {
        // Negative durations land in bin 0, and binWidth must not be zero. With width 100, a
        // duration of 250 goes to bin 2 and grows the list to three bins.
        const qsizetype bin = std::max(d, 0) / binWidth;
        if (bins.size() <= bin)
            bins.resize(bin + 1, 0);
        ++bins[bin];
    }
    return bins;
}

bool hasBirdNameIndex(MyConnection& connection) {
    connection.ensureOpen();
    QSqlQuery query(connection.database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
            "AND TABLE_NAME = 'bouts' AND SEQ_IN_INDEX = 1 AND COLUMN_NAME = 'bird_name'")))
        throwDatabaseError(query.lastError());
    return query.next() && query.value(0).toInt() > 0;
}

} // namespace trillmate
