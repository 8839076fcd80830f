// The lab's board: each box's file (its keys, the write by rename, nothing secret, a share
// that hangs), the rows and the verdict over a lab as a table, and --board, --json, --check
// and --apply over a folder written by real instances and another host's file.
#include "dead_port.h"
#include "engine/training_engine.h"
#include "playback/update_report.h"
#include "runtime/session.h"
#include "service/board.h"
#include "service/board_publisher.h"
#include "service/engine_services.h"
#include "service/metrics.h"
#include "test_main.h"
#include "tform6.h"
#include "widgets/history_view.h"
#include "widgets/lab_view.h"
#include "window_fixture.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace trillmate;
using namespace trillmate::test;

// Makes BoardEntry known to Qt's meta-type system, so that QList<BoardEntry> can be a column of
// the rowsAndVerdicts table and be fetched back by QFETCH. It stands outside every namespace, with
// the full type name, and ahead of the first use.
Q_DECLARE_METATYPE(trillmate::BoardEntry)

namespace {

// The moment at which rowsAndVerdicts judges its boxes, fixed so that expected texts such as
// "silent since 14:05" can be written out. Tests that go through the window or the program replace
// the heartbeat with one from the real clock, since those cannot be handed this moment.
const QDateTime now(QDate(2026, 6, 1), QTime(14, 10), QTimeZone("Europe/Berlin"));

// Counts back from the fixed moment, and a negative number reaches ahead: at(10) is 14:00, at(-20)
// is 14:30. The text carries the UTC offset, as a box's file does.
QString at(int minutesAgo) {
    return isoWithOffset(now.addSecs(-60 * minutesAgo));
}

// A box's file as a box of that state writes it.
BoardEntry box(const QString& host, const QString& profile, const QString& bird) {
    // The healthy starting point that the table's cases alter one field at a time: last set at
    // 14:00, ten minutes old against a maximum age of 65, next one due at 14:30, heard from this
    // very minute. A change to these values shifts the expected states, drift and verdicts below.
    BoardEntry e;
    e.host = host, e.profile = profile, e.bird = bird;
    e.minDuration = 500, e.maxDuration = 4000, e.interval = 30, e.maxAgeMinutes = 65;
    e.refreshing = true;
    e.lights = "always";
    e.lastFinished = at(10);
    e.nextDue = at(-20);
    e.heartbeat = at(0);
    return e;
}

// Takes the entry by value, so the change falls on a copy and one `ok` can serve as the base of
// many rows.
BoardEntry with(BoardEntry e, const std::function<void(BoardEntry&)>& change) {
    change(e);
    return e;
}

// A profile's engine that keeps its file on the board; no server answers it.
struct Instance {
    std::unique_ptr<TrainingEngine> engine;
    // The order matters: the old session goes and the settings are on disk before the engine is
    // built on the profile. Without the removal, a bird or interval left by an earlier test with
    // the same profile name (box1 is used twice) could come back, and boardOfALab expects box1 to
    // train no bird.
    Instance(const QString& profile, const QString& board, const QString& playback) {
        QDir().mkpath(playback);
        const Profile p{profile};
        QFile::remove(p.sessionPath());
        QDir().mkpath(QFileInfo(p.settingsPath()).absolutePath());
        QFile f(p.settingsPath());
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(p.settingsPath()));
        // The password is a marker that aBoxFile searches for in the published bytes, so the two
        // texts must stay the same.
        f.write("[database]\nhost=127.0.0.1\nport=" + QByteArray::number(deadPort()) +
                "\npassword=never-on-the-board\n[playback]\ndefault_folder=" + playback.toUtf8() +
                "\n[lab]\nboard=" + board.toUtf8() + "\n");
        // Closing flushes the text, so that the engine built next reads the whole file.
        f.close();
        QFile::setPermissions(p.settingsPath(), QFile::ReadOwner | QFile::WriteOwner);
        engine = std::make_unique<TrainingEngine>(p);
        attachServices(*engine);
        engine->useFolder(playback, {}, FolderOrigin::StartUp); // as --headless takes it
        engine->start(true);
    }
    // Found among the engine's child objects and owned there, so the pointer is good only while
    // this Instance lives. It is null when the engine has no publisher.
    BoardPublisher* publisher() const { return engine->findChild<BoardPublisher*>(); }
};

// Runs the built program and gives back its standard output; error output is not part of it. After
// 60 s it returns "timed out" and leaves `status` as it was, so a caller should start from a value
// that it does not expect. It overloads the fixture's run(program, args), and the argument types
// tell the two apart.
QString run(const QStringList& args, int* status = nullptr) {
    QProcess p;
    p.start(TRILLMATE_BINARY, args);
    if (!p.waitForFinished(60000))
        return "timed out";
    if (status)
        *status = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// Tests the board at three levels: engines in this process that publish their own files, the row
// and verdict functions on made-up entries, and the window and the program reading a folder. All
// test functions share the one temporary folder, so each board gets a subfolder name of its own; a
// file left in another test's board would add a row there and upset the counts.
class BoardTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    // The file: every key, no secret, written whole by a rename.
    void aBoxFile() {
        const QString board = dir.filePath("board1");
        Instance box1("box1", board, dir.filePath("p1"));
        BoardPublisher* publisher = box1.publisher();
        QVERIFY(publisher);
        const QString file = publisher->path();
        QCOMPARE(QFileInfo(file).fileName(), boardHost() + "--box1.json");
        // The write does not happen within the constructor's call, so the file is polled for while
        // events are processed.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(file), 10000);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        f.close();
        const QJsonObject o = QJsonDocument::fromJson(bytes).object();
        for (const char* key : {"schema", "host", "profile", "version", "platform", "mode", "bird",
                                "playback_folder", "refreshing", "switched_by", "lights",
                                "warnings", "heartbeat", "interval_min", "max_age_min"})
            QVERIFY2(o.contains(QLatin1String(key)), key);
        QCOMPARE(o["schema"].toInt(), 1);
        QCOMPARE(o["profile"].toString(), "box1");
        QCOMPARE(o["mode"].toString(), "headless");
        // The file holds the path in the platform's own notation, with backslashes under Windows,
        // so the expected path is converted too.
        QCOMPARE(o["playback_folder"].toString(), QDir::toNativeSeparators(dir.filePath("p1")));
        QVERIFY(QDateTime::fromString(o["heartbeat"].toString(), Qt::ISODate).isValid());
        // Searched in the raw bytes rather than in the parsed object, so a password or a settings
        // path would be found under any key, nested or new.
        QVERIFY(!bytes.contains("never-on-the-board"));
        QVERIFY(!bytes.contains(".ini"));
        // Switched on: said at once, with when the next update is due.
        box1.engine->startRefreshing();
        // The lambda runs anew at each poll and opens the file again by name. That is needed
        // because a rename puts a different file under the name, and a handle kept open would go
        // on showing the old one.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QFile g(file);
                return g.open(QIODevice::ReadOnly) &&
                       QJsonDocument::fromJson(g.readAll()).object()["refreshing"].toBool();
            }(),
            10000);
        QFile g(file);
        QVERIFY(g.open(QIODevice::ReadOnly));
        QVERIFY(QJsonDocument::fromJson(g.readAll()).object().contains("next_due"));
#ifndef Q_OS_WIN
        // A reader that holds the old file keeps it whole: the new one came by a rename.
        const QString held = dir.filePath("held.json");
        // A hard link gives the current file a second name, held.json. A rename onto the board's
        // name leaves that file's bytes alone, while writing in place would change what both names
        // show. The link lies outside the board, so it does not count in the folder listing at the
        // end.
        QCOMPARE(::link(qPrintable(file), qPrintable(held)), 0);
        const QByteArray before = [&] {
            QFile h(held);
            return h.open(QIODevice::ReadOnly) ? h.readAll() : QByteArray();
        }();
        // Causes the next write, with `refreshing` false. Only once that shows under the board's
        // name is the comparison of the held bytes worth anything.
        box1.engine->stopRefreshing();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QFile n(file);
                return n.open(QIODevice::ReadOnly) &&
                       !QJsonDocument::fromJson(n.readAll()).object()["refreshing"].toBool();
            }(),
            10000);
        QFile h(held);
        QVERIFY(h.open(QIODevice::ReadOnly));
        QCOMPARE(h.readAll(), before);
#endif
        // Hidden files are listed too, so a temporary file left over from a write would fail this.
        QCOMPARE(QDir(board).entryList(QDir::Files | QDir::Hidden),
                 QStringList({QFileInfo(file).fileName()}));
    }

#ifndef Q_OS_WIN
    // A share that stops answering holds nothing: the write waits on its own thread, and past
    // the bound the box says so; once the share answers, the warning goes.
    void aHungShare() {
        if (!FuseShare::possible())
            QSKIP("needs root and bindfs");
        // Declared in this order so that they go in reverse: the engine first, then the share,
        // whose destructor wakes the daemon and unmounts it, and the folder under the mount last.
        QTemporaryDir at;
        FuseShare share(at.path());
        QVERIFY(share.mount());
        Instance box("box3", share.mounted(), dir.filePath("p3"));
        const QString file = box.publisher()->path();
        // Looked for in the folder behind the share, which proves that a first write went all the
        // way through before the share is made to hang.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(share.source() + "/" + QFileInfo(file).fileName()), 10000);
        share.hang();
        QElapsedTimer held;
        held.start();
        box.engine->startRefreshing(); // a write into the hung share
        box.publisher()->publish();
        // Both calls above must come back without waiting for the share. The half second leaves
        // room for a slow machine, yet lies far below the bound after which the warning is due.
        QVERIFY2(held.elapsed() < 500, qPrintable(QString::number(held.elapsed())));
        // The warning is expected only after the publisher's bound has run out, so the wait is
        // that bound and ten seconds more.
        QTRY_VERIFY_WITH_TIMEOUT(box.engine->status().has(Warning::BoardNotWritten),
                                 BoardPublisher::boundMs + 10000);
        QVERIFY(box.engine->status().text().contains("does not answer within 10 s"));
        share.answer();
        QTRY_VERIFY_WITH_TIMEOUT(!box.engine->status().has(Warning::BoardNotWritten), 20000);
    }
#endif

    // Each box judged at 14:10, against a plan.
    void rowsAndVerdicts_data() {
        // `drift` holds the sentences of all rows joined in row order, and `verdict` is the status
        // number: 0 OK, 1 WARNING, 2 CRITICAL.
        QTest::addColumn<QList<BoardEntry>>("entries");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QStringList>("states"); // host/profile: state text
        QTest::addColumn<QStringList>("drift");
        QTest::addColumn<int>("verdict");
        const BoardEntry ok = box("pc-a", "box1", "b101");
        QTest::newRow("all well") << QList<BoardEntry>{ok} << ""
                                  << QStringList{"pc-a/box1: refreshing"} << QStringList{} << 0;
        // The second box still says that it is refreshing and had a set at 14:00, but its
        // heartbeat is from 14:05. Five minutes without one outweigh the rest of its file, and one
        // silent box makes the whole lab critical.
        QTest::newRow("an old heartbeat is silence, whatever the file says")
            << QList<BoardEntry>{ok, with(box("pc-b", "box2", "b102"),
                                          [](BoardEntry& e) { e.heartbeat = at(5); })}
            << "" << QStringList{"pc-a/box1: refreshing", "pc-b/box2: silent since 14:05"}
            << QStringList{} << 2;
        // 70 minutes exceed the box's own limit of 65, so the state names the time of the last
        // set, 13:00.
        QTest::newRow("no set within the maximum age")
            << QList<BoardEntry>{with(ok, [](BoardEntry& e) { e.lastFinished = at(70); })} << ""
            << QStringList{"pc-a/box1: no set since 13:00"} << QStringList{} << 2;
        // The last set is ten hours old, far past the 65 minutes, but the lights stay off until
        // 15:10, which is still ahead of 14:10. That takes precedence over the age.
        QTest::newRow("by night an old set is no fault")
            << QList<BoardEntry>{with(ok,
                                      [](BoardEntry& e) {
                                          e.lastFinished = at(600);
                                          e.lightsOffUntil = at(-60);
                                      })}
            << "" << QStringList{"pc-a/box1: lights off until 15:10"} << QStringList{} << 0;
        // A warning leaves the state text alone and raises only the verdict, to 1.
        QTest::newRow("a standing warning")
            << QList<BoardEntry>{with(ok, [](BoardEntry& e) { e.warnings = {"Not connected"}; })}
            << "" << QStringList{"pc-a/box1: refreshing"} << QStringList{} << 1;
        QTest::newRow("stopped by a person")
            << QList<BoardEntry>{with(ok,
                                      [](BoardEntry& e) {
                                          e.refreshing = false;
                                          e.switchedBy = "person";
                                      })}
            << "" << QStringList{"pc-a/box1: stopped by a person"} << QStringList{} << 0;
        // Shows how a plan is matched. PC-B finds pc-b, so case does not count in host names. An
        // empty field asks for nothing: box3's missing interval gives no drift. A line may stop
        // after the bird, as pc-d's does, and a planned box without a file still gets a row. Drift
        // and a box that never reported make a warning, not a critical state.
        QTest::newRow("drifts from the plan")
            << QList<BoardEntry>{ok, box("pc-b", "box3", "b102"), box("pc-c", "box9", "b109")}
            << "host,profile,bird,min_ms,max_ms,interval_min,lights\n"
               "pc-a,box1,b101,500,4000,30,\n"
               "PC-B,box3,b107,800,3000,,07:00-21:00\n"
               "pc-d,box4,b104\n"
            << QStringList{"pc-a/box1: refreshing", "pc-b/box3: refreshing",
                           "pc-c/box9: refreshing", "pc-d/box4: never reported"}
            << QStringList{"box3 on pc-b trains b102; the plan says b107",
                           "box3 on pc-b has limits 500-4000 ms; the plan says 800-3000 ms",
                           "box3 on pc-b has lights always; the plan says 07:00-21:00",
                           "box9 on pc-c is not in the plan",
                           "box4 on pc-d is in the plan (bird b104) but never reported"}
            << 1;
        QTest::newRow("a yoked box that lags")
            << QList<BoardEntry>{with(ok,
                                      [](BoardEntry& e) {
                                          // The box's own last set, at 14:00, is fresh enough, so
                                          // the critical verdict comes from the yoke alone: the
                                          // set offered at 13:50 is later than the 13:20 in the
                                          // last field.
                                          e.yoke = StatusFile::Yoke{"box0", true, at(20), at(50)};
                                      })}
            << "" << QStringList{"pc-a/box1: the set box0 offered at 13:50 is not placed"}
            << QStringList{} << 2;
    }
    void rowsAndVerdicts() {
        QFETCH(QList<BoardEntry>, entries);
        QFETCH(QString, plan);
        QFETCH(QStringList, states);
        QFETCH(QStringList, drift);
        QFETCH(int, verdict);
        QStringList problems;
        // Goes the way of the real board: the plan's text is parsed, entries and plan are merged
        // into rows, and the rows are summed up in one verdict. The moment and this PC's host name
        // are passed in, so the result does not depend on the machine.
        const QList<BoardRow> rows =
            boardRows(entries, parsePlan(plan.toUtf8(), &problems), now, "pc-a");
        // An empty plan must be read without complaint as well, as most cases pass one.
        QCOMPARE(problems, QStringList());
        QStringList got, drifted;
        for (const BoardRow& r : rows) {
            got << r.host + "/" + r.profile + ": " + r.stateText;
            drifted += r.drift;
        }
        QCOMPARE(got, states);
        QCOMPARE(drifted, drift);
        const CheckVerdict v = boardVerdict(rows, "/lab/board");
        QCOMPARE(int(v.status), verdict);
        QVERIFY2(
            v.line.startsWith(QStringList{"OK", "WARNING", "CRITICAL"}[verdict] + " lab board"),
            qPrintable(v.line));
        // What follows the bar is performance data in the form that monitoring plugins print, with
        // the label in quotes because it contains a space. It can be asked for in every case,
        // since pc-a/box1 is in all of them.
        QVERIFY2(v.line.contains(" | 'pc-a/box1 age'="), qPrintable(v.line));
    }

    // "Lab…": the board's rows in colour, read off the window's thread; a double click on a box
    // of this PC opens its History.
    void labWindow() {
        const QString board = dir.filePath("labwindow");
        const QString host = boardHost();
        // Overwrites the fixed times of box() with ones around the real clock, by which the window
        // judges. By default a box was heard from 30 s ago and had its last set ten minutes ago;
        // 900 s makes box4 silent.
        const auto put = [&](BoardEntry e, int heardAgo = 30) {
            e.heartbeat = isoWithOffset(QDateTime::currentDateTime().addSecs(-heardAgo));
            e.lastFinished = isoWithOffset(QDateTime::currentDateTime().addSecs(-600));
            e.nextDue = isoWithOffset(QDateTime::currentDateTime().addSecs(1200));
            touch(board + "/" + boardFileName(e.host, e.profile),
                  QJsonDocument(e.toJson()).toJson());
        };
        put(with(box("pc-b", "box2", "b102"),
                 [](BoardEntry& e) { e.warnings = {"Not connected"}; }));
        put(box("pc-b", "box3", "b103"));
        put(box("pc-c", "box4", "b104"), 900);
        // The plan agrees with box2 and box4, differs from box3 (b103 against b107), and asks for
        // a bird in this window's own box, which has none. These are the two boxes off the plan in
        // the summary below.
        touch(board + "/plan.csv",
              ("host,profile,bird\n" + host +
               ",default,b101\npc-b,box2,b102\npc-b,box3,b107\npc-c,box4,b104\n")
                  .toUtf8());
        QDir().mkpath(dir.filePath("labplayback"));
        QDir().mkpath(QFileInfo(settingsFilePath()).absolutePath());
        // Settings of the default profile, which a TForm6 built without a profile uses; they must
        // be in place before the form is made.
        touch(settingsFilePath(),
              "[database]\nhost=127.0.0.1\nport=" + QByteArray::number(deadPort()) +
                  "\n[playback]\ndefault_folder=" + dir.filePath("labplayback").toUtf8() +
                  "\n[lab]\nboard=" + board.toUtf8() + "\n");
        ModalAnswerer modal;
        TForm6 form;
        form.show();
        settle(form);
        // This PC's box is the window itself, which keeps its own file there.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(board + "/" + boardFileName(host, "default")),
                                 10000);
        QTest::mouseClick(form.findChild<QPushButton*>("lab"), Qt::LeftButton);
        auto* view = form.findChild<TLabView*>("labView");
        QVERIFY(view);
        // The folder is read on another thread, so the cells are ready only when the reading has
        // ended. The four rows are the three files put above and this window's own.
        QTRY_VERIFY_WITH_TIMEOUT(!view->reading() && view->table()->rowCount() == 4, 10000);
        const QTableWidget* t = view->table();
        QMap<QString, int> rowOf; // by profile
        for (int r = 0; r < t->rowCount(); ++r)
            rowOf.insert(t->item(r, 1)->text(), r);
        // Finds a cell by the box's profile, whatever order the rows have. A name that is not in
        // the map yields row 0, so a misspelt profile would quietly test the first box. Columns
        // used here: 1 profile, 3 state, 6 drift, 7 warnings.
        const auto cell = [&](const char* profile, int column) {
            return t->item(rowOf.value(profile), column);
        };
        QCOMPARE(cell("box2", 3)->text(), "refreshing");
        QCOMPARE(cell("box3", 3)->text(), "refreshing");
        QVERIFY2(cell("box4", 3)->text().startsWith("silent since "),
                 qPrintable(cell("box4", 3)->text()));
        // Colours: a warning amber, silence red, all well green; drift marked.
        QCOMPARE(cell("box2", 3)->background().color(), QColor(0xff, 0xe0, 0xb2));
        QCOMPARE(cell("box4", 3)->background().color(), QColor(0xff, 0xcd, 0xd2));
        // box3 is green although it is off the plan: the colour of the state cell does not reflect
        // drift, which has its own column.
        QCOMPARE(cell("box3", 3)->background().color(), QColor(0xc8, 0xe6, 0xc9));
        QCOMPARE(cell("box3", 6)->text(), "box3 on pc-b trains b103; the plan says b107");
        QCOMPARE(cell("default", 6)->text(),
                 "default on " + host + " trains no bird; the plan says b101");
        QCOMPARE(cell("box2", 6)->text(), "as planned");
        QCOMPARE(cell("box2", 7)->text(), "Not connected");
        QVERIFY(cell("default", 1)->font().bold()); // this PC's
        QVERIFY(view->findChild<QLabel*>("labSummary")
                    ->text()
                    .startsWith("4 boxes, 1 silent or late, 2 off the plan"));
        if (const QString shots = qEnvironmentVariable("TRILLMATE_SCREENSHOTS"); !shots.isEmpty())
            view->grab().save(shots + "/lab-board.png");
        // This PC's box opens its History; a box of another PC opens nothing.
        const auto doubleClick = [&](const char* profile) {
            // The item's rectangle is in viewport coordinates, so the clicks go to the viewport
            // and not to the table.
            const QPoint at = t->visualItemRect(cell(profile, 1)).center();
            // An item view reports a double click only on the item that was pressed before, so a
            // plain click comes first.
            QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, at);
        };
        doubleClick("default");
        auto* history = form.findChild<THistoryView*>();
        QVERIFY(history);
        QTRY_VERIFY(history->isVisible());
        QCOMPARE(history->windowTitle(), "History \u2014 default");
        history->close();
        // Lets the double-click interval run out, so that the next click is not joined to the
        // previous ones.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        doubleClick("box2");
        QVERIFY(!history->isVisible());
        // Counts the views as well, since a second, new History would not show in the pointer to
        // the first.
        QCOMPARE(form.findChildren<THistoryView*>().size(), 1);
        // "Refresh" reads it again at once.
        put(box("pc-c", "box4", "b104")); // it speaks again
        QTest::mouseClick(view->findChild<QPushButton*>("labRefresh"), Qt::LeftButton);
        // The row map is not rebuilt after the refresh, so this counts on box4 keeping its row.
        QTRY_VERIFY_WITH_TIMEOUT(!view->reading() && cell("box4", 3)->text() == "refreshing",
                                 10000);
    }

    // Every series the lab's alert rules use is one that a box's metrics file writes.
    void alertRulesUseTheMetricsWritten() {
        QFile rules(RULES_FILE);
        QVERIFY(rules.open(QIODevice::ReadOnly));
        // The facts are filled in by hand, so that series which depend on them can appear in the
        // text.
        MetricsFacts f;
        f.lastSuccess = 1, f.nextDue = 2, f.yokeWaiting = 3;
        f.lastUpdate.insert("replaced", 1);
        const QString written = metricsText(f);
        const QRegularExpression name("trillmate_[a-z_]+");
        QStringList used;
        for (auto m = name.globalMatch(QString::fromUtf8(rules.readAll())); m.hasNext();) {
            const QString n = m.next().captured();
            // A name cut off at an underscore is a prefix and not a series: "trillmate_update_.*"
            // would match as "trillmate_update_". Repeated names are kept once.
            if (!n.endsWith('_') && !used.contains(n))
                used << n;
        }
        // Without a lower bound, an empty rules file or a pattern that matches nothing would pass,
        // as the loop below would have nothing to check.
        QVERIFY(used.size() >= 8);
        // The line break before and the brace after ask for a sample line with exactly this name;
        // a longer name that begins the same, or a comment line starting with '#', does not count.
        for (const QString& n : used)
            QVERIFY2(written.contains("\n" + n + "{"), qPrintable(n));
    }

    void planLinesThatCannotBeRead() {
        QStringList problems;
        const QList<PlanLine> plan =
            parsePlan("host,profile,bird\npc-a,box1\npc-a,box 2,b1\npc-a,box3,b3,x\n"
                      "pc-a,box4,b4,,,,7-21\npc-a,box5,b5\n",
                      &problems);
        QCOMPARE(plan.size(), 1);
        QCOMPARE(plan[0].profile, "box5");
        QCOMPARE(problems.size(), 4);
        QVERIFY2(problems[0].startsWith("plan.csv, line 2: "), qPrintable(problems[0]));
    }

    // --board over files of three hosts: two real instances of this PC and another host's.
    void boardOfALab() {
        const QString board = dir.filePath("lab");
        {
            Instance box1("box1", board, dir.filePath("b1"));
            Instance box2("box2", board, dir.filePath("b2"));
            box1.engine->startRefreshing();
            for (const Instance* i : {&box1, &box2})
                QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(i->publisher()->path()), 10000);
            // The files as the instances left them, refreshing said.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    QFile g(box1.publisher()->path());
                    return g.open(QIODevice::ReadOnly) &&
                           QJsonDocument::fromJson(g.readAll()).object()["refreshing"].toBool();
                }(),
                10000);
        }
        // Silent by the real clock for ten minutes, but with the bird that the plan gives it, so
        // it counts as critical without drifting.
        BoardEntry remote = box("pc-far", "box7", "b107");
        remote.heartbeat = isoWithOffset(QDateTime::currentDateTime().addSecs(-600));
        touch(board + "/pc-far--box7.json", QJsonDocument(remote.toJson()).toJson());
        // Not JSON at all: the program must pass over it, and the count of three rows below shows
        // that it did.
        touch(board + "/notes.json", "not a box");
        const QString host = boardHost();
        touch(board + "/plan.csv", ("host,profile,bird,min_ms,max_ms,interval_min\n" + host +
                                    ",box1,b107,,,10\npc-far,box7,b107\n")
                                       .toUtf8());

        // Starts at a value that no expected result has, so a run that times out fails the
        // comparison.
        int status = -1;
        const QString text = run({"--board", board}, &status);
        // Plain --board exits with 0 even though a box is silent; it is --check that turns the
        // verdict into the exit code, 2 here.
        QCOMPARE(status, 0);
        const QStringList lines = text.split('\n');
        QVERIFY2(lines[0].startsWith("host") && lines[0].contains("last set"), qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression("pc-far +box7 +b107 +silent since ")),
                 qPrintable(text));
        QVERIFY2(text.contains("box1 on " + host + " trains no bird; the plan says b107"),
                 qPrintable(text));
        QVERIFY2(text.contains("box1 on " + host + " refreshes every 30 min; the plan says 10"),
                 qPrintable(text));
        QVERIFY2(text.contains("box2 on " + host + " is not in the plan"), qPrintable(text));

        const QJsonArray rows =
            QJsonDocument::fromJson(run({"--board", board, "--json"}).toUtf8()).array();
        QCOMPARE(rows.size(), 3);
        QMap<QString, QJsonObject> byProfile;
        for (const QJsonValue& r : rows)
            byProfile.insert(r.toObject()["profile"].toString(), r.toObject());
        QCOMPARE(byProfile["box7"]["state"].toString(), "silent");
        QVERIFY(!byProfile["box7"]["local"].toBool());
        QVERIFY(byProfile["box1"]["local"].toBool());
        QCOMPARE(byProfile["box1"]["box"].toObject()["profile"].toString(), "box1");
        QCOMPARE(byProfile["box2"]["state"].toString(), "off");

        const QString check = run({"--board", board, "--check"}, &status);
        QCOMPARE(status, 2);
        QVERIFY2(check.startsWith("CRITICAL lab board: ") &&
                     check.contains("box7 on pc-far: silent since "),
                 qPrintable(check));

        // --apply: this PC's drifting box gets the plan's values, the other PC's is left alone.
        const QString applied = run({"--board", board, "--apply"}, &status);
        QCOMPARE(status, 0);
        // Only the bird and the interval are set, because the plan leaves both limits empty for
        // box1.
        QVERIFY2(applied.contains("box1 on " + host + ": --set bird=b107 interval=10"),
                 qPrintable(applied));
        QVERIFY2(!applied.contains("box7 on pc-far: --set"), qPrintable(applied));
        // Read from the session file itself, so the values must have been stored for the profile
        // and not merely printed.
        const std::optional<Session> s = readSession(Profile{"box1"}.sessionPath());
        QVERIFY(s);
        QCOMPARE(s->birdId, "b107");
        QCOMPARE(s->interval, 10);
        QFile farFile(board + "/pc-far--box7.json");
        QVERIFY(farFile.open(QIODevice::ReadOnly));
        QCOMPARE(BoardEntry::fromJson(QJsonDocument::fromJson(farFile.readAll()).object()).bird,
                 "b107");
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
TRILLMATE_TEST_MAIN(BoardTest)
#include "test_board.moc"
