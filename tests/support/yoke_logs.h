#pragma once

// Playback logs written as another PC's instance writes them, for the yoke's tests.
#include "playback/log_csv.h"
#include "playback/update_report.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QtTest>

namespace trillmate::test {

inline void writeFile(const QString& path, const QByteArray& text, bool append = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate)));
    f.write(text);
}

// One record of a playback log, as another PC's instance writes it.
inline QByteArray logLine(const QMap<QString, QString>& values) {
    QStringList fields;
    for (const QString& column : PlaybackLog::header())
        fields.append(values.value(column));
    return csvLine(fields).toUtf8() + "\r\n";
}

inline QByteArray logHeader() {
    return csvLine(PlaybackLog::header()).toUtf8() + "\r\n";
}

// The recnums that the test's bouts have in `bouts`; a file that is not there gets one that
// no row has.
inline QMap<QString, int>& recnumOf() {
    static QMap<QString, int> known;
    return known;
}

inline QMap<QString, QString> replaced(const QDateTime& at, const QStringList& files,
                                       int interval) {
    QStringList recnums, durations;
    for (qsizetype i = 0; i < files.size(); ++i)
        recnums.append(QString::number(recnumOf().value(files[i], 900000 + int(i)))),
            durations.append(QString::number(1000 + i));
    return {{"time", isoWithOffset(at)},
            {"trigger", "timer"},
            {"bird", "b1"},
            {"min_duration_ms", "500"},
            {"max_duration_ms", "4000"},
            {"outcome", "replaced"},
            {"copied_files", files.join('|')},
            {"copied_recnums", recnums.join('|')},
            {"copied_durations_ms", durations.join('|')},
            {"interval_min", QString::number(interval)},
            {"profile", "box1"}};
}

} // namespace trillmate::test
