#pragma once

#include <QChar>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QVariant>

namespace trillmate {

enum class DateOrder { DayFirst, MonthFirst, YearFirst };

// The user's date and time formats, as the window shows dates and reads them back.
// Patterns use the tokens d dd M MM yy yyyy, h hh H HH m mm s ss and AP/ap, joined by one
// separator character, so that everything shown can be read back.
struct RegionalSettings {
    QString shortDateFormat = QStringLiteral("yyyy-MM-dd");
    QChar dateSeparator = QLatin1Char('-');
    QString longTimeFormat = QStringLiteral("HH:mm:ss");
    QChar timeSeparator = QLatin1Char(':');
    QChar decimalSeparator = QLatin1Char('.');
    QString amText = QStringLiteral("AM");
    QString pmText = QStringLiteral("PM");

    DateOrder dateOrder() const;

    // Numeric formats derived from a locale; where the locale's own formats use month
    // names, quoted text or a time-zone name, a numeric form takes their place.
    static RegionalSettings fromLocale(const QLocale& locale);
    // fromLocale(QLocale::system()), worked out once.
    static const RegionalSettings& system();
};

QString formatDate(QDate date, const RegionalSettings& rs);
QString formatTime(QTime time, const RegionalSettings& rs);

// A column value as a data-aware text shows it: a date in the short date format, a date and
// time as that date followed by a blank and the long time format when the time is not
// midnight, an empty text for NULL.
QString displayText(const QVariant& value, const RegionalSettings& rs);

// Reads a date with an optional time under the given settings; `today` fixes the current
// year and the two-digit year window. The result is a wall-clock value (kept as UTC, so no
// daylight-saving shift enters the arithmetic).
// Throws EConvertError.
QDateTime strToDateTime(const QString& text, const RegionalSettings& rs, QDate today);

// Whole days from `from` to `now`, truncated toward zero.
int ageInDays(const QDateTime& from, const QDateTime& now);

// The local date and time as a wall-clock value comparable with strToDateTime's results.
QDateTime wallClockNow();

} // namespace trillmate
