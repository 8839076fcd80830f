// The training record: the session log, the coverage rule, --report and its picture, and
// the History window.
#include "engine/session_log.h"
#include "engine/training_record.h"
#include "playback/update_report.h"
#include "runtime/command_line.h"
#include "runtime/session.h"
#include "test_main.h"
#include "widgets/history_picture.h"
#include "widgets/history_view.h"
#include "window_fixture.h"

#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>

#ifndef Q_OS_WIN
#include <csignal>
#endif

using namespace trillmate;
using namespace trillmate::test;

namespace {

// A log written as a list of "MINUTES WHAT [ARG]": launch, launch-killed, start, stop, exit,
// exit-on (refreshing stays on), interval N, ok, ok*COUNT/STEP, fail TEXT. Minutes count from
// `base`, in seconds since the epoch.
TrainingInput inputOf(qint64 base, const QStringList& items) {
    TrainingInput in;
    bool refreshing = false;
    int interval = 30;
    for (const QString& item : items) {
        const QStringList w = item.split(QLatin1Char(' '));
        const qint64 at = base + w[0].toLongLong() * 60;
        const QString what = w.value(1);
        const auto mark = [&](const QString& event, const QString& note = QString()) {
            SessionMark m;
            m.at = at, m.event = event, m.note = note, m.refreshing = refreshing;
            m.interval = interval, m.bird = QStringLiteral("b1");
            in.marks.append(m);
        };
        if (what.startsWith(QLatin1String("ok"))) {
            const QStringList repeat = what.mid(3).split(QLatin1Char('/'));
            const int count = what.contains(QLatin1Char('*')) ? repeat[0].toInt() : 1;
            const int step = what.contains(QLatin1Char('*')) ? repeat[1].toInt() : 0;
            for (int i = 0; i < count; ++i) {
                OfferedUpdate u;
                u.at = at + qint64(i) * step * 60, u.trigger = QStringLiteral("timer");
                u.outcome = QStringLiteral("replaced"), u.bird = QStringLiteral("b1");
                u.recnums = {i + 1}, u.durations = {1000};
                in.updates.append(u);
            }
        } else if (what == QLatin1String("fail")) {
            OfferedUpdate u;
            u.at = at, u.trigger = QStringLiteral("timer"), u.outcome = QStringLiteral("error");
            u.error = w.mid(2).join(QLatin1Char(' '));
            in.updates.append(u);
        } else if (what == QLatin1String("interval")) {
            interval = w[2].toInt();
            mark(QStringLiteral("interval"));
        } else {
            refreshing = what == QLatin1String("exit-on") ||
                         (what != QLatin1String("stop") && what != QLatin1String("exit"));
            if (what == QLatin1String("launch-killed"))
                mark(QStringLiteral("launch"), QStringLiteral("after_kill"));
            else
                mark(what == QLatin1String("exit-on") ? QStringLiteral("exit") : what);
        }
    }
    return in;
}

// "0-85 covered|85-200 outage: no update finished", in minutes from `base`.
QString piecesText(const QList<TimePiece>& pieces, qint64 base) {
    QStringList out;
    for (const TimePiece& p : pieces) {
        QString s = QStringLiteral("%1-%2 %3")
                        .arg((p.from - base) / 60)
                        .arg((p.to - base) / 60)
                        .arg(p.kind == TimePiece::Covered  ? "covered"
                             : p.kind == TimePiece::Outage ? "outage"
                             : p.kind == TimePiece::Off    ? "off"
                                                           : "source quiet");
        if (!p.cause.isEmpty())
            s += QStringLiteral(": ") + p.cause;
        out.append(s);
    }
    return out.join(QLatin1Char('|'));
}

const QTimeZone berlin("Europe/Berlin");

} // namespace

class TrainingRecordTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir recordings;

private slots:
    void initTestCase() { server.start(); }

    // Whether each moment had a fresh set: twice the interval and 5 minutes, 65 at 30.
    void coverageRule_data() {
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("pieces");
        QTest::newRow("off until the first launch, fresh from the first set, then a long gap")
            << QStringList{"30 launch", "40 ok", "50 ok"} << 200
            << "0-30 off|30-40 outage: no update finished|40-115 covered|115-200 outage: no "
               "update finished";
        QTest::newRow("a start with an empty folder is not fresh")
            << QStringList{"0 launch", "0 stop", "100 start"} << 200
            << "0-100 off|100-200 outage: no update finished";
        QTest::newRow("a start counts the age of the set the folder holds")
            << QStringList{"0 launch", "0 ok", "20 stop", "50 start", "100 ok"} << 150
            << "0-20 covered|20-50 off|50-65 covered|65-100 outage: no update "
               "finished|100-150 covered";
        QTest::newRow("a start on an overnight-old set is not fresh")
            << QStringList{"0 launch",   "0 ok",      "20 stop", "20 exit",
                           "900 launch", "900 start", "930 ok"}
            << 990 << "0-20 covered|20-900 off|900-930 outage: no update finished|930-990 covered";
        QTest::newRow("the first failure names the outage")
            << QStringList{"0 launch", "10 ok", "40 fail database unreachable", "70 fail other",
                           "150 ok"}
            << 200
            << "0-10 outage: no update finished|10-75 covered|75-150 outage: database "
               "unreachable|150-200 covered";
        QTest::newRow("an interval made longer in the middle of a gap")
            << QStringList{"0 launch", "10 ok", "60 interval 60"} << 300
            << "0-10 outage: no update finished|10-135 covered|135-300 outage: no update finished";
        QTest::newRow("a stop during an outage ends it")
            << QStringList{"0 launch", "10 ok", "50 fail db down", "120 stop"} << 200
            << "0-10 outage: no update finished|10-75 covered|75-120 outage: db down|120-200 off";
        QTest::newRow("a kill and a relaunch: the time between is an outage")
            << QStringList{"0 launch", "10 ok", "40 ok", "300 launch-killed", "310 ok"} << 370
            << "0-10 outage: no update finished|10-105 covered|105-310 outage: the program was not "
               "running|310-370 covered";
        QTest::newRow("closed while refreshing: an outage, as a PC that is off")
            << QStringList{"0 launch", "10 ok", "20 exit-on"} << 200
            << "0-10 outage: no update finished|10-75 covered|75-200 outage: the program was not "
               "running";
        QTest::newRow("closed after a stop: off")
            << QStringList{"0 launch", "10 ok", "15 stop", "20 exit"} << 200
            << "0-10 outage: no update finished|10-15 covered|15-200 off";
    }
    void coverageRule() {
        QFETCH(QStringList, log);
        QFETCH(int, end);
        QFETCH(QString, pieces);
        const qint64 base = QDateTime(QDate(2026, 11, 2), QTime(8, 0), berlin).toSecsSinceEpoch();
        QCOMPARE(piecesText(coverage(inputOf(base, log), base, base + end * 60), base), pieces);
    }

    // The methods paragraph names an outage's cause in a few words; Table S1, the CSV and the
    // JSON keep the whole text.
    void outageCausesInThePaper_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("server down")
            << "Can't connect to the database server db on port 3306: connection refused (no "
               "database server listens on that port)"
            << "database unreachable";
        QTest::newRow("lost") << "Lost connection to server during query"
                              << "database unreachable";
        QTest::newRow("login") << "Access denied for user 'lab'@'pc1' (using password: YES)"
                               << "database login refused";
        QTest::newRow("folder gone") << "The specified folder was not found: /home/lab/orn/out1"
                                     << "playback folder missing";
        QTest::newRow("folder full")
            << "The playback folder /home/lab/orn/out1 cannot be written (No space left on "
               "device); it was left as it was"
            << "playback folder not writable";
        QTest::newRow("not running") << ""
                                     << "program not running";
        QTest::newRow("anything else") << "Range check error"
                                       << "update failed";
    }
    void outageCausesInThePaper() {
        QFETCH(QString, cause);
        QFETCH(QString, phrase);
        const qint64 base = QDateTime(QDate(2026, 11, 2), QTime(8, 0), berlin).toSecsSinceEpoch();
        // An empty cause: the program was closed while refreshing.
        const QStringList log = cause.isEmpty()
                                    ? QStringList{"0 launch", "0 ok", "20 exit-on"}
                                    : QStringList{"0 launch", "0 ok", "40 fail " + cause, "200 ok"};
        const QDate day(2026, 11, 2);
        TrainingRecord r =
            buildTrainingRecord(inputOf(base, log), day, day, berlin, base + 300 * 60);
        const QString paragraph = methodsParagraph(r, berlin);
        QVERIFY2(paragraph.contains(", " + phrase + ")"), qPrintable(paragraph));
        if (!cause.isEmpty()) {
            QVERIFY2(!paragraph.contains(cause), qPrintable(paragraph));
            QVERIFY(reportText(r, berlin).contains("  " + cause + "\n"));
            QVERIFY(reportCsv(r, berlin).contains(cause));
        }
    }

    // Each outage beside the picture keeps a label: named in a few words where they fit, else
    // numbered and listed whole below the picture.
    void pictureLabels_data() {
        QTest::addColumn<int>("chars");
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("keyed");
        QTest::newRow("named") << 80
                               << "01:05\u201306:40 database unreachable; 07:45\u201300:00 program "
                                  "not running"
                               << 0;
        QTest::newRow("numbered by their times")
            << 40 << "01:05\u201306:40 [1]; 07:45\u201300:00 [2]" << 2;
        QTest::newRow("numbers alone") << 10 << "[1] [2]" << 2;
    }
    void pictureLabels() {
        QFETCH(int, chars);
        QFETCH(QString, row);
        QFETCH(int, keyed);
        const QString cause = "Can't connect to the database server db on port 3306: timed out "
                              "(nothing answered: the PC is off, or a firewall drops the port)";
        const QDate day(2026, 11, 2);
        const qint64 base = QDateTime(day, QTime(0, 0), berlin).toSecsSinceEpoch();
        TrainingRecord r = buildTrainingRecord(
            inputOf(base, {"0 launch", "0 ok", "200 fail " + cause, "400 ok", "600 exit-on"}), day,
            day.addDays(1), berlin, base + 2 * 86400);
        r.profile = "box1";
        const OutageLabels labels =
            outageLabels(r, berlin, chars * 7, [](const QString& t) { return int(t.size()) * 7; });
        QCOMPARE(labels.rows.value(0), row);
        QCOMPARE(labels.rows.value(1), QString()); // the second outage goes on past midnight
        QCOMPARE(labels.keyed.size(), keyed);
        if (keyed > 0)
            QCOMPARE(labels.keyed[0], "[1] 2026-11-02 01:05\u201306:40 (5 h 35 min) " + cause);
        QCOMPARE(pictureTitle(r), "Training record of bird b1 (profile box1), 2026-11-02 to "
                                  "2026-11-03");
    }

    // A yoked box's record: while the box it follows offered no set (stopped for two hours,
    // then a half-hour outage of its own), this box's lack of a fresh set is that box's quiet,
    // apart from this box's own outages.
    void yokedSourceQuiet() {
        const QDate day(2026, 11, 2);
        const qint64 base = QDateTime(day, QTime(8, 0), berlin).toSecsSinceEpoch();
        const QString lost = "fail Lost connection to server during query";
        const TrainingInput source =
            inputOf(base, {"0 launch", "0 ok*9/30", "240 stop", "360 start", "360 ok",
                           "390 " + lost, "420 " + lost, "455 ok*6/30"});
        TrainingInput yoked =
            inputOf(base, {"0 launch", "0 ok*9/30", "360 ok", "455 ok*2/30", "600 ok"});
        yoked.sourceName = "box1";
        yoked.source = std::make_shared<TrainingInput>(source);
        const qint64 end = base + 660 * 60;
        TrainingRecord r = buildTrainingRecord(yoked, day, day, berlin, end);
        QList<TimePiece> pieces;
        for (const TimePiece& p : r.days[0].pieces)
            if (p.to > base)
                pieces.append(p);
        pieces.first().from = base; // the day's row begins at midnight
        QCOMPARE(piecesText(pieces, base),
                 QString("0-305 covered|305-360 source quiet: box1 offered no set (stopped at "
                         "2026-11-02 12:00)|360-425 covered|425-455 source quiet: box1's outage "
                         "(database unreachable)|455-550 covered|550-600 outage: no update "
                         "finished|600-660 covered"));
        QCOMPARE(r.outages.size(), 1);
        QCOMPARE(r.sourceQuiets.size(), 2);
        QCOMPARE(r.days[0].outage, 50);
        QCOMPARE(r.days[0].sourceQuiet, 85);
        QCOMPARE(r.outage + r.covered + r.off + r.sourceQuiet, 660 + 8 * 60);
        const QString text = reportText(r, berlin);
        QVERIFY2(text.contains("\nbox1 offered no set (not counted as outages here)\n  2026-11-02 "
                               "13:05 to 2026-11-02 14:00  55 min"),
                 qPrintable(text));
        QVERIFY2(methodsParagraph(r, berlin).contains(
                     "the 1 outage (longest 50 min on 2026-11-02, no update finished) "
                     "is listed in Table S1. For 1 h 25 min in all (2 stretches), box1 "
                     "offered no set itself; that time is not counted as this box's "
                     "outage."),
                 qPrintable(methodsParagraph(r, berlin)));
        const QStringList csv = reportCsv(r, berlin).split("\r\n");
        QVERIFY(csv[0].endsWith(",source_quiet_min"));
        QVERIFY(csv[1].endsWith(",85"));
        QVERIFY(csv.contains("outage_from,outage_to,minutes,cause,kind"));
        QCOMPARE(csv.filter(QRegularExpression(",source_quiet$")).size(), 2);
        QCOMPARE(csv.filter(QRegularExpression(",outage$")).size(), 1);
    }

    // Day rows in local time: split at midnight, each day its own length.
    void dayRows_data() {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QStringList>("minutes"); // covered/outage/off per day
        // Summer time begins on 2026-03-29: 02:00 is 03:00. Minutes count from 03-28 00:00.
        QTest::newRow("over midnight into a day of 23 hours")
            << QDate(2026, 3, 28) << QDate(2026, 3, 30)
            << QStringList{"720 launch", "720 ok*35/30", "2460 stop"}
            << QStringList{"720/0/720", "365/655/360", "0/0/1440"};
        // It ends on 2026-10-25: 03:00 is 02:00 again. Minutes count from 10-24 00:00.
        QTest::newRow("a day of 25 hours")
            << QDate(2026, 10, 24) << QDate(2026, 10, 25)
            << QStringList{"1380 launch", "1380 ok*61/30", "2940 stop"}
            << QStringList{"60/0/1380", "1500/0/0"};
    }
    void dayRows() {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QStringList, log);
        QFETCH(QStringList, minutes);
        const qint64 base = QDateTime(from, QTime(0, 0), berlin).toSecsSinceEpoch();
        const TrainingRecord r =
            buildTrainingRecord(inputOf(base, log), from, to, berlin, base + 10LL * 86400);
        QStringList got;
        for (const DayRow& d : r.days) {
            got.append(QStringLiteral("%1/%2/%3").arg(d.covered).arg(d.outage).arg(d.off));
            QCOMPARE(qint64(d.covered + d.outage + d.off) * 60, d.seconds);
        }
        QCOMPARE(got, minutes);
    }

    // A record whose time is not one the logs write is left out, whatever it holds.
    void malformedTimesAreSkipped() {
        QTemporaryDir dir;
        const QString playback = dir.filePath("playback-log.csv");
        QFile f(playback);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(csvLine(PlaybackLog::header()).toUtf8() + "\r\n");
        for (const char* t :
             {"2026-13-45T10:00:00+00:00", "2026-02-30T10:00:00+00:00", "2026-11-02T25:00:00+00:00",
              "not a time", "", "2026-11-02T10:00:00+01:00"})
            f.write(QByteArray(t) + ",timer,b1,500,4000,replaced,1,1,0,,\"a,\"\"b\"\".wav\"\r\n");
        f.close();
        const TrainingInput in = readTrainingLogs(playback, sessionLogBeside(playback));
        QCOMPARE(in.updates.size(), 1);
        QCOMPARE(in.updates[0].at,
                 QDateTime(QDate(2026, 11, 2), QTime(9, 0), Qt::UTC).toSecsSinceEpoch());
        QCOMPARE(in.updates[0].outcome, QString("replaced"));
    }

    // A record dated outside 2000 to tomorrow (a clock far off, a crafted line) is left out
    // and counted, so that the period stays the real one; a stray quote ends its record at the
    // next line that starts with a time, and the records after it are read.
    void implausibleRecordsLeftOut() {
        QTemporaryDir dir;
        const QString playback = dir.filePath("playback-log.csv");
        QFile f(playback);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(csvLine(PlaybackLog::header()).toUtf8() + "\r\n");
        for (const char* t : {"1970-01-01T00:00:00+00:00", "0001-01-01T00:00:00+00:00",
                              "2026-11-02T10:00:00+01:00", "2099-01-01T00:00:00+00:00"})
            f.write(QByteArray(t) + ",timer,b1,500,4000,replaced,1,1,0,,/r/a.wav\r\n");
        f.write("2026-11-02T10:30:00+01:00,timer,\"b1,500,4000,replaced,1,1,0,,/r/stray.wav\r\n");
        f.write("2026-11-02T11:00:00+01:00,timer,b1,500,4000,replaced,1,1,0,,/r/b.wav\r\n");
        f.close();
        const TrainingInput in = readTrainingLogs(playback, sessionLogBeside(playback));
        QCOMPARE(in.updates.size(), 2);
        QCOMPARE(in.updates[1].at,
                 QDateTime(QDate(2026, 11, 2), QTime(10, 0), Qt::UTC).toSecsSinceEpoch());
        QCOMPARE(in.leftOut, 3);
        QCOMPARE(in.leftOutLast,
                 QDateTime(QDate(2099, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
    }

    // A bird or folder that a spreadsheet would run as a formula is written with a ' before
    // it, in the log and in the report's CSV, and read back as it was.
    void formulaFieldsNeutralised() {
        QTemporaryDir dir;
        PlaybackLog log(dir.filePath("playback-log.csv"));
        UpdateReport r;
        r.finished = QDateTime(QDate(2026, 11, 2), QTime(10, 0));
        r.outcome = UpdateReport::Outcome::NoMatch;
        r.birdId = "=HYPERLINK(\"http://x\")";
        r.playbackFolder = "@SUM(A1)";
        r.minDuration = 500, r.maxDuration = 4000;
        QVERIFY(log.append(r).isEmpty());
        const QByteArray raw = contentOf(log.path());
        QVERIFY2(raw.contains(",\"'=HYPERLINK(\"\"http://x\"\")\","), raw.constData());
        QVERIFY2(raw.contains(",'@SUM(A1),"), raw.constData());
        QVERIFY(raw.contains(",500,4000,")); // numbers stay numbers
        QCOMPARE(csvLine({"-5", "-1+2", "+", "a=b"}), QString("-5,'-1+2,'+,a=b"));
        const QList<QStringList> rows = parseCsv(QString::fromUtf8(raw));
        QCOMPARE(rows[1][2], r.birdId);
        const TrainingInput in = readTrainingLogs(log.path(), sessionLogBeside(log.path()));
        QCOMPARE(in.updates.size(), 1);
        QCOMPARE(in.updates[0].bird, r.birdId);
        const QString csv =
            reportCsv(buildTrainingRecord(in, QDate(2026, 11, 2), QDate(2026, 11, 2), berlin,
                                          r.finished.toSecsSinceEpoch() + 60),
                      berlin);
        QVERIFY2(csv.contains("'=HYPERLINK"), qPrintable(csv));
    }

    // --report's options, and what is refused.
    void reportOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("a period as JSON")
            << QStringList{"--report", "--profile",  "box1",   "--from", "2026-11-01",
                           "--to",     "2026-11-30", "--json", "--plot", "r.PDF"}
            << "";
        QTest::newRow("--csv alone") << QStringList{"--csv"} << "--csv goes with --report";
        QTest::newRow("--from alone")
            << QStringList{"--from", "2026-11-01"} << "--from goes with --report";
        QTest::newRow("a date that is none") << QStringList{"--report", "--from", "2026-13-01"}
                                             << "--from takes a date as YYYY-MM-DD: \"2026-13-01\"";
        QTest::newRow("a period backwards")
            << QStringList{"--report", "--from", "2026-11-30", "--to", "2026-11-01"}
            << "--from 2026-11-30 is after --to 2026-11-01";
        QTest::newRow("a picture of another kind")
            << QStringList{"--report", "--plot", "r.svg"}
            << "--plot writes a .png or a .pdf file: \"r.svg\"";
        QTest::newRow("two formats")
            << QStringList{"--report", "--csv", "--json"} << "--csv and --json exclude each other";
        QTest::newRow("with another mode")
            << QStringList{"--report", "--status"} << "exclude each other";
    }
    void reportOptions() {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const CommandLine c =
            parseCommandLine(QStringList{"trillmate"} + args, "/usr/bin/trillmate");
        if (error.isEmpty()) {
            QVERIFY2(!c.exitCode, qPrintable(c.err));
            QCOMPARE(int(c.mode), int(CommandLine::Mode::Report));
            QCOMPARE(c.profile.name, QString("box1"));
            QCOMPARE(*c.from, QDate(2026, 11, 1));
            QCOMPARE(*c.to, QDate(2026, 11, 30));
            QVERIFY(c.json && !c.csv);
            QCOMPARE(c.plot, QString("r.PDF"));
        } else {
            QCOMPARE(c.exitCode, std::optional<int>(2));
            QVERIFY2(c.err.contains(error), qPrintable(c.err));
        }
    }

    // The picture shows red where the record says outage, as PNG and as PDF.
    void plotShowsOutages() {
        const qint64 base = QDateTime(QDate(2026, 11, 2), QTime(0, 0), berlin).toSecsSinceEpoch();
        // Day 2: the last update at 10:00, so the outage runs from 11:05 to 14:00.
        const TrainingInput in = inputOf(base, {"0 launch", "0 ok*48/30", "1440 ok*21/30",
                                                "2160 fail database unreachable", "2280 ok*20/30"});
        TrainingRecord r = buildTrainingRecord(in, QDate(2026, 11, 2), QDate(2026, 11, 3), berlin,
                                               base + 2 * 86400);
        r.profile = "box1";
        QCOMPARE(r.days.size(), 2);
        QCOMPARE(r.days[1].outage, 175);
        QCOMPARE(r.outages.size(), 1);
        const HistoryPicture picture(r, berlin);
        const auto at = [](int row, double hour) {
            return QPoint(HistoryPicture::left + int(hour / 24 * HistoryPicture::dayWidth),
                          HistoryPicture::top + row * HistoryPicture::rowHeight +
                              HistoryPicture::rowHeight / 2);
        };
        QTemporaryDir dir;
        const auto check = [&](const QImage& image) {
            QVERIFY(!image.isNull());
            const QColor red = image.pixelColor(at(1, 12.5)), green = image.pixelColor(at(1, 9));
            QVERIFY2(red.red() > 200 && red.green() < 90, qPrintable(red.name()));
            QVERIFY2(green.green() > 140 && green.red() < 90, qPrintable(green.name()));
            const QColor day1 = image.pixelColor(at(0, 12.5));
            QVERIFY2(day1.green() > 140 && day1.red() < 90, qPrintable(day1.name()));
        };
        const QString png = dir.filePath("record.png");
        QCOMPARE(picture.write(png), QString());
        check(QImage(png));
        QCOMPARE(picture.pieceAt(at(1, 12.5))->cause, QString("database unreachable"));

        const QString pdf = dir.filePath("record.pdf");
        QCOMPARE(picture.write(pdf), QString());
        QFile f(pdf);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.read(5) == "%PDF-");
        // Its pixels, as a viewer draws them: at 72 dpi a point of the page is a pixel.
        if (QStandardPaths::findExecutable("pdftoppm").isEmpty())
            QSKIP("pdftoppm (poppler-utils) draws the PDF; the PNG was checked");
        QCOMPARE(QProcess::execute("pdftoppm",
                                   {"-png", "-r", "72", "-singlefile", pdf, dir.filePath("page")}),
                 0);
        check(QImage(dir.filePath("page.png")));
    }

    // A real run: button and timed updates, a stop, a kill of the service, a start again.
    // Both logs hold what happened, and the report's minutes add up.
    void realRun() {
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data");
        for (int i = 0; i < 3; ++i) {
            const QString file = recordings.filePath(QString("b1_%1.wav").arg(i));
            touch(file);
            server.addBout("b1", 1000 + i, file);
        }
        const Profile box1{"box1"};
        QFile::remove(box1.logPath());
        QFile::remove(sessionLogBeside(box1.logPath()));
        Window w(server);
        w.profile = box1;
        w.log = box1.logPath();
        w.open();
        w.press("update");
        w.press("btnStartEngine");
        w.form->refresh().tick_count = 1800; // the next tick is a timed update
        w.tick();
        w.press("btnStopEngine");
        w.press("btnStartEngine");
        w.close();
#ifndef Q_OS_WIN
        // The service takes the box up where the window left it, and is killed.
        QProcess service;
        service.start(TRILLMATE_BINARY, {"--headless", "--profile", "box1"});
        QVERIFY(service.waitForStarted());
        const SessionLog sessions(sessionLogBeside(box1.logPath()));
        QTRY_COMPARE_WITH_TIMEOUT(sessions.lastEvent(), QString("start"), 20000);
        ::kill(pid_t(service.processId()), SIGKILL);
        QVERIFY(service.waitForFinished(10000));
#endif
        w.profile.resume = true;
        w.start();
        QVERIFY(w.form->engine().refreshing());
        w.press("btnStopEngine");
        w.close();

        const TrainingInput in = readTrainingLogs(box1.logPath(), sessionLogBeside(box1.logPath()));
        QStringList events;
        for (const SessionMark& m : in.marks)
            if (!QStringList{"bird", "folder", "watching", "unwatched"}.contains(m.event))
                events.append(QStringList{m.event, m.mode, m.note}.join(' ').trimmed());
        QStringList expected{"launch window", "start window person", "stop window person",
                             "start window person", "exit window"};
#ifndef Q_OS_WIN
        expected += QStringList{"launch headless", "start headless resume"};
#endif
        expected += QStringList{
#ifndef Q_OS_WIN
            "launch window after_kill",
#else
            "launch window",
#endif
            "start window resume", "stop window person", "exit window"};
        QCOMPARE(events.join(", "), expected.join(", "));
        QVERIFY(in.marks.last().refreshing == false && in.marks.first().interval == 30);

        QCOMPARE(in.updates.size(), 2);
        QCOMPARE(in.updates[0].trigger, QString("button"));
        QCOMPARE(in.updates[1].trigger, QString("timer"));
        for (const OfferedUpdate& u : in.updates) {
            QCOMPARE(u.recnums.size(), 3);
            QCOMPARE(u.durations, QList<int>({1002, 1001, 1000}));
            QCOMPARE(*u.ageDays, int(QDate(2026, 1, 1).daysTo(QDate::currentDate())));
            QCOMPARE(u.interval, 30);
        }

        // Today, up to now: off until the first launch, and no outage in a run of seconds.
        const QTimeZone zone = QTimeZone::systemTimeZone();
        const QDate today = QDate::currentDate();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const TrainingRecord r = buildTrainingRecord(in, today, today, zone, now);
        QCOMPARE(r.days.size(), 1);
        const DayRow& d = r.days[0];
        const qint64 midnight = QDateTime(today, QTime(0, 0), zone).toSecsSinceEpoch();
        QCOMPARE(d.covered + d.outage + d.off, int((now - midnight + 30) / 60));
        QCOMPARE(d.outage, 0);
        QVERIFY(qAbs(d.off - int((in.marks.first().at - midnight) / 60)) <= 1);
        QCOMPARE(d.updates.value("button").finished, 1);
        QCOMPARE(d.updates.value("timer").finished, 1);
        QCOMPARE(d.bouts.size(), 3);

        // The command reads the same logs, and nothing else.
        QProcess report;
        report.start(TRILLMATE_BINARY, {"--report", "--profile", "box1", "--csv", "--from",
                                        today.toString(Qt::ISODate)});
        QVERIFY(report.waitForFinished(30000));
        QCOMPARE(report.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(report.readAllStandardOutput()).split("\r\n");
        QVERIFY(lines[0].startsWith("date,day_minutes,birds,ages_days,updates,finished,failed"));
        QVERIFY2(lines[1].startsWith(today.toString(Qt::ISODate) + ","), qPrintable(lines[1]));
        QCOMPARE(lines[1].split(',')[4], QString("2"));
    }

    // Another program's opens of the placed files are counted, per bout; the program's own
    // are not, and where the system cannot tell the report says so.
    void opensOfThePlacedFiles() {
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data");
        QList<int> recnums;
        for (int i = 0; i < 2; ++i) {
            const QString file = recordings.filePath(QString("o%1.wav").arg(i));
            touch(file);
            recnums.append(server.addBout("b1", 1000 + i, file));
        }
        Window w(server);
        w.open();
        w.press("update");
        w.press("update"); // its own reads and writes in the folder count for nothing
#ifndef Q_OS_WIN
        for (const char* name : {"o0.wav", "o0.wav", "o1.wav"})
            QCOMPARE(QProcess::execute("cat", {w.playback + "/" + name}), 0);
#endif
        QTest::qWait(100);
        w.close();
        const QString sessions = sessionLogBeside(w.logPath());
        const TrainingInput in = readTrainingLogs(w.logPath(), sessions);
        const QDate today = QDate::currentDate();
        const TrainingRecord r = buildTrainingRecord(in, today, today, QTimeZone::systemTimeZone(),
                                                     QDateTime::currentSecsSinceEpoch());
        QCOMPARE(r.days.size(), 1);
#ifdef Q_OS_WIN
        QVERIFY(!r.days[0].opens);
        QVERIFY(reportText(r, QTimeZone::systemTimeZone()).contains("not observed"));
#else
        QCOMPARE(r.days[0].opens, std::optional<int>(3));
        QCOMPARE(r.days[0].opensOf, (QMap<qint64, int>{{recnums[0], 2}, {recnums[1], 1}}));
        QStringList events;
        for (const SessionMark& m : in.marks)
            events.append(m.event);
        QVERIFY2(events.contains("watching") && events.contains("opened"),
                 qPrintable(events.join(' ')));
#endif
    }

    // A window started without --resume logs what it shows and uses: its own limits and
    // interval, not refreshing, and the bird it shows once the birds are read; not the saved
    // session of an earlier run, which it leaves as it was.
    void launchRecordsWhatTheWindowUses() {
        server.clearTables();
        server.addBird("b101", QDateTime(QDate(2026, 10, 1), QTime()), "/data/b101");
        server.addBird("b107", QDateTime(QDate(2026, 10, 1), QTime()), "/data/b107");
        Window w(server);
        Session earlier;
        earlier.birdId = "b107";
        earlier.interval = 5;
        earlier.refreshing = true;
        earlier.playbackFolder = w.playback;
        QVERIFY(writeSession(w.profile.sessionPath(), earlier).isEmpty());
        const QByteArray saved = contentOf(w.profile.sessionPath());
        w.open();
        QTRY_COMPARE(w.text("birdname"), QString("b101"));
        // Logged once the window has taken the read in, a moment after it shows it.
        const auto birdLogged = [&] {
            const TrainingInput in = readTrainingLogs(w.logPath(), sessionLogBeside(w.logPath()));
            return std::any_of(in.marks.begin(), in.marks.end(),
                               [](const SessionMark& m) { return m.event == "bird"; });
        };
        QTRY_VERIFY(birdLogged());
        w.close();
        const TrainingInput in = readTrainingLogs(w.logPath(), sessionLogBeside(w.logPath()));
        QStringList events;
        for (const SessionMark& m : in.marks)
            events.append(m.event + ' ' + m.bird + ' ' + QString::number(m.interval) + ' ' +
                          (m.refreshing ? "on" : "off"));
        QCOMPARE(events.first(), QString("launch  30 off"));
        QVERIFY2(events.contains("bird b101 30 off"), qPrintable(events.join(", ")));
        QCOMPARE(events.last(), QString("exit b101 30 off"));
        QVERIFY2(!events.join(' ').contains("b107"), qPrintable(events.join(", ")));
        QCOMPARE(contentOf(w.profile.sessionPath()), saved);
    }

    // "History…" opens the picture and the day rows of the window's own profile.
    void historyWindow() {
        Window w(server);
        w.open();
        w.press("update");
        w.press("history");
        auto* view = w.form->findChild<THistoryView*>("history");
        QVERIFY(view && view->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!view->loading(), 10000);
        QCOMPARE(view->record().days.size(), 1);
        auto* days = view->findChild<QTableWidget*>("history_days");
        QCOMPARE(days->rowCount(), 1);
        QCOMPARE(days->item(0, 0)->text(), QDate::currentDate().toString(Qt::ISODate));
        // The text report's columns, and the outages before the changes.
        QStringList head;
        for (int c = 0; c < days->columnCount(); ++c)
            head.append(days->horizontalHeaderItem(c)->text().replace('\n', ' '));
        QCOMPARE(head,
                 QStringList({"date", "birds (age, days)", "updates finished/failed", "covered",
                              "outage", "off", "bouts", "bout s", "opens", "outages", "changes"}));
        QCOMPARE(days->item(0, 2)->text(), QString("button 1/0"));
        QCOMPARE(view->windowTitle(), QString("History \u2014 default"));
        auto* canvas = view->findChild<HistoryCanvas*>("history_canvas");
        // Before the launch the box was off: hovering there says so.
        const QString tip = canvas->textAt(
            QPoint(HistoryPicture::left + 1, HistoryPicture::top + HistoryPicture::rowHeight / 2));
        QVERIFY2(tip.startsWith("off " + QDate::currentDate().toString(Qt::ISODate) + " 00:00 to "),
                 qPrintable(tip));

        // Forty days, some with a long cause: the columns fit the default size, and the
        // picture and the table both open at the newest day.
        QTemporaryDir logs;
        const QString playback = logs.filePath("playback-log.csv");
        const PlaybackLog log(playback);
        const QString cause = "Can't connect to the database server db on port 3306: timed out "
                              "(nothing answered: the PC is off, or a firewall drops the port)";
        for (int day = 0; day < 40; ++day)
            for (int hour : {8, 12}) {
                UpdateReport u;
                u.finished = QDateTime(QDate::currentDate().addDays(day - 39), QTime(hour, 0));
                u.trigger = Trigger::Timer, u.birdId = "b1", u.interval = 30;
                u.outcome =
                    hour == 8 ? UpdateReport::Outcome::Error : UpdateReport::Outcome::Replaced;
                u.error = hour == 8 ? cause : QString();
                QVERIFY(log.append(u).isEmpty());
            }
        view->load("default", playback, sessionLogBeside(playback));
        QTRY_VERIFY_WITH_TIMEOUT(!view->loading(), 10000);
        QCOMPARE(days->rowCount(), 40);
        int width = 0;
        QStringList widths;
        for (int c = 0; c < days->columnCount(); ++c)
            width += days->columnWidth(c), widths.append(QString::number(days->columnWidth(c)));
        QVERIFY2(width <= days->viewport()->width(), qPrintable(QString("%1 > %2: %3")
                                                                    .arg(width)
                                                                    .arg(days->viewport()->width())
                                                                    .arg(widths.join(' '))));
        QCOMPARE(days->verticalScrollBar()->value(), days->verticalScrollBar()->maximum());
        QVERIFY(days->verticalScrollBar()->maximum() > 0);
        auto* scroll = view->findChild<QScrollArea*>("history_picture");
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
        const int newestRow =
            HistoryPicture(view->record(), QTimeZone::systemTimeZone()).rowsTop() +
            39 * HistoryPicture::rowHeight;
        QVERIFY(scroll->verticalScrollBar()->value() <= newestRow);
        QVERIFY(scroll->verticalScrollBar()->value() + scroll->viewport()->height() >=
                newestRow + HistoryPicture::rowHeight);
    }
};

TRILLMATE_TEST_MAIN(TrainingRecordTest)
#include "test_training_record.moc"
