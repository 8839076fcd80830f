// A yoked control box: it places exactly the sets another box placed, when that box placed
// them, read from that box's playback log; two profiles of one PC on a real server, and a log
// on another folder as a share gives it.
#include "engine/training_engine.h"
#include "engine/yoke.h"
#include "runtime/errors.h"
#include "runtime/status_line.h"
#include "service/instance_status.h"
#include "test_main.h"
#include "widgets/durations_view.h"
#include "widgets/next_update_view.h"
#include "widgets/ttrackbar.h"
#include "window_fixture.h"
#include "yoke_logs.h"

#include <QProcess>
#include <QTableWidget>

using namespace trillmate;
using namespace trillmate::test;

namespace {

// The files the playback software sees, and what they hold.
QMap<QString, QByteArray> played(const QString& folder) {
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        files.insert(name, contentOf(QDir(folder).filePath(name)));
    return files;
}

// The log's records as maps by column, the header left out.
QList<QMap<QString, QString>> records(const QString& log) {
    const QList<QStringList> rows = readCsv(log);
    QList<QMap<QString, QString>> out;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        QMap<QString, QString> r;
        for (qsizetype c = 0; c < rows[0].size() && c < rows[i].size(); ++c)
            r.insert(rows[0][c], rows[i][c]);
        out.append(r);
    }
    return out;
}

// The yoked profile's own settings file: its folder, and whom it follows.
void writeYoke(const QString& profile, const QString& folder, const QByteArray& yoke) {
    writeFile(Profile{profile}.settingsPath(),
              "[playback]\ndefault_folder=" + folder.toUtf8() + "\n[yoke]\n" + yoke + "\n");
}

void useProfile(Window& w, const QString& name) {
    w.profile = Profile{name};
    w.log = Profile{name}.logPath();
}

YokeFollower& yokeOf(Window& w) {
    YokeFollower* y = w.form->engine().yoke();
    if (!y)
        qFatal("not a yoked profile");
    return *y;
}

// Reads the followed log now and waits until the read is taken in.
void readNow(Window& w, const QString& sourceLog) {
    yokeOf(w).poll();
    QTRY_COMPARE_WITH_TIMEOUT(yokeOf(w).offset(), QFileInfo(sourceLog).size(), 30000);
    settle(*w.form);
}

// box2 follows a log on a share, and is started following.
void followLog(Window& yoked, TestServer& server, const QString& log) {
    writeProgramSettings(server.settings(), QFileInfo(log).absolutePath() + "/unused");
    useProfile(yoked, "box2");
    writeYoke("box2", yoked.playback, "log=" + log.toUtf8());
    yoked.start();
    yoked.press("btnStartEngine");
}

// box1 and box2 of one PC, box2 yoked to box1 and following.
struct Boxes {
    Window source, yoked;
    explicit Boxes(TestServer& server) : source(server), yoked(server) {
        useProfile(source, "box1");
        source.open();
        useProfile(yoked, "box2");
        writeYoke("box2", yoked.playback, "source=box1");
        yoked.start();
        yoked.press("btnStartEngine");
    }
};

} // namespace

class YokeTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir recordings;

    void addBouts(int from, int to) {
        for (int i = from; i < to; ++i) {
            const QString file = recordings.filePath(QStringLiteral("b1_%1.wav").arg(i));
            touch(file, "bout " + QByteArray::number(i));
            recnumOf().insert(file, server.addBout("b1", 1000 + i, file));
        }
    }

private slots:
    void initTestCase() { server.start(); }
    void init() {
        server.clearTables();
        recnumOf().clear();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
        addBouts(0, 12);
        for (const char* name : {"box1", "box2", "box3"})
            for (const QString& f : {Profile{name}.settingsPath(), Profile{name}.sessionPath(),
                                     Profile{name}.logPath()})
                QFile::remove(f);
        QDir(QFileInfo(Profile{"box1"}.logPath()).absolutePath())
            .removeRecursively(); // moved-aside logs too
    }

    // The other box's button and timed updates are placed here, file for file, with the
    // other box's record named; its no-match and its failure place nothing.
    void followsTheOtherBox() {
        Boxes boxes(server);
        Window& source = boxes.source;
        Window& yoked = boxes.yoked;
        QCOMPARE(yoked.shown("counter"), QStringLiteral("yoked"));
        QVERIFY(yoked.get("duration_thresh")->toolTip().contains("no effect"));

        source.press("update");
        QCOMPARE(played(source.playback).size(), 10);
        QTRY_COMPARE_WITH_TIMEOUT(played(yoked.playback), played(source.playback), 30000);

        // A timed update of a newer set.
        addBouts(12, 15);
        source.press("btnStartEngine");
        source.form->engine().countdown().tick_count = source.form->engine().interval() * 60;
        source.tick();
        QCOMPARE(records(source.log).last().value("trigger"), QStringLiteral("timer"));
        QVERIFY(played(source.playback).contains("b1_14.wav"));
        QTRY_VERIFY2_WITH_TIMEOUT(played(yoked.playback) == played(source.playback),
                                  qPrintable(yoked.text("status")), 30000);
        settle(*yoked.form);

        // The durations view shows box1's newest set, whatever box2's own sliders say.
        auto* ownMin = yoked.get<TTrackBar>("duration_thresh");
        ownMin->setFocus();
        QTest::keyClick(ownMin, Qt::Key_End);
        yoked.press("durations");
        auto* view = yoked.form->findChild<TDurationsView*>("durationsView");
        QVERIFY(view && QTest::qWaitForWindowExposed(view));
        QTRY_VERIFY(view->findChild<QLabel*>("durationsSummary")
                        ->text()
                        .startsWith("Yoked to box1: the next update places box1's newest set"));
        QTableWidget* table = view->nextUpdate()->table();
        QTRY_COMPARE(table->rowCount(), 10);
        QStringList listed;
        for (int row = 0; row < table->rowCount(); ++row)
            listed.append(recordings.filePath(table->item(row, 2)->text()));
        QCOMPARE(listed.join('|'), records(source.log).last().value("copied_files"));
        view->close();
        QTest::keyClick(ownMin, Qt::Key_Home);

        const auto theirs = records(source.log);
        const auto ours = records(yoked.log);
        QCOMPARE(ours.size(), 2);
        for (qsizetype i = 0; i < 2; ++i) {
            QCOMPARE(ours[i].value("trigger"), QStringLiteral("yoked"));
            QCOMPARE(ours[i].value("outcome"), QStringLiteral("replaced"));
            QCOMPARE(ours[i].value("yoked_to"), QStringLiteral("box1"));
            QCOMPARE(ours[i].value("source_time"), theirs[i].value("time"));
            for (const char* same : {"copied_files", "copied_recnums", "copied_durations_ms"})
                QCOMPARE(ours[i].value(same), theirs[i].value(same));
        }

        // A no-match, then a failure: read, and not followed.
        auto* min = source.get<TTrackBar>("duration_thresh");
        min->setFocus();
        QTest::keyClick(min, Qt::Key_End);
        source.press("update");
        QCOMPARE(records(source.log).last().value("outcome"), QStringLiteral("no-match"));
        QTest::keyClick(min, Qt::Key_Home);
        QVERIFY(QDir().rename(source.playback, source.playback + "-away"));
        source.press("update");
        QCOMPARE(records(source.log).last().value("outcome"), QStringLiteral("error"));
        readNow(yoked, source.log);
        QCOMPARE(records(yoked.log).size(), 2);
        QVERIFY(QDir().rename(source.playback + "-away", source.playback));

        // "Update sounds" places the other box's newest set again.
        QFile::remove(QDir(yoked.playback).filePath("b1_14.wav"));
        yoked.press("update");
        QCOMPARE(records(yoked.log).last().value("trigger"), QStringLiteral("button"));
        QCOMPARE(records(yoked.log).last().value("source_time"), theirs[1].value("time"));
        QCOMPARE(played(yoked.playback), played(source.playback));

        // Following is switched off as refreshing is, and saved so.
        yoked.press("btnStopEngine");
        addBouts(15, 16);
        source.press("update");
        readNow(yoked, source.log);
        QCOMPARE(records(yoked.log).size(), 3);
        yoked.close();
        const auto saved = readSession(Profile{"box2"}.sessionPath());
        QVERIFY(saved);
        QCOMPARE(saved->yokedTo, QStringLiteral("box1"));
        QVERIFY(!saved->refreshing);

        // The training record says what a yoked control was offered.
        QProcess report;
        report.start(TRILLMATE_BINARY, {"--report", "--profile", "box2"});
        QVERIFY(report.waitForFinished(30000));
        const QString text = QString::fromUtf8(report.readAllStandardOutput());
        // It names the trained bird from box1's log, and how soon each set followed.
        static const QRegularExpression yokedWords(
            "was yoked to bird b1 \\(in box1\\): each time box1 placed a new set, the same bouts "
            "were placed in this bird's box, a median of \\d+ s later \\(at most \\d+ s\\) "
            "\\(3 updates;");
        QVERIFY2(yokedWords.match(text).hasMatch(), qPrintable(text));
        // box1's own logs are read for when it offered no set.
        QVERIFY2(text.contains("box1 offered no set (not counted as outages here)"),
                 qPrintable(text));
    }

    // A restart catches up with the newest set only: one update, whatever came meanwhile, and
    // no set older than the one placed last is placed again.
    void restartCatchesUpOnce() {
        Boxes boxes(server);
        Window& source = boxes.source;
        Window& yoked = boxes.yoked;
        source.press("update");
        QTRY_COMPARE_WITH_TIMEOUT(records(yoked.log).size(), 1, 30000);
        settle(*yoked.form);
        yoked.close();

        for (int set = 0; set < 3; ++set) {
            addBouts(20 + set, 21 + set);
            source.press("update");
        }
        yoked.profile.resume = true;
        yoked.start();
        QTRY_COMPARE_WITH_TIMEOUT(records(yoked.log).size(), 2, 30000);
        settle(*yoked.form);
        QCOMPARE(records(yoked.log).last().value("source_time"),
                 records(source.log).last().value("time"));
        QCOMPARE(played(yoked.playback), played(source.playback));

        // Read from the start again, the log offers nothing that is not older.
        yoked.close();
        Session s = *readSession(Profile{"box2"}.sessionPath());
        s.yokeOffset = 0;
        QVERIFY(writeSession(Profile{"box2"}.sessionPath(), s).isEmpty());
        yoked.start();
        readNow(yoked, source.log);
        QCOMPARE(records(yoked.log).size(), 2);
    }

    // A box on another PC, by its log on a share: read every 10 s, a record written in two
    // pieces taken only once it is whole; a log that cannot be read is said.
    void logOnAShare() {
        QTemporaryDir share;
        const QString log = share.filePath("playback-log-box1.csv");
        const QStringList first{recordings.filePath("b1_0.wav"), recordings.filePath("b1_1.wav")};
        const QStringList second{recordings.filePath("b1_2.wav")};
        const QDateTime now = QDateTime::currentDateTime();
        writeFile(log, logHeader() + logLine(replaced(now.addSecs(-60), first, 5)));
        Window yoked(server);
        followLog(yoked, server, log);
        QTRY_COMPARE_WITH_TIMEOUT(played(yoked.playback).keys(),
                                  QStringList({"b1_0.wav", "b1_1.wav"}), 30000);
        settle(*yoked.form);
        QCOMPARE(records(yoked.log).last().value("yoked_to"), QDir::toNativeSeparators(log));
        QCOMPARE(records(yoked.log).last().value("copied_recnums"),
                 QString("%1|%2").arg(recnumOf().value(first[0])).arg(recnumOf().value(first[1])));

        const QByteArray line = logLine(replaced(now, second, 5));
        writeFile(log, line.left(line.size() / 2), true);
        yoked.form->engine().yoke()->poll();
        QTest::qWait(500);
        settle(*yoked.form);
        QCOMPARE(records(yoked.log).size(), 1);
        writeFile(log, line.mid(line.size() / 2), true);
        // No watch on a share: the 10 s read finds it.
        QTRY_COMPARE_WITH_TIMEOUT(played(yoked.playback).keys(), QStringList({"b1_2.wav"}), 30000);
        settle(*yoked.form);
        QCOMPARE(records(yoked.log).size(), 2);

        // A set that cannot be placed is not tried again at once; a newer one is placed.
        writeFile(log, logLine(replaced(now.addSecs(1), {recordings.filePath("gone.wav")}, 5)),
                  true);
        QTRY_COMPARE_WITH_TIMEOUT(records(yoked.log).size(), 3, 30000);
        QCOMPARE(records(yoked.log).last().value("outcome"), QStringLiteral("error"));
        yoked.form->engine().yoke()->poll();
        QTest::qWait(500);
        settle(*yoked.form);
        QCOMPARE(records(yoked.log).size(), 3);
        writeFile(log, logLine(replaced(now.addSecs(2), {recordings.filePath("b1_4.wav")}, 5)),
                  true);
        QTRY_COMPARE_WITH_TIMEOUT(played(yoked.playback).keys(), QStringList({"b1_4.wav"}), 30000);

        QVERIFY(QFile::rename(log, log + ".gone"));
        yoked.form->engine().yoke()->poll();
        QTRY_VERIFY_WITH_TIMEOUT(yoked.text("status").contains("cannot be read"), 30000);
        QCOMPARE(played(yoked.playback).keys(), QStringList({"b1_4.wav"})); // kept
        QVERIFY(QFile::rename(log + ".gone", log));
        yoked.form->engine().yoke()->poll();
        QTRY_VERIFY_WITH_TIMEOUT(!yoked.text("status").contains("cannot be read"), 30000);
    }

#ifndef Q_OS_WIN
    // A share that hangs (its FUSE server stopped): the read waits on a thread of its own, the
    // window and the updates go on, and the hang is said; a fresh read is tried, and when the
    // share answers again, reading goes on.
    void hungShare() {
        if (!FuseShare::possible())
            QSKIP("needs root and bindfs to mount a share that can be made to hang");
        QTemporaryDir dir;
        FuseShare share(dir.path());
        QVERIFY(share.mount());
        const QString log = share.mounted() + "/playback-log-box1.csv";
        writeFile(share.source() + "/playback-log-box1.csv", logHeader());
        Window yoked(server);
        writeProgramSettings(server.settings(), recordings.filePath("unused"));
        useProfile(yoked, "box2");
        writeYoke("box2", yoked.playback, "log=" + log.toUtf8());
        yoked.start();
        yoked.press("btnStartEngine");
        readNow(yoked, log);
        share.hang();
        yoked.form->engine().yoke()->poll();
        yoked.press("nbNext"); // the window answers
        QTest::qWait(15500);
        yoked.form->engine().yoke()->poll();
        QVERIFY2(yoked.text("status").contains("no answer for 15 s"),
                 qPrintable(yoked.text("status")));
        writeFile(
            share.source() + "/playback-log-box1.csv",
            logLine(replaced(QDateTime::currentDateTime(), {recordings.filePath("b1_5.wav")}, 5)),
            true);
        share.answer();
        QTRY_COMPARE_WITH_TIMEOUT(played(yoked.playback).keys(), QStringList({"b1_5.wav"}), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!yoked.text("status").contains("no answer"), 30000);
    }
#endif

    // A log that another user may write names what the yoked box places: it places only the
    // bouts that its own database has by their recnum, at most a set, and with the database
    // away only what lies in a bird's folder.
    void yokedSetConfirmed() {
        NEEDS_OWN_SERVER();
        server.addBird("b2", QDateTime(QDate(2026, 1, 1), QTime()), recordings.path());
        QTemporaryDir share, lab;
        const QString secret = lab.filePath("secret.txt");
        touch(secret, "the database password");
        const QString log = share.filePath("playback-log-box1.csv");
        const QString real = recordings.filePath("b1_0.wav");
        QMap<QString, QString> forged =
            replaced(QDateTime::currentDateTime().addSecs(-60), {secret, real}, 5);
        // The secret under the recnum of a real bout, and the real one as it is.
        forged["copied_recnums"] = QString("%1|%2")
                                       .arg(recnumOf().value(recordings.filePath("b1_1.wav")))
                                       .arg(recnumOf().value(real));
        writeFile(log, logHeader() + logLine(forged));
        Window yoked(server);
        followLog(yoked, server, log);
        QTRY_COMPARE_WITH_TIMEOUT(played(yoked.playback).keys(), QStringList({"b1_0.wav"}), 30000);
        settle(*yoked.form);
        QVERIFY2(yoked.text("status").contains("not placed: recnum"),
                 qPrintable(yoked.text("status")));

        // 1,000 names (3,000 pass the 64 KB a record may hold): ten are looked at, and at most
        // those placed.
        QStringList many;
        for (int i = 0; i < 1000; ++i)
            many.append(recordings.filePath(QString("b1_%1.wav").arg(i % 12)));
        writeFile(log, logLine(replaced(QDateTime::currentDateTime(), many, 5)), true);
        QTRY_COMPARE_WITH_TIMEOUT(records(yoked.log).size(), 2, 30000);
        QVERIFY(records(yoked.log).last().value("copied_files").split('|').size() <= 10);
        QVERIFY(played(yoked.playback).size() <= 10);

        // The database away: a bird's folder's bout is placed, the secret is not.
        server.stop();
        writeFile(log,
                  logLine(replaced(QDateTime::currentDateTime().addSecs(1),
                                   {secret, recordings.filePath("b1_2.wav")}, 5)),
                  true);
        QTRY_COMPARE_WITH_TIMEOUT(played(yoked.playback).keys(), QStringList({"b1_2.wav"}), 60000);
        QVERIFY(!QFileInfo::exists(yoked.playback + "/secret.txt"));
        server.start();
    }

    // A box that stopped offering (killed, its PC off): the yoked one keeps its set, says so,
    // and --check says WARNING.
    void quietSourceWarns() {
        const QDateTime last = QDateTime::currentDateTime().addSecs(-40 * 60);
        writeFile(Profile{"box1"}.logPath(),
                  logHeader() + logLine(replaced(last, {recordings.filePath("b1_3.wav")}, 5)));
        Window yoked(server);
        useProfile(yoked, "box2");
        writeProgramSettings(server.settings(), yoked.playback);
        writeYoke("box2", yoked.playback, "source=box1");
        yoked.start();
        InstanceStatus statusFile(yoked.form->engine(), QStringLiteral("window"));
        yoked.press("btnStartEngine");
        QTRY_COMPARE_WITH_TIMEOUT(played(yoked.playback).keys(), QStringList({"b1_3.wav"}), 30000);
        const QString warning = QStringLiteral("yoked to box1, which has offered nothing since %1")
                                    .arg(last.toString("HH:mm"));
        QTRY_VERIFY_WITH_TIMEOUT(yoked.text("status").contains(warning), 30000);
        settle(*yoked.form);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(Profile{"box2"}.sessionPath()), 5000);

        QProcess check;
        check.start(TRILLMATE_BINARY, {"--check", "--profile", "box2"});
        QVERIFY(check.waitForFinished(30000));
        const QString said = QString::fromLocal8Bit(check.readAllStandardOutput());
        QVERIFY2(said.startsWith("WARNING box2 b1: " + warning), qPrintable(said));
        QCOMPARE(check.exitCode(), 1);
        QProcess status;
        status.start(TRILLMATE_BINARY, {"--status"});
        QVERIFY(status.waitForFinished(30000));
        // Windows' console text ends its lines with \r\n.
        const QString listed =
            QString::fromUtf8(status.readAllStandardOutput()).replace("\r\n", "\n");
        QVERIFY2(listed.contains(QRegularExpression(
                     "^box2: running .*, warning: " + QRegularExpression::escape(warning) + "$",
                     QRegularExpression::MultilineOption)),
                 qPrintable(listed));
        QCOMPARE(played(yoked.playback).keys(), QStringList({"b1_3.wav"}));
    }

    void badSettings_data() {
        QTest::addColumn<QByteArray>("yoke");
        QTest::addColumn<QByteArray>("box1Yoke"); // box1's own [yoke]
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("words");
        QTest::newRow("itself") << QByteArray("source=box2") << QByteArray() << "yoke/source"
                                << "names this profile itself";
        QTest::newRow("no such profile")
            << QByteArray("source=box9") << QByteArray() << "yoke/source"
            << "names no profile";
        QTest::newRow("a chain") << QByteArray("source=box1") << QByteArray("source=box3")
                                 << "yoke/source"
                                 << "which is yoked itself";
        QTest::newRow("both keys")
            << QByteArray("source=box1\nlog=/srv/box1.csv") << QByteArray() << "yoke/log"
            << "is set beside yoke/source";
        QTest::newRow("not a name") << QByteArray("source=../box1") << QByteArray() << "yoke/source"
                                    << "is not a profile's name";
    }
    // Each is a settings error that names the key: nothing is followed.
    void badSettings() {
        QFETCH(QByteArray, yoke);
        QFETCH(QByteArray, box1Yoke);
        QFETCH(QString, key);
        QFETCH(QString, words);
        writeProgramSettings(server.settings(), recordings.filePath("unused"));
        writeFile(Profile{"box3"}.settingsPath(), "[playback]\n");
        writeFile(Profile{"box1"}.settingsPath(),
                  box1Yoke.isEmpty() ? QByteArray("[playback]\n") : "[yoke]\n" + box1Yoke + "\n");
        writeYoke("box2", recordings.filePath("unused"), yoke);
        try {
            TrainingEngine engine(Profile{"box2"});
            QFAIL("the settings were taken");
        } catch (const EConfigError& e) {
            QVERIFY2(e.message().contains(key) && e.message().contains(words),
                     qPrintable(e.message()));
            QVERIFY2(e.message().contains(QDir::toNativeSeparators(Profile{"box2"}.settingsPath())),
                     qPrintable(e.message()));
        }
    }
};

TRILLMATE_TEST_MAIN(YokeTest)
#include "test_yoke.moc"
