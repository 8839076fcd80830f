// The training record end to end: the session log as the program writes it, --report and its
// picture, and the History window.
#include "playback/update_report.h"
#include "record/session_log.h"
#include "record/training_record.h"
#include "record_input.h"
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

// Drives the training record from several sides: option parsing, a record built from hand-written
// input, and real windows and processes whose logs are read back. The common path is to act on a
// window, close it, read the playback log and the session log beside it with readTrainingLogs, and
// turn the result into day rows with buildTrainingRecord. The tests share one database server and
// one folder of recordings, so a test that depends on exact rows clears the tables before it adds
// its own.
class TrainingRecordTest : public QObject {
    Q_OBJECT
    TestServer server;
    // Holds the bout files that the server's rows point to, so it has to outlive each window that
    // copies from them. The tests use different name prefixes (b1_ and o) to keep their files
    // apart.
    QTemporaryDir recordings;

private slots:
    void initTestCase() { server.start(); }

    // --report's options, and what is refused.
    void reportOptions_data() {
        // The arguments leave out the program's name, which reportOptions() puts in front.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error"); // empty: accepted
        // The capital extension shows that the file kind is matched without regard to case, while
        // the name is kept as typed.
        QTest::newRow("a period as JSON")
            << QStringList{"--report", "--profile",  "box1",   "--from", "2026-11-01",
                           "--to",     "2026-11-30", "--json", "--plot", "r.PDF"}
            << "";
        QTest::newRow("--csv alone") << QStringList{"--csv"} << "--csv goes with --report";
        QTest::newRow("--from alone")
            << QStringList{"--from", "2026-11-01"} << "--from goes with --report";
        QTest::newRow("a date that is none") << QStringList{"--report", "--from", "2026-13-01"}
                                             << "--from takes a date as YYYY-MM-DD: \"2026-13-01\"";
        // Both dates are valid by themselves, so only their order can be what is refused.
        QTest::newRow("a period backwards")
            << QStringList{"--report", "--from", "2026-11-30", "--to", "2026-11-01"}
            << "--from 2026-11-30 is after --to 2026-11-01";
        QTest::newRow("a picture of another kind")
            << QStringList{"--report", "--plot", "r.svg"}
            << "--plot writes a .png or a .pdf file: \"r.svg\"";
        QTest::newRow("two formats")
            << QStringList{"--report", "--csv", "--json"} << "--csv and --json exclude each other";
        // Only the end of the message is given; the check looks for the text anywhere in the
        // error.
        QTest::newRow("with another mode")
            << QStringList{"--report", "--status"} << "exclude each other";
    }

    void reportOptions() {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const CommandLine c =
            parseCommandLine(QStringList{"trillmate"} + args, "/usr/bin/trillmate");
        // The accepted branch compares against the values of the one accepted row, so a second
        // such row would need its expected values as data columns.
        if (error.isEmpty()) {
            QVERIFY2(!c.exitCode, qPrintable(c.err));
            QCOMPARE(int(c.mode), int(CommandLine::Mode::Report));
            QCOMPARE(c.profile.name, QString("box1"));
            QCOMPARE(*c.from, QDate(2026, 11, 1));
            QCOMPARE(*c.to, QDate(2026, 11, 30));
            QVERIFY(c.json && !c.csv);
            QCOMPARE(c.plot, QString("r.PDF"));
        } else {
            // A refusal sets an exit code, and an accepted line leaves it empty, which is why
            // exitCode is an optional and not a plain number.
            QCOMPARE(c.exitCode, std::optional<int>(2));
            QVERIFY2(c.err.contains(error), qPrintable(c.err));
        }
    }

    // The picture shows red where the record says outage, as PNG and as PDF.
    void plotShowsOutages() {
        // The numbers that open each input line are minutes after this midnight: 1440 is day 2 at
        // 00:00, 2160 is 12:00 and 2280 is 14:00. "ok*21/30" is 21 updates 30 minutes apart, the
        // last 20 x 30 = 600 minutes on, at 10:00.
        const qint64 base = QDateTime(QDate(2026, 11, 2), QTime(0, 0), berlin).toSecsSinceEpoch();
        // Day 2: the last update at 10:00, so the outage runs from 11:05 to 14:00.
        const TrainingInput in = inputOf(base, {"0 launch", "0 ok*48/30", "1440 ok*21/30",
                                                "2160 fail database unreachable", "2280 ok*20/30"});
        // "Now" is the midnight that ends day 2, so both days count in full. Berlin changes no
        // clocks on these days, which makes 2 x 86400 seconds exact.
        TrainingRecord r = buildTrainingRecord(in, QDate(2026, 11, 2), QDate(2026, 11, 3), berlin,
                                               base + 2 * 86400);
        r.profile = "box1";
        QCOMPARE(r.days.size(), 2);
        // 11:05 to 14:00 is 2 h 55 min, or 175 minutes.
        QCOMPARE(r.days[1].outage, 175);
        QCOMPARE(r.outages.size(), 1);
        const HistoryPicture picture(r, berlin);
        // Gives the pixel at an hour of a day's row, half way down the row to stay clear of its
        // edges.
        const auto at = [](int row, double hour) {
            return QPoint(HistoryPicture::left + int(hour / 24 * HistoryPicture::dayWidth),
                          HistoryPicture::top + row * HistoryPicture::rowHeight +
                              HistoryPicture::rowHeight / 2);
        };
        QTemporaryDir dir;
        // A failed QVERIFY in here returns from the lambda alone: the test is marked as failed,
        // but the lines after the call still run.
        const auto check = [&](const QImage& image) {
            QVERIFY(!image.isNull());
            // 12:30 lies inside the outage and 9:00 before it. Bounds on the channels, not exact
            // colours, let one check serve both the PNG and the drawn PDF page.
            const QColor red = image.pixelColor(at(1, 12.5)), green = image.pixelColor(at(1, 9));
            QVERIFY2(red.red() > 200 && red.green() < 90, qPrintable(red.name()));
            QVERIFY2(green.green() > 140 && green.red() < 90, qPrintable(green.name()));
            // The same hour a row higher must be green, so a red band drawn across both days would
            // fail.
            const QColor day1 = image.pixelColor(at(0, 12.5));
            QVERIFY2(day1.green() > 140 && day1.red() < 90, qPrintable(day1.name()));
        };
        const QString png = dir.filePath("record.png");
        // write() returns the error as text, and an empty string means the file was written.
        QCOMPARE(picture.write(png), QString());
        check(QImage(png));
        // The failure was logged at 12:00, yet it names the cause of the whole piece that began at
        // 11:05.
        QCOMPARE(picture.pieceAt(at(1, 12.5))->cause, QString("database unreachable"));

        const QString pdf = dir.filePath("record.pdf");
        QCOMPARE(picture.write(pdf), QString());
        QFile f(pdf);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.read(5) == "%PDF-");
        // Its pixels, as a viewer draws them: at 72 dpi a point of the page is a pixel.
        if (QStandardPaths::findExecutable("pdftoppm").isEmpty())
            QSKIP("pdftoppm (poppler-utils) draws the PDF; the PNG was checked");
        // With -singlefile the tool adds no page number to the name, so the result is exactly
        // page.png.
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
        // The window, the service and the report command meet through this profile name alone: the
        // two processes are given no path and find the logs by it.
        const Profile box1{"box1"};
        // Marks and updates are counted exactly further down, so both logs have to start out
        // absent.
        QFile::remove(box1.logPath());
        QFile::remove(sessionLogBeside(box1.logPath()));
        Window w(server);
        w.profile = box1;
        w.log = box1.logPath();
        w.open();
        w.press("update");
        w.press("btnStartEngine");
        // Setting the count avoids waiting out the 30-minute interval, which is 30 x 60 = 1800
        // seconds.
        w.form->engine().countdown().tick_count = 1800; // the next tick is a timed update
        w.tick();
        w.press("btnStopEngine");
        w.press("btnStartEngine");
        // Refreshing is still on here. The log therefore has "exit window" with no stop before it,
        // and the service has a session to resume.
        w.close();
#ifndef Q_OS_WIN
        // The service takes the box up where the window left it, and is killed.
        QProcess service;
        service.start(TRILLMATE_BINARY, {"--headless", "--profile", "box1"});
        QVERIFY(service.waitForStarted());
        const SessionLog sessions(sessionLogBeside(box1.logPath()));
        // The window's last mark was its exit, so a last event of "start" can only be the
        // service's. Killing it sooner could lose the marks expected below.
        QTRY_COMPARE_WITH_TIMEOUT(sessions.lastEvent(), QString("start"), 20000);
        ::kill(pid_t(service.processId()), SIGKILL);
        // A killed process writes no exit mark, and the next launch is expected to note that as
        // after_kill. Waiting makes sure the process is gone before the window takes the same
        // profile again.
        QVERIFY(service.waitForFinished(10000));
#endif
        w.profile.resume = true;
        w.start();
        QVERIFY(w.form->engine().refreshing());
        w.press("btnStopEngine");
        w.close();

        const TrainingInput in = readTrainingLogs(box1.logPath(), sessionLogBeside(box1.logPath()));
        QStringList events;
        // The marks about birds and folder watching are left out, so the list compared holds just
        // the launches, starts, stops, exits and light rules, in order. trimmed() drops the space
        // that an empty note leaves.
        for (const SessionMark& m : in.marks)
            if (!QStringList{"bird", "folder", "watching", "unwatched"}.contains(m.event))
                events.append(QStringList{m.event, m.mode, m.note}.join(' ').trimmed());
        // Each launch says the light rule in force.
        QStringList expected{"launch window",      "lights_on window always", "start window person",
                             "stop window person", "start window person",     "exit window"};
#ifndef Q_OS_WIN
        // Where the service is not run, its marks are missing and the next launch follows a normal
        // exit, hence the two variants here and below.
        expected +=
            QStringList{"launch headless", "lights_on headless always", "start headless resume"};
#endif
        expected += QStringList{
#ifndef Q_OS_WIN
            "launch window after_kill",
#else
            "launch window",
#endif
            "lights_on window always", "start window resume", "stop window person", "exit window"};
        QCOMPARE(events.join(", "), expected.join(", "));
        QVERIFY(in.marks.last().refreshing == false && in.marks.first().interval == 30);

        // One update came from the button and one from the forced tick; the starts and the resumed
        // session added none.
        QCOMPARE(in.updates.size(), 2);
        QCOMPARE(in.updates[0].trigger, QString("button"));
        QCOMPARE(in.updates[1].trigger, QString("timer"));
        for (const OfferedUpdate& u : in.updates) {
            QCOMPARE(u.recnums.size(), 3);
            // The bouts were added as 1000, 1001 and 1002 and are expected in the reverse order.
            QCOMPARE(u.durations, QList<int>({1002, 1001, 1000}));
            QCOMPARE(*u.ageDays, int(QDate(2026, 1, 1).daysTo(QDate::currentDate())));
            QCOMPARE(u.interval, 30);
        }

        // Today, up to now: off until the first launch, and no outage in a run of seconds.
        const QTimeZone zone = QTimeZone::systemTimeZone();
        const QDate today = QDate::currentDate();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // "now" is taken after the logs were read, so no mark in them lies later than the end of
        // the record.
        const TrainingRecord r = buildTrainingRecord(in, today, today, zone, now);
        QCOMPARE(r.days.size(), 1);
        const DayRow& d = r.days[0];
        const qint64 midnight = QDateTime(today, QTime(0, 0), zone).toSecsSinceEpoch();
        // The three kinds of minutes must fill the day so far with no gap or overlap. Adding 30
        // before the division rounds to the nearest minute: 3689 seconds give 61 and 3690 give 62.
        QCOMPARE(d.covered + d.outage + d.off, int((now - midnight + 30) / 60));
        QCOMPARE(d.outage, 0);
        // The division here cuts off the seconds while the record may round them, so the two can
        // differ by one minute.
        QVERIFY(qAbs(d.off - int((in.marks.first().at - midnight) / 60)) <= 1);
        QCOMPARE(d.updates.value("button").finished, 1);
        QCOMPARE(d.updates.value("timer").finished, 1);
        // Two updates offered three bouts each, but the day counts each bout once: 3, not 6.
        QCOMPARE(d.bouts.size(), 3);

        // The command reads the same logs, and nothing else.
        QProcess report;
        report.start(TRILLMATE_BINARY, {"--report", "--profile", "box1", "--csv", "--from",
                                        today.toString(Qt::ISODate)});
        QVERIFY(report.waitForFinished(30000));
        QCOMPARE(report.exitCode(), 0);
        // The CSV ends its lines with CR LF; splitting at LF alone would leave a CR on the last
        // field.
        const QStringList lines = QString::fromUtf8(report.readAllStandardOutput()).split("\r\n");
        QVERIFY(lines[0].startsWith("date,day_minutes,birds,ages_days,updates,finished,failed"));
        QVERIFY2(lines[1].startsWith(today.toString(Qt::ISODate) + ","), qPrintable(lines[1]));
        // Counting from 0, field 4 is "updates": one by button and one by timer. Splitting at
        // plain commas works because there is one bird, so no earlier field holds a list.
        QCOMPARE(lines[1].split(',')[4], QString("2"));
    }

    // Another program's opens of the placed files are counted, per bout; the program's own
    // are not, and where the system cannot tell the report says so.
    void opensOfThePlacedFiles() {
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data");
        // Kept because the opens are looked up by record number, not by file name.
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
        // o0.wav is read twice and o1.wav once, so a total of 3 and a split of 2 and 1 can both be
        // checked.
        for (const char* name : {"o0.wav", "o0.wav", "o1.wav"})
            QCOMPARE(QProcess::execute("cat", {w.playback + "/" + name}), 0);
#endif
        // Notices of the opens arrive through the event loop, which qWait keeps running; closing
        // at once could lose the last ones.
        QTest::qWait(100);
        w.close();
        const QString sessions = sessionLogBeside(w.logPath());
        const TrainingInput in = readTrainingLogs(w.logPath(), sessions);
        const QDate today = QDate::currentDate();
        const TrainingRecord r = buildTrainingRecord(in, today, today, QTimeZone::systemTimeZone(),
                                                     QDateTime::currentSecsSinceEpoch());
        QCOMPARE(r.days.size(), 1);
#ifdef Q_OS_WIN
        // An empty value means that opens could not be observed, which is not the same as a count
        // of 0.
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
        // The saved session differs from a fresh window in bird, interval and refreshing, so any
        // value that leaks from it into the log shows up.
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
            // The files are read again at each try, since the window may still be adding to them.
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
        // The two spaces enclose an empty bird: at launch the birds have not been read yet.
        QCOMPARE(events.first(), QString("launch  30 off"));
        QVERIFY2(events.contains("bird b101 30 off"), qPrintable(events.join(", ")));
        QCOMPARE(events.last(), QString("exit b101 30 off"));
        QVERIFY2(!events.join(' ').contains("b107"), qPrintable(events.join(", ")));
        // Compared after the close, so this also covers a window that would save its own session
        // on exit.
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
        // The view loads in the background, and its record and table are ready to read only after
        // loading() turns false.
        QTRY_VERIFY_WITH_TIMEOUT(!view->loading(), 10000);
        QCOMPARE(view->record().days.size(), 1);
        auto* days = view->findChild<QTableWidget*>("history_days");
        QCOMPARE(days->rowCount(), 1);
        QCOMPARE(days->item(0, 0)->text(), QDate::currentDate().toString(Qt::ISODate));
        // The text report's columns, and the outages before the changes.
        QStringList head;
        // Headings may be broken over two lines; the breaks become spaces so that the wording
        // alone is compared.
        for (int c = 0; c < days->columnCount(); ++c)
            head.append(days->horizontalHeaderItem(c)->text().replace('\n', ' '));
        QCOMPARE(head,
                 QStringList({"date", "birds (age, days)", "updates finished/failed", "covered",
                              "outage", "off", "bouts", "bout s", "opens", "outages", "changes"}));
        QCOMPARE(days->item(0, 2)->text(), QString("button 1/0"));
        QCOMPARE(view->windowTitle(), QString("History \u2014 default"));
        // One pixel right of the left edge is just after 00:00, and today's row is the only one.
        auto* canvas = view->findChild<HistoryCanvas*>("history_canvas");
        // Before the launch the box was off: hovering there says so.
        const QString tip = canvas->textAt(
            QPoint(HistoryPicture::left + 1, HistoryPicture::top + HistoryPicture::rowHeight / 2));
        QVERIFY2(tip.startsWith("off " + QDate::currentDate().toString(Qt::ISODate) + " 00:00 to "),
                 qPrintable(tip));

        // Forty days, some with a long cause: the columns fit the default size, and the
        // picture and the table both open at the newest day.
        QTemporaryDir logs;
        // Only update records are written here. The session log beside this path is never created,
        // so the view has to build its rows without one.
        const QString playback = logs.filePath("playback-log.csv");
        const PlaybackLog log(playback);
        const QString cause = "Can't connect to the database server db on port 3306: timed out "
                              "(nothing answered: the PC is off, or a firewall drops the port)";
        for (int day = 0; day < 40; ++day)
            for (int hour : {8, 12}) {
                UpdateReport u;
                // Day 0 is 39 days ago and day 39 is today, so the records are appended oldest
                // first, as a running program would add them.
                u.finished = QDateTime(QDate::currentDate().addDays(day - 39), QTime(hour, 0));
                u.trigger = Trigger::Timer, u.birdId = "b1", u.interval = 30;
                // The 08:00 update fails with the long cause and the one at 12:00 succeeds, which
                // gives the outages column its widest text.
                u.outcome =
                    hour == 8 ? UpdateReport::Outcome::Error : UpdateReport::Outcome::Replaced;
                if (hour == 8)
                    u.fault = Fault{Fault::Kind::Unreachable, 2003, cause};
                QVERIFY(log.append(u).isEmpty());
            }
        // Also in a font as large as a Windows PC may give, where the short columns alone
        // would not fit.
        for (const int pixels : {0, 20}) {
            if (pixels > 0) {
                QFont large = days->font();
                large.setPixelSize(pixels);
                days->setFont(large);
            }
            // Loading again after the font change makes the view fill and size its columns with
            // that font.
            view->load("default", playback, sessionLogBeside(playback));
            QTRY_VERIFY_WITH_TIMEOUT(!view->loading(), 10000);
            QCOMPARE(days->rowCount(), 40);
            int width = 0;
            QStringList widths;
            for (int c = 0; c < days->columnCount(); ++c)
                width += days->columnWidth(c), widths.append(QString::number(days->columnWidth(c)));
            // The viewport is what remains beside the vertical scroll bar, so a table that passes
            // needs no sideways scrolling.
            QVERIFY2(width <= days->viewport()->width(),
                     qPrintable(QString("%1 > %2: %3")
                                    .arg(width)
                                    .arg(days->viewport()->width())
                                    .arg(widths.join(' '))));
        }
        QCOMPARE(days->verticalScrollBar()->value(), days->verticalScrollBar()->maximum());
        // With a maximum of 0 the comparison above would hold for a table that does not scroll at
        // all.
        QVERIFY(days->verticalScrollBar()->maximum() > 0);
        auto* scroll = view->findChild<QScrollArea*>("history_picture");
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
        // The top edge of the newest row: rows count from 0, so the fortieth is 39 row heights
        // below the first.
        const int newestRow =
            HistoryPicture(view->record(), QTimeZone::systemTimeZone()).rowsTop() +
            39 * HistoryPicture::rowHeight;
        // This and the next check require the whole row to be in view: the visible part starts at
        // or above its top and ends at or below its bottom.
        QVERIFY(scroll->verticalScrollBar()->value() <= newestRow);
        QVERIFY(scroll->verticalScrollBar()->value() + scroll->viewport()->height() >=
                newestRow + HistoryPicture::rowHeight);
    }
};

// The .moc file included below holds the meta-object code that Q_OBJECT needs for a class declared
// in a .cpp file; without it the test does not link.
TRILLMATE_TEST_MAIN(TrainingRecordTest)
#include "test_training_record.moc"
