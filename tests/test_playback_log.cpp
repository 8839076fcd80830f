// The playback log and the status line: one record and one line per update.
#include "runtime/file_digest.h"
#include "test_main.h"
#include "widgets/ttrackbar.h"
#include "window_fixture.h"

#include <QPushButton>
#include <QStandardPaths>
#include <QUuid>

using namespace trillmate;
using namespace trillmate::test;

namespace {

const QStringList header{"time",
                         "trigger",
                         "bird",
                         "min_duration_ms",
                         "max_duration_ms",
                         "outcome",
                         "selected",
                         "copied",
                         "missing",
                         "error",
                         "copied_files",
                         "profile",
                         "playback_folder",
                         "deleted_files",
                         "db_host",
                         "update_id",
                         "local_files",
                         "held_files",
                         "copied_recnums",
                         "copied_durations_ms",
                         "bird_age_days",
                         "interval_min",
                         "yoked_to",
                         "source_time",
                         "echo_excluded",
                         "copied_sha256"};

} // namespace

class PlaybackLogTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir recordings;
    // A comma, double quotes and a line break in one value: the record survives being read back
    // only if the field is quoted and its quotes are escaped.
    const QString bird = "b,\"7\"\nx";

    // Record numbers in the order of insertion, so index 0 is the test's first bout. Cleared
    // together with the tables, or the indices would point at an earlier test's rows.
    QList<int> recnums;

    // With exists false the row is added but no file is made, which gives an update a missing
    // source. The returned path is what copied_files should hold.
    QString bout(int duration, const QString& name, bool exists = true) {
        const QString path = recordings.filePath(name);
        if (exists)
            touch(path);
        recnums.append(server.addBout(bird, duration, path));
        return path;
    }
    static QString logPath(const Window& w) { return w.logPath(); }

private slots:
    void initTestCase() { server.start(); }
    void init() {
        recnums.clear();
        server.clearTables();
        server.addBird(bird, QDateTime(QDate(2026, 1, 1), QTime()), "/data");
    }

    void defaultLocation() {
#ifdef Q_OS_WIN
        QCOMPARE(PlaybackLog::defaultPath(),
                 QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA")) +
                     "/trillmate/playback-log.csv");
#else
        // The variable is read without a fallback, so it must be set for this test: unset, the
        // expected path would begin at /trillmate.
        QCOMPARE(PlaybackLog::defaultPath(),
                 QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/trillmate/playback-log.csv");
#endif
    }

    void recordsAndStatus() {
#ifdef Q_OS_WIN
        const QString a = bout(1000, "a, 'first'.wav"); // a name holds no '"' there
#else
        const QString a = bout(1000, "a, \"first\".wav");
#endif
        bout(1000, "gone.wav", false);
        const QString c = bout(1200, "c.wav");
        Window w(server);
        touch(w.playback + "/old.wav");
        touch(w.playback + "/notes.txt");
        w.open();
        QCOMPARE(w.text("status"), "");

        w.press("update"); // a replacement with one missing source
        QVERIFY2(w.text("status").endsWith("  3 bouts, 2 copied, 1 missing: gone.wav"),
                 qPrintable(w.text("status")));

        auto* minBar = w.get<TTrackBar>("duration_thresh");
        minBar->setFocus();
        QTest::keyClick(minBar, Qt::Key_End);
        w.form->engine().countdown().tick_count = 1800; // the next tick is a timed update
        w.tick();                                       // no match
        QVERIFY(w.text("status").endsWith("  no matching bout"));

        QTest::keyClick(minBar, Qt::Key_Home);
        QDir(w.playback).removeRecursively();
        w.press("update"); // fails
        const QString failure =
            "The specified folder was not found: " + QDir::toNativeSeparators(w.playback);
        QVERIFY2(w.text("status").endsWith("  failed: " + failure), qPrintable(w.text("status")));
        QCOMPARE(w.modal.boxes.size(), 1); // the person's failure; the timed no-match opens none

        const QList<QStringList> rows = readCsv(logPath(w));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0], header);
        for (const QStringList& r : rows.mid(1)) {
            QCOMPARE(r.size(), header.size());
            QCOMPARE(r[2], bird);
            const QDateTime t = QDateTime::fromString(r[0], Qt::ISODate);
            QVERIFY2(t.isValid() && qAbs(t.secsTo(QDateTime::currentDateTime())) < 600,
                     qPrintable(r[0]));
            QVERIFY(r[0].contains(QRegularExpression("[+-]\\d\\d:\\d\\d$")));
        }
        const QStringList where{"default", QDir::toNativeSeparators(w.playback)};
        const QString db = QString("127.0.0.1:%1").arg(server.port()); // the host that answered
        // Every deletion is recorded, by bare name.
        // Only an update that touched the folder has an id: its marker names it too.
        QVERIFY2(!QUuid::fromString(rows[1][15]).isNull(), qPrintable(rows[1][15]));
        QCOMPARE(rows[1].mid(1, 14), QStringList({"button", bird, "500", "4000", "replaced", "3",
                                                  "2", "1", "", c + "|" + a}) +
                                         where + QStringList({"notes.txt|old.wav", db}));
        // What was offered, in the order of copied_files, and the bird's age and the interval.
        const QString age = QString::number(QDate(2026, 1, 1).daysTo(QDate::currentDate()));
        QCOMPARE(rows[1].mid(18, 7), QStringList({QString("%1|%2").arg(recnums[2]).arg(recnums[0]),
                                                  "1200|1000", age, "30", "", "", ""}));
        // And exactly what: the placed files' bytes, as their sources hold them.
        QCOMPARE(rows[1][25], fileSha256(c) + "|" + fileSha256(a));
        QCOMPARE(rows[1][25].size(), 2 * 64 + 1);
        QCOMPARE(rows[2].mid(1),
                 QStringList({"timer", bird, "5000", "4000", "no-match", "0", "0", "0", "", ""}) +
                     where + QStringList({"", db, "", "", "", "", "", age, "30", "", "", "", ""}));
        QCOMPARE(rows[3].mid(1),
                 QStringList({"button", bird, "0", "4000", "error", "3", "0", "0", failure, ""}) +
                     where + QStringList({"", db, "", "", "", "", "", age, "30", "", "", "", ""}));
    }

    // The status line's first line is the last update's; a standing warning under it stays
    // through every update until its cause takes it away.
    void standingWarningOutlivesUpdates() {
        bout(1000, "a.wav");
        Window w(server);
        w.open();
        w.form->engine().status().raise(Warning::LiveFolder, {"Standing warning"});
        w.press("update");
        const QStringList first = w.text("status").split('\n');
        QCOMPARE(first.size(), 2);
        QVERIFY(first[0].endsWith("1 bout, 1 copied"));
        QCOMPARE(first[1], "Standing warning");
        QDir(w.playback).removeRecursively();
        w.press("update");
        const QStringList second = w.text("status").split('\n');
        QVERIFY(second[0].contains("  failed: "));
        QCOMPARE(second.value(1), "Standing warning");
        w.form->engine().status().clear(Warning::LiveFolder);
        QCOMPARE(w.text("status"), second[0]);
    }

    // A second run of the program appends; the first run's records stay as they were.
    void appendedAcrossRuns() {
        bout(1000, "a.wav");
        Window w(server);
        w.open();
        w.press("update");
        QFile log(logPath(w));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray first = log.readAll();
        // Closed so that the same QFile can be opened again below; opening an open one fails.
        log.close();
        w.close();
        w.open();
        w.press("update");
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray both = log.readAll();
        // Compared byte for byte, so rewriting the old records in another form fails even if they
        // would parse the same.
        QVERIFY(both.startsWith(first));
        QCOMPARE(both.count("time,trigger"), 1);
        QCOMPARE(readCsv(logPath(w)).size(), 3);
    }

    // A log of an older version, without the last two columns, is moved aside once, as it
    // is, and a new one begins.
    void olderLogIsMovedAside() {
        bout(1000, "a.wav");
        Window w(server);
        // This header stops at copied_files, eleven columns against the current list.
        const QByteArray older = "time,trigger,bird,min_duration_ms,max_duration_ms,outcome,"
                                 "selected,copied,missing,error,copied_files\r\n"
                                 "2026-01-01T00:00:00+00:00,button,b,1,2,replaced,1,1,0,,x\r\n";
        touch(w.logPath(), older);
        w.open();
        w.press("update");
        // The second update meets the new log and must append to it: one file aside, and a header
        // plus two records in the new one.
        w.press("update");
        const QStringList aside = QDir(w.dir.filePath("log")).entryList({"playback-log.csv.old-*"});
        QCOMPARE(aside.size(), 1);
        QVERIFY(QRegularExpression("^playback-log\\.csv\\.old-\\d{8}-\\d{6}$")
                    .match(aside[0])
                    .hasMatch());
        QFile moved(w.dir.filePath("log/" + aside[0]));
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), older);
        const QList<QStringList> rows = readCsv(w.logPath());
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0], header);
    }

    // A log that cannot be written changes nothing of the update, and the status says so.
    void unwritableLog() {
        const QString a = bout(1000, "a.wav");
        Window w(server);
        touch(w.dir.filePath("blocker"));
        w.open();
        w.form->engine().setPlaybackLog(PlaybackLog(w.dir.filePath("blocker/log.csv")));
        w.press("update");
        QCOMPARE(filesIn(w.playback), QStringList{"a.wav"});
        QVERIFY(w.modal.boxes.isEmpty());
        QVERIFY2(w.text("status").contains("1 bout, 1 copied"), qPrintable(w.text("status")));
        QVERIFY(w.text("status").contains("Playback log not written"));
    }
};

TRILLMATE_TEST_MAIN(PlaybackLogTest)
#include "test_playback_log.moc"
