#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <string_view>
#include <vector>

class QFile;

namespace trillmate {

// The program's CSV logs (the playback log, the session log): how a record is written, and
// the one reader of them all. Records end in CRLF (or LF); fields may be quoted.

// One CSV line (no line end) with fields quoted where they need it.
// A field that a spreadsheet would take for a formula (= + - @ first, and no number) is
// written with a ' before it; csvField gives back the field as it was.
QString csvLine(const QStringList& fields);
QString csvField(const QString& written);

// Whether a record of a log starts at p: its time, "2026-12-15T". Where a quote has not
// closed, a line end followed by one ends a broken record, so that a stray quote does not
// swallow the rest of the log.
bool logRecordStartsAt(const char* p, const char* end);

// Appends one whole record to a CSV log, writing the header to a new one; a log whose header
// differs is first moved aside, never rewritten. Returns an empty text or why not.
QString appendCsvRecord(const QString& path, const QStringList& header, const QStringList& fields);

// The fields of one record: views of the bytes read, copied only where quotes are undone. A
// log of a year is tens of megabytes.
using CsvFields = std::vector<std::string_view>;
inline QString csvText(std::string_view field) {
    return QString::fromUtf8(field.data(), qsizetype(field.size()));
}

// Calls `each` with the fields of every record of `data`, blank lines skipped. A record that
// a stray quote broke (see logRecordStartsAt) is skipped.
void eachCsvRecord(QByteArrayView data, const std::function<void(const CsvFields&)>& each);
// The same for a log's file after its header, which `header` gets first (empty for an empty
// log), read a few megabytes at a time, so that a log of a gigabyte is never held whole. A
// log that is not there has no records. Throws EInOutError when it cannot be read.
void eachCsvRecordOf(const QString& path, const std::function<void(const CsvFields&)>& header,
                     const std::function<void(const CsvFields&)>& each);

// The most one record (or the header) of a log that is followed as it grows may be; a longer
// one is left out.
inline constexpr qsizetype maxRecordBytes = 64 * 1024;

// Where each whole record of a log's appended `bytes` ends: after a line end outside quotes.
// A stray quote ends its record at the first line end that a record's time follows, and a
// record past the cap at its next line end: both are `broken`, and left out. What follows the
// last line end is a record still being written.
struct RecordEnd {
    qsizetype end = 0;
    bool broken = false;
};
QList<RecordEnd> recordEnds(const QByteArray& bytes);

// The records of a CSV text as texts.
QList<QStringList> parseCsv(QByteArrayView text);

// A log's columns by the names its header gives them: a reader asks for a column by its name,
// so that a log of an older version (fewer columns at the end) reads as far as it goes.
class CsvColumns {
public:
    CsvColumns() = default;
    explicit CsvColumns(const QStringList& header);
    explicit CsvColumns(const CsvFields& header);
    // The column's place, or -1 where the log has no such column.
    qsizetype operator[](QLatin1StringView name) const { return index_.value(name, -1); }
    bool has(QLatin1StringView name) const { return index_.contains(name); }

private:
    QHash<QString, qsizetype> index_;
};

// A field by its place; empty past the record's end or for a missing column (-1).
inline std::string_view csvAt(const CsvFields& fields, qsizetype i) {
    return i >= 0 && size_t(i) < fields.size() ? fields[size_t(i)] : std::string_view();
}
inline QString csvAt(const QStringList& fields, qsizetype i) {
    return i >= 0 && i < fields.size() ? fields[i] : QString();
}

// Seconds since the epoch of "2026-12-15T21:30:05+01:00", as the logs write their times;
// LLONG_MIN for anything else. Faster than a QDateTime: a log of a year has a million times.
qint64 logSeconds(std::string_view t);

// A log's header and its last records, read from its end, since a log of months is large:
// the records whole within the last `bytes`, each as texts.
struct CsvTail {
    CsvColumns columns;
    QList<QStringList> records;
};
CsvTail readCsvTail(QFile& file, qint64 bytes);

} // namespace trillmate
