// The training record's rules, without a server: the coverage rule, the day rows, a yoked
// box's source's quiet, the causes in a few words, the picture's labels, and the logs read
// as they may be found (malformed times, records far off, formula fields).
#include "playback/log_csv.h"
#include "playback/update_report.h"
#include "record/session_log.h"
#include "record/training_record.h"
#include "record_input.h"
#include "test_main.h"
#include "widgets/history_picture.h"
#include "window_fixture.h"

using namespace trillmate;
using namespace trillmate::test;

class RecordRulesTest : public QObject {
    Q_OBJECT

private slots:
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
        QCOMPARE(piecesText(coverage(inputOf(base, log), base, base + end * 60, berlin), base),
                 pieces);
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
            inputOf(base, {"0 launch", "0 ok*9/30", "362 ok", "455 ok*2/30", "600 ok"});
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
                 QString("0-305 covered|305-362 source quiet: box1 offered no set (stopped at "
                         "2026-11-02 12:00)|362-427 covered|427-455 source quiet: box1's outage "
                         "(database unreachable)|455-550 covered|550-600 outage: no update "
                         "finished|600-660 covered"));
        QCOMPARE(r.outages.size(), 1);
        QCOMPARE(r.sourceQuiets.size(), 2);
        QCOMPARE(r.days[0].outage, 50);
        QCOMPARE(r.days[0].sourceQuiet, 85);
        QCOMPARE(r.outage + r.covered + r.off + r.sourceQuiet, 660 + 8 * 60);
        const QString text = reportText(r, berlin);
        // The two minutes it took to follow box1 again are box1's quiet too.
        QVERIFY2(text.contains("\nbox1 offered no set (not counted as outages here)\n  2026-11-02 "
                               "13:05 to 2026-11-02 14:02  57 min"),
                 qPrintable(text));
        QVERIFY2(methodsParagraph(r, berlin).contains(
                     "the 1 outage (longest 50 min on 2026-11-02, no update finished) "
                     "is listed in Table S1. For 1 h 25 min in all (2 stretches), box1 "
                     "offered no set itself; that time is not counted as this box's "
                     "outage."),
                 qPrintable(methodsParagraph(r, berlin)));
        const QStringList csv = reportCsv(r, berlin).split("\r\n");
        QVERIFY(csv[0].endsWith(",source_quiet_min,echo_excluded,lit_minutes"));
        QVERIFY(csv[1].endsWith(",85,0,1140"));
        QVERIFY(csv.contains("outage_from,outage_to,minutes,cause,kind"));
        QCOMPARE(csv.filter(QRegularExpression(",source_quiet$")).size(), 2);
        QCOMPARE(csv.filter(QRegularExpression(",outage$")).size(), 1);
    }

    // The seconds between a launch and its first set count in the day's minutes, but are no
    // outage of Table S1.
    void secondsAreNoListedOutage() {
        const QDate day(2026, 11, 2);
        const qint64 base = QDateTime(day, QTime(8, 0), berlin).toSecsSinceEpoch();
        TrainingInput in = inputOf(base, {"0 launch", "0 ok*8/30"});
        in.updates[0].at += 20;
        const TrainingRecord r = buildTrainingRecord(in, day, day, berlin, base + 240 * 60);
        QVERIFY(r.outages.isEmpty());
        QCOMPARE(r.days[0].outage, 0);
        QVERIFY2(methodsParagraph(r, berlin).contains(", with no outage."),
                 qPrintable(methodsParagraph(r, berlin)));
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

    // With lights-on hours, the night is neither covered nor an outage, and a set's age counts
    // lit time only. Minutes count from the first day's midnight; each day's are
    // lit/covered/outage/off.
    void litCoverage_data() {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QStringList>("minutes");
        QTest::addColumn<int>("outages");
        // The last set at 20:30 stays fresh through the night to 07:35; the next at 07:50.
        QTest::newRow("by night: no outage")
            << QDate(2026, 6, 1) << QDate(2026, 6, 2)
            << QStringList{"0 lights 07:00-21:00", "420 launch", "420 ok*28/30", "1910 ok*27/30"}
            << QStringList{"840/840/0/0", "840/825/15/0"} << 1;
        QTest::newRow("by day: an outage of the lit time")
            << QDate(2026, 6, 1) << QDate(2026, 6, 1)
            << QStringList{"0 lights 07:00-21:00", "420 launch", "420 ok*10/30", "900 ok*12/30"}
            << QStringList{"840/695/145/0"} << 1;
        QTest::newRow("stopped at night: dark, not off")
            << QDate(2026, 6, 1) << QDate(2026, 6, 1)
            << QStringList{"0 lights 07:00-21:00", "420 launch", "420 ok*28/30", "1290 stop"}
            << QStringList{"840/840/0/0"} << 0;
        // 01:00-05:00 local: 3 h on the day of 23 hours (02:00 is 03:00), 5 h on the day of 25.
        QTest::newRow("a day of 23 hours")
            << QDate(2026, 3, 29) << QDate(2026, 3, 29)
            << QStringList{"0 lights 01:00-05:00", "0 launch", "0 ok*8/30"}
            << QStringList{"180/180/0/0"} << 0;
        QTest::newRow("a day of 25 hours")
            << QDate(2026, 10, 25) << QDate(2026, 10, 25)
            << QStringList{"0 lights 01:00-05:00", "0 launch", "0 ok*12/30"}
            << QStringList{"300/300/0/0"} << 0;
    }

    void litCoverage() {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QStringList, log);
        QFETCH(QStringList, minutes);
        QFETCH(int, outages);
        const qint64 base = QDateTime(from, QTime(0, 0), berlin).toSecsSinceEpoch();
        const TrainingRecord r =
            buildTrainingRecord(inputOf(base, log), from, to, berlin, base + 10LL * 86400);
        QStringList got;
        for (const DayRow& d : r.days) {
            got.append(
                QStringLiteral("%1/%2/%3/%4").arg(d.lit()).arg(d.covered).arg(d.outage).arg(d.off));
            QCOMPARE(d.covered + d.outage + d.off + d.dark, int(d.seconds / 60));
        }
        QCOMPARE(got, minutes);
        QCOMPARE(r.outages.size(), outages);
        const QString methods = methodsParagraph(r, berlin);
        QVERIFY2(methods.contains(QStringLiteral("refreshed every 30 min during the lights-on "
                                                 "hours %1 with")
                                      .arg(r.lights.value(0))),
                 qPrintable(methods));
        QVERIFY(methods.contains("of the lit time that training ran"));
        const QStringList csv = reportCsv(r, berlin).split("\r\n");
        QVERIFY(csv[0].endsWith(",lit_minutes"));
        QVERIFY(csv[1].endsWith(QStringLiteral(",%1").arg(r.days[0].lit())));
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

    // What the logs write reads back as it was, through the one reader of every log.
    void fieldsRoundTrip_data() {
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("plain") << QStringList{"2026-11-02T10:00:00+01:00", "timer", "b1"};
        QTest::newRow("commas and quotes") << QStringList{"a,b", "say \"hi\"", "", "\""};
        QTest::newRow("line ends inside") << QStringList{"one\r\ntwo", "x\n", "\r"};
        QTest::newRow("formulas guarded") << QStringList{"=1+1", "@SUM(A1)", "-1+2", "+"};
        QTest::newRow("numbers as they are") << QStringList{"-5", "+5", "1e3", "-0.5"};
        QTest::newRow("a quote before a number stays") << QStringList{"'+5", "'-1"};
        QTest::newRow("spaces kept") << QStringList{" lead", "trail ", " "};
    }
    void fieldsRoundTrip() {
        QFETCH(QStringList, fields);
        const QByteArray line = csvLine(fields).toUtf8() + "\r\n";
        QCOMPARE(parseCsv(line + line), (QList<QStringList>{fields, fields}));
    }

    // A log read from its end starts at a whole record, though the cut falls inside a quoted
    // field of several lines, and the header names the columns.
    void tailStartsAtARecord() {
        QTemporaryDir dir;
        QFile f(dir.filePath("session-log.csv"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write(csvLine(SessionLog::header()).toUtf8() + "\r\n");
        for (int i = 0; i < 200; ++i)
            f.write(
                csvLine({QStringLiteral("2026-11-02T10:%1:00+01:00").arg(i % 60, 2, 10, QChar('0')),
                         i % 2 ? "switched" : "opened", "default", "window", "b1", "500", "4000",
                         "5", "/p", "1", QStringLiteral("line one\nline two %1").arg(i), ""})
                    .toUtf8() +
                "\r\n");
        for (const qint64 bytes : {100, 1000, 4321, 1 << 20}) {
            const CsvTail tail = readCsvTail(f, bytes);
            QVERIFY(!tail.records.isEmpty());
            const qsizetype event = tail.columns[QLatin1StringView("event")];
            QCOMPARE(event, 1);
            for (const QStringList& r : tail.records) {
                QCOMPARE(r.size(), SessionLog::header().size());
                QVERIFY2(r[0].startsWith("2026-11-02T10:"), qPrintable(r[0]));
            }
            QCOMPARE(tail.records.last()[event], QString("switched"));
            QCOMPARE(tail.records.last()[10], QString("line one\nline two 199"));
        }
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
        const QList<QStringList> rows = parseCsv(raw);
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
};

TRILLMATE_TEST_MAIN(RecordRulesTest)
#include "test_record_rules.moc"
