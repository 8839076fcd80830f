#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace trillmate {

class MyConnection;
class MyQuery;

// The durations of a bird's newest bouts (by recnum), newest first: one read-only query with
// the bird bound as a parameter. Throws EMyError.
QList<int> recentBoutDurations(MyQuery& query, const QString& birdId, int limit);

// How many durations lie strictly between the limits, as the bout selection counts them.
int countInRange(const QList<int>& durations, int minDuration, int maxDuration);

// The words under the durations view: "N of the last M bouts lie between MIN and MAX ms",
// and what the next update copies of them; or, when none lies in range, "no bout in range
// among the last M". `selected`, when known, is how many the next update selects: more than
// N when older bouts than those looked at also match.
QString durationsSummary(int inRange, int lookedAt, int minDuration, int maxDuration,
                         std::optional<int> selected = std::nullopt);

// A bin width a person reads easily (1, 2 or 5 times a power of ten) that cuts 0..maxValue
// into at most `maxBins` bins.
int readableBinWidth(int maxValue, int maxBins = 40);

// Counts per bin of width `binWidth` from 0; the last bin holds the largest duration.
QList<int> histogram(const QList<int>& durations, int binWidth);

// Whether `bouts` has an index whose first column is bird_name, read from
// information_schema (never changed). Throws EMyError.
bool hasBirdNameIndex(MyConnection& connection);

} // namespace trillmate
