// The time of --report on a year of 5-minute updates: reading both logs, the day rows, and
// the text, as the command does it. Prints the median of a few runs.
#include "engine/session_log.h"
#include "engine/training_record.h"
#include "playback/update_report.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace trillmate;

// Builds a year of synthetic log entries in a temporary folder, then runs the whole chain from log
// files to report text five times over the same files. Both logs are written and closed before the
// first timed run, so making the data never counts. Each run reads the files afresh and passes its
// result from the reader through the date range and the record to the text. The printed times are
// elapsed milliseconds, with the log's size and the report's line count beside them to show how
// much work they cover.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString playback = dir.filePath("playback-log-box1.csv");
    const QString sessions = sessionLogBeside(playback);
    const QDateTime start(QDate(2025, 12, 1), QTime(0, 0));
    const int records = 366 * 24 * 12; // a year of 5-minute updates
    {
        QFile f(playback);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(csvLine(PlaybackLog::header()).toUtf8() + "\r\n");
        UpdateReport r;
        r.trigger = Trigger::Timer;
        r.birdId = QStringLiteral("b101");
        r.minDuration = 500, r.maxDuration = 4000, r.selected = 10, r.interval = 5;
        r.profile = QStringLiteral("box1"), r.playbackFolder = QStringLiteral("/home/lab/orn/out1");
        r.dbHost = QStringLiteral("db:3306");
        QByteArray all;
        // The same report object serves all 105,408 rows, so whatever differs between rows must be
        // set or cleared on each pass. Every 97th row, starting with row 0, is an error.
        for (int i = 0; i < records; ++i) {
            r.finished = start.addSecs(qint64(i) * 300);
            r.outcome =
                i % 97 == 0 ? UpdateReport::Outcome::Error : UpdateReport::Outcome::Replaced;
            r.error = r.outcome == UpdateReport::Outcome::Error
                          ? QStringLiteral("Can't connect to server on 'db' (115)")
                          : QString();
            r.copied.clear(), r.factsOf.clear();
            if (r.outcome == UpdateReport::Outcome::Replaced)
                for (int b = 0; b < 10; ++b) {
                    // Three updates in a row share their ten numbers, and the next three move on
                    // by one: i = 300 to 302 gives 1000100 to 1000109, and i = 303 starts at
                    // 1000101. The same file thus turns up in many rows. The folder changes every
                    // 288 updates, which is one day.
                    const qint64 recnum = 1000000 + i / 3 + b;
                    const QString file =
                        QStringLiteral("/data/b101/%1/b101_%2.wav").arg(i / 288).arg(recnum);
                    r.copied.append(file);
                    // The second value stays between 500 and 3999, inside the limits set above;
                    // 1000000 gives 500 + 2500 = 3000.
                    r.factsOf.insert(file, {recnum, 500 + int(recnum % 3500)});
                }
            r.birdAgeDays = 40 + i / 288;
            r.updateId =
                QStringLiteral("8c1f4a52-7d0e-4a2b-9b7e-%1").arg(i, 12, 10, QLatin1Char('0'));
            all += csvLine(PlaybackLog::fields(r)).toUtf8() + "\r\n";
        }
        f.write(all);
        SessionLog log(sessions);
        log.setProfile(QStringLiteral("box1"));
        Session s{QStringLiteral("b101"), QStringLiteral("/home/lab/orn/out1"), 500, 4000, 5, true};
        log.append({start, QStringLiteral("launch"), QStringLiteral("headless"), s, {}, 0});
        log.append({start, QStringLiteral("start"), QStringLiteral("headless"), s,
                    QStringLiteral("resume"), 0});
    }
    // The block above has closed the file, so its buffered bytes are written and the size is
    // complete.
    const qint64 size = QFile(playback).size();
    QList<qint64> ms;
    QString text;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        const TrainingInput in = readTrainingLogs(playback, sessions);
        const QTimeZone zone = QTimeZone::systemTimeZone();
        const auto dates = loggedDates(in, zone);
        // The date range is dereferenced straight away, so this step counts on the logs giving at
        // least one date.
        TrainingRecord record = buildTrainingRecord(in, dates->first, dates->second, zone,
                                                    QDateTime::currentSecsSinceEpoch());
        text = reportText(record, zone);
        ms.append(t.elapsed());
    }
    // Sorting puts the fastest run first, the median of the five at index 2 and the slowest last.
    std::sort(ms.begin(), ms.end());
    std::printf("--report on a year of 5-minute updates: %d records, %.1f MB of playback log\n",
                records, double(size) / 1e6);
    std::printf(
        "  median of 5 runs: %lld ms (fastest %lld ms, slowest %lld ms); goal: under 1000 ms\n",
        ms[2], ms.front(), ms.back());
    std::printf("  report: %lld lines\n", qint64(text.count(QLatin1Char('\n'))));
    return 0;
}
