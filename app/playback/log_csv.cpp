/*
 * Writes CSV log records and reads them back from memory, from a whole file in pieces, or from a
 * file's end. Writing goes through csvLine, parsing through eachCsvRecord, which also takes off
 * the mark against formulas. Both eachCsvRecord and recordEnds use the time at a record's start to
 * recover from a stray quote, and the file readers use it to cut between records. A change to the
 * quoting or to the time's shape therefore has to be made in the writer and in these readers
 * together.
 */
#include "log_csv.h"

#include "platform/durable_file.h"
#include "runtime/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <deque>
#include <string>

namespace trillmate {

namespace {

// What a spreadsheet would run as a formula: a field that begins with = + - or @ and is no
// number. It is written with a ' before it, as spreadsheets themselves keep text.
bool formulaLike(const QString& f) {
    // "-3.5" reads as a number and stays as it is; "-3 dB" does not, and counts as a formula.
    if (f.isEmpty() || !QStringLiteral("=+-@").contains(f.front()))
        return false;
    bool number = false;
    f.toDouble(&number);
    return !number;
}

// A field as it was before the writer kept it from being a formula. Rare: only a field that
// starts with ' and one of = + - @ is looked at twice.
std::string_view written(std::string_view f) {
    // "'=A1" gives "=A1", while "'tis" and "'-5" stay whole, since the writer puts no mark before
    // such texts.
    if (f.size() > 1 && f[0] == '\'' && std::string_view("=+-@").find(f[1]) != f.npos &&
        formulaLike(csvText(f.substr(1))))
        return f.substr(1);
    return f;
}

} // namespace

// Undoes the mark only, not the quotes; fields from eachCsvRecord have been through the same step
// already.
QString csvField(const QString& written) {
    return written.size() > 1 && written.front() == QLatin1Char('\'') && formulaLike(written.mid(1))
               ? written.mid(1)
               : written;
}

bool logRecordStartsAt(const char* p, const char* end) {
    static const char shape[] = "dddd-dd-ddT";
    // The shape has 11 characters without its closing zero. A time cut short by the end of the
    // data is no start, and nothing past end is read.
    if (end - p < qsizetype(sizeof shape - 1))
        return false;
    for (size_t i = 0; i + 1 < sizeof shape; ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(p[i])) : p[i] != shape[i])
            return false;
    return true;
}

QString csvLine(const QStringList& fields) {
    QStringList out;
    for (const QString& raw : fields) {
        // The mark goes on before the quotes: "=A,B" becomes "'=A,B" and then gets its quotes.
        // Readers undo the two in the opposite order.
        const QString f = formulaLike(raw) ? QLatin1Char('\'') + raw : raw;
        const bool quote = f.contains(QLatin1Char(',')) || f.contains(QLatin1Char('"')) ||
                           f.contains(QLatin1Char('\n')) || f.contains(QLatin1Char('\r')) ||
                           (!f.isEmpty() && (f.front().isSpace() || f.back().isSpace()));
        if (quote) {
            QString q = f;
            q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            out.append(QLatin1Char('"') + q + QLatin1Char('"'));
        } else {
            out.append(f);
        }
    }
    return out.join(QLatin1Char(','));
}

QList<RecordEnd> recordEnds(const QByteArray& bytes) {
    QList<RecordEnd> ends;
    bool quoted = false;
    qsizetype start = 0;
    const char* data = bytes.constData();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = data[i];
        if (c == '"') {
            // A doubled quote inside a field flips this twice, so it needs no case of its own.
            quoted = !quoted;
        } else if (c == '\n') {
            const qsizetype length = i + 1 - start;
            // Inside quotes a line end is a field's, unless a record's time follows it (the
            // quote was stray) or the record passed the cap: the rest is not swallowed.
            if (quoted && length <= maxRecordBytes &&
                !logRecordStartsAt(data + i + 1, data + bytes.size()))
                continue;
            // Still being inside quotes here means that the quote was stray. The state is reset
            // below, so that the next record is judged afresh.
            ends.append({i + 1, quoted || length > maxRecordBytes});
            quoted = false;
            start = i + 1;
        }
    }
    return ends;
}

void eachCsvRecord(QByteArrayView data, const std::function<void(const CsvFields&)>& each) {
    const char* p = data.data();
    const char* const end = p + data.size();
    CsvFields fields;
    // A deque, because fields hold views of these strings: adding to its end leaves the earlier
    // ones in place, where a growing vector could move them and leave the views dangling.
    std::deque<std::string> unquoted;
    while (p < end) {
        // Skips blank lines, and also the line end at which the record before stopped.
        while (p < end && (*p == '\r' || *p == '\n'))
            ++p;
        if (p == end)
            return;
        fields.clear();
        unquoted.clear();
        bool broken = false;
        for (;;) {
            if (p < end && *p == '"') {
                std::string& field = unquoted.emplace_back();
                for (++p; p < end; ++p) {
                    if (*p == '"' && p + 1 < end && p[1] == '"') {
                        field += '"', ++p;
                    } else if (*p == '"') {
                        break;
                    } else if (*p == '\n' && logRecordStartsAt(p + 1, end)) {
                        broken = true; // a stray quote: its record ends at this line end
                        break;
                    } else {
                        field += *p;
                    }
                }
                if (broken)
                    break;
                if (p < end)
                    ++p; // the closing quote
                // Text between the closing quote and the next comma is dropped: "ab"cd gives ab.
                while (p < end && *p != ',' && *p != '\n' && *p != '\r')
                    ++p;
                fields.emplace_back(written(field));
            } else {
                const char* start = p;
                while (p < end && *p != ',' && *p != '\n' && *p != '\r')
                    ++p;
                fields.emplace_back(written(std::string_view(start, size_t(p - start))));
            }
            if (p < end && *p == ',') {
                // The loop runs again even at the record's end, so "a," gives two fields, the
                // second empty.
                ++p;
                continue;
            }
            break;
        }
        if (!broken)
            each(fields);
    }
}

void eachCsvRecordOf(const QString& path, const std::function<void(const CsvFields&)>& header,
                     const std::function<void(const CsvFields&)>& each) {
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    // The header is one line: it has no line end of its own inside.
    const QByteArray first = file.readLine(64 * 1024);
    eachCsvRecord(first, header);
    // An empty line makes eachCsvRecord call nothing, so the callback gets its empty header here.
    if (first.trimmed().isEmpty())
        header({});
    constexpr qint64 piece = 8 * 1024 * 1024;
    QByteArray data;
    for (;;) {
        // Added to what the piece before left over, which begins with an unfinished record.
        data += file.read(piece);
        const bool last = file.atEnd() || file.error() != QFileDevice::NoError;
        qsizetype cut = data.size();
        if (!last) {
            // A piece ends where a record's time starts a line.
            cut = -1;
            // Searched from the back for the last record start. A line end alone would not do, as
            // it may lie inside a quoted field. If the data ends in "\n2026-12-15T21:30", the cut
            // falls before 2026 and that record waits for the next piece.
            for (qsizetype i = data.size() - 1; i >= 0 && cut < 0; --i)
                if (data[i] == '\n' &&
                    logRecordStartsAt(data.constData() + i + 1, data.constData() + data.size()))
                    cut = i + 1;
            if (cut < 0 && data.size() <= 8 * piece)
                continue;  // no record starts in it yet: read on
            if (cut < 0) { // no log holds a record this long: it is no record
                data.clear();
                continue;
            }
        }
        // The callback's views point into data, so the bytes are removed only after it has run.
        eachCsvRecord(QByteArrayView(data).first(cut), each);
        data.remove(0, cut);
        if (last)
            return;
    }
}

QList<QStringList> parseCsv(QByteArrayView text) {
    QList<QStringList> rows;
    eachCsvRecord(text, [&](const CsvFields& fields) {
        QStringList row;
        row.reserve(qsizetype(fields.size()));
        for (const std::string_view f : fields)
            row.append(csvText(f));
        rows.append(row);
    });
    return rows;
}

CsvColumns::CsvColumns(const QStringList& header) {
    for (qsizetype i = 0; i < header.size(); ++i)
        index_.insert(header[i], i);
}

CsvColumns::CsvColumns(const CsvFields& header) {
    for (size_t i = 0; i < header.size(); ++i)
        index_.insert(csvText(header[i]), qsizetype(i));
}

CsvTail readCsvTail(QFile& file, qint64 bytes) {
    CsvTail tail;
    file.seek(0);
    const QByteArray first = file.readLine(64 * 1024);
    if (!first.endsWith('\n'))
        return tail; // empty, or its header still being written
    if (const QList<QStringList> header = parseCsv(first); !header.isEmpty())
        tail.columns = CsvColumns(header.first());
    const qint64 headerEnd = file.pos();
    // Never before the header's end: with a header of 100 bytes, a file of 10000 and 4096 asked
    // for, reading starts at 5904; in a file of 3000 it starts at 100.
    const qint64 from = std::max(headerEnd, file.size() - bytes);
    file.seek(from);
    QByteArray text = file.readAll();
    if (from > headerEnd) {
        // Start at a record: a line end followed by a record's time.
        qsizetype at = -1;
        for (qsizetype i = 0; i < text.size() && at < 0; ++i)
            if (text[i] == '\n' &&
                logRecordStartsAt(text.constData() + i + 1, text.constData() + text.size()))
                at = i + 1;
        text = at < 0 ? QByteArray() : text.mid(at);
    }
    tail.records = parseCsv(text);
    return tail;
}

QString appendCsvRecord(const QString& path, const QStringList& header, const QStringList& fields) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("cannot create %1")
            .arg(QDir::toNativeSeparators(info.absolutePath()));
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // Trimmed, so that the line end does not count in the comparison with csvLine.
        const QByteArray first = file.readLine().trimmed();
        file.close();
        if (!first.isEmpty() && first != csvLine(header).toUtf8()) {
            const QString aside =
                path + QStringLiteral(".old-") +
                QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            // rename does not overwrite: if the name is taken, the append fails and the log stays
            // where it is.
            if (!QFile::rename(path, aside))
                return QStringLiteral("its header is an older one, and it cannot be moved to %1")
                    .arg(QDir::toNativeSeparators(aside));
        }
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return file.errorString();
    // Zero for a new log and after a move aside, which is when the header is written. Header and
    // record go out together, so a failed write is cut back to this size with neither left behind.
    const qint64 before = file.size();
    QByteArray bytes;
    if (before == 0)
        bytes += csvLine(header).toUtf8() + "\r\n";
    bytes += csvLine(fields).toUtf8() + "\r\n";
    const QString error = writeAll(file, bytes);
    if (!error.isEmpty())
        file.resize(before); // a record is whole or absent: a fragment would run into the next
    return error;
}

qint64 logSeconds(std::string_view t) {
    if (t.size() != 25 || t[4] != '-' || t[10] != 'T' || (t[19] != '+' && t[19] != '-'))
        return LLONG_MIN;
    const auto at = [&](size_t from, size_t n) {
        // All n characters must be digits of the number; -1 marks a failure, and the one check
        // below catches it for every part.
        int v = 0;
        const auto [end, error] = std::from_chars(t.data() + from, t.data() + from + n, v);
        return error == std::errc() && end == t.data() + from + n ? v : -1;
    };
    const int y = at(0, 4), mo = at(5, 2), d = at(8, 2), h = at(11, 2), mi = at(14, 2),
              sec = at(17, 2), oh = at(20, 2), om = at(23, 2);
    const QDate date(y, mo, d);
    if (std::min({y, mo, d, h, mi, sec, oh, om}) < 0 || !date.isValid() || h > 23 || mi > 59 ||
        sec > 60)
        return LLONG_MIN;
    const qint64 days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    const qint64 offset = (oh * 3600 + om * 60) * (t[19] == '-' ? -1 : 1);
    // The offset is subtracted, as a zone east of UTC is ahead: 2026-12-15T21:30:05+01:00 is 20802
    // days and 77405 seconds, less 3600, which gives 1797366605.
    return days * 86400 + h * 3600 + mi * 60 + sec - offset;
}

} // namespace trillmate
