// The engine's decisions without a window or a server: the resume's steps and the countdown
// with its retries, each as a table.
#include "engine/database_worker.h"
#include "engine/resume_plan.h"
#include "engine/service_notifier.h"
#include "playback/refresh_countdown.h"

#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace trillmate;

Q_DECLARE_METATYPE(trillmate::ResumeFacts)
Q_DECLARE_METATYPE(trillmate::ResumeActions)

namespace {

// Sets the named flags; a name not in `fields` is a typo in a table.
void setFlags(const QStringList& names, const QMap<QString, bool*>& fields) {
    for (const QString& name : names) {
        bool* field = fields.value(name);
        if (!field)
            qFatal("no flag %s", qPrintable(name));
        *field = true;
    }
}

// Facts and actions spelt as the words of their set fields, so a table reads as prose.
ResumeFacts facts(const QStringList& set) {
    ResumeFacts f;
    setFlags(set, {{"read", &f.birdsRead},
                   {"reading", &f.readRunning},
                   {"readFailed", &f.readFailed},
                   {"birdPending", &f.birdPending},
                   {"birdInTable", &f.birdInTable},
                   {"birdGone", &f.birdGone},
                   {"folderPending", &f.folderPending},
                   {"folderThere", &f.folderThere},
                   {"folderRefused", &f.folderRefused},
                   {"refreshingSaved", &f.refreshingSaved},
                   {"refreshing", &f.refreshing}});
    return f;
}

ResumeActions actions(ResumeState state, const QStringList& set) {
    ResumeActions a;
    a.state = state;
    setFlags(set, {{"readBirds", &a.readBirds},
                   {"placeBird", &a.placeBird},
                   {"birdGone", &a.birdGone},
                   {"useFolder", &a.useFolder},
                   {"retryLater", &a.retryLater},
                   {"startRefreshing", &a.startRefreshing}});
    return a;
}

} // namespace

class EngineTest : public QObject {
    Q_OBJECT

private slots:
    void resumeSteps_data() {
        QTest::addColumn<ResumeFacts>("facts");
        QTest::addColumn<ResumeActions>("expected");
        using S = ResumeState;
        QTest::newRow("at start: read the birds, take the folder")
            << facts({"birdPending", "folderPending", "folderThere", "refreshingSaved"})
            << actions(S::WaitingForDatabase, {"readBirds", "useFolder"});
        QTest::newRow("a read under way is not started again")
            << facts({"reading", "birdPending"}) << actions(S::WaitingForDatabase, {});
        QTest::newRow("the server is not up: retried, never asked")
            << facts({"readFailed", "birdPending"})
            << actions(S::WaitingForDatabase, {"retryLater"});
        QTest::newRow("the folder is missing meanwhile: looked for too")
            << facts({"readFailed", "folderPending"})
            << actions(S::WaitingForDatabase, {"retryLater"});
        QTest::newRow("birds read: the saved bird is placed")
            << facts({"read", "birdPending", "birdInTable"})
            << actions(S::WaitingForBird, {"placeBird"});
        QTest::newRow("the saved bird is gone")
            << facts({"read", "birdPending"}) << actions(S::WaitingForBird, {"birdGone"});
        QTest::newRow("a drive mounted late")
            << facts({"read", "folderPending"}) << actions(S::WaitingForFolder, {"retryLater"});
        QTest::newRow("the drive is there now") << facts({"read", "folderPending", "folderThere"})
                                                << actions(S::WaitingForFolder, {"useFolder"});
        QTest::newRow("the folder is another instance's: tried again later")
            << facts({"read", "folderPending", "folderThere", "folderRefused"})
            << actions(S::WaitingForFolder, {"retryLater"});
        QTest::newRow("restored, refreshing saved: it starts")
            << facts({"read", "refreshingSaved"}) << actions(S::Restored, {"startRefreshing"});
        QTest::newRow("restored, refreshing already on")
            << facts({"read", "refreshingSaved", "refreshing"}) << actions(S::Restored, {});
        QTest::newRow("restored, not refreshing") << facts({"read"}) << actions(S::Restored, {});
        QTest::newRow("the bird was gone: refreshing is not started")
            << facts({"read", "birdGone", "refreshingSaved"}) << actions(S::BirdGone, {});
    }
    void resumeSteps() {
        QFETCH(ResumeFacts, facts);
        QFETCH(ResumeActions, expected);
        const ResumeActions got = resumeStep(facts);
        QCOMPARE(int(got.state), int(expected.state));
        QVERIFY(got == expected);
    }

    // A resume taken step by step, each action changing the facts as the engine does, ends
    // restored from any start, and never loops.
    void resumeRunsToItsEnd_data() {
        QTest::addColumn<bool>("birdInTable");
        QTest::addColumn<int>("expected");
        QTest::newRow("bird there") << true << int(ResumeState::Restored);
        QTest::newRow("bird gone") << false << int(ResumeState::BirdGone);
    }
    void resumeRunsToItsEnd() {
        QFETCH(bool, birdInTable);
        QFETCH(int, expected);
        ResumeFacts f = facts({"birdPending", "folderPending", "folderThere", "refreshingSaved"});
        f.birdInTable = birdInTable;
        bool started = false;
        for (int step = 0; step < 10; ++step) {
            const ResumeActions a = resumeStep(f);
            if (a.readBirds)
                f.birdsRead = true; // the read's answer
            if (a.placeBird || a.birdGone)
                f.birdPending = false;
            f.birdGone = f.birdGone || a.birdGone;
            if (a.useFolder)
                f.folderPending = false;
            if (a.startRefreshing) {
                started = true;
                f.refreshing = true;
            }
            if (a.state == ResumeState::Restored || a.state == ResumeState::BirdGone) {
                QCOMPARE(int(a.state), expected);
                QCOMPARE(started || resumeStep(f).startRefreshing, birdInTable);
                return;
            }
        }
        QFAIL("the resume never ended");
    }

    void countdown_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("events"); // t: a tick, T: a tick during an update,
                                             // ok / fail: a timed update's end
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QString>("started"); // per tick: 1 when an update started
        const auto repeat = [](const QString& s, int n) {
            QStringList l;
            for (int i = 0; i < n; ++i)
                l << s;
            return l;
        };
        // Interval 1: "1" at ticks 1-59, "0" at tick 60, and tick 61 is due.
        const QStringList first60 = repeat("1", 59) + QStringList{"0"};
        QTest::newRow("due after interval × 60 ticks, then counting again")
            << 1 << repeat("t", 61).join(' ') + " ok t" << first60 + QStringList{"", "1", "1"}
            << "61";
        QTest::newRow("a failure waits 15 s, then retries")
            << 1 << repeat("t", 61).join(' ') + " fail " + repeat("t", 15).join(' ')
            << first60 + QStringList{"",   "15s", "14s", "13s", "12s", "11s", "10s", "9s", "8s",
                                     "7s", "6s",  "5s",  "4s",  "3s",  "2s",  "1s",  ""}
            << "61,76";
        QTest::newRow("due during an update: started at the first tick after it")
            << 1 << repeat("t", 60).join(' ') + " T T t" << first60 + QStringList{"0", "0", ""}
            << "63";
        QTest::newRow("a retry due during an update waits for its end")
            << 1 << repeat("t", 61).join(' ') + " fail " + repeat("T", 16).join(' ') + " t"
            << first60 + QStringList{"",   "15s", "14s", "13s", "12s", "11s", "10s",
                                     "9s", "8s",  "7s",  "6s",  "5s",  "4s",  "3s",
                                     "2s", "1s",  "1s",  "1s",  ""}
            << "61,78";
    }
    // The countdown's words and when it starts an update, tick by tick.
    void countdown() {
        QFETCH(int, interval);
        QFETCH(QString, events);
        QFETCH(QStringList, captions);
        QFETCH(QString, started);
        RefreshCountdown c;
        QStringList shown;
        QStringList starts;
        int tick = 0;
        for (const QString& e : events.split(' ')) {
            if (e == "ok" || e == "fail") {
                shown << c.timedUpdateEnded(e == "ok", interval);
                continue;
            }
            ++tick;
            const RefreshCountdown::Tick t = c.tick(interval, e == "T");
            shown << t.caption;
            if (t.startUpdate)
                starts << QString::number(tick);
        }
        QCOMPARE(shown, captions);
        QCOMPARE(starts.join(','), started);
    }

    // Each further failure doubles the wait, up to the interval; "Stop" ends the retries, and
    // an update by hand that works while one is due returns to the interval.
    void retryWaits() {
        RefreshCountdown c;
        c.tick_count = 5 * 60;
        QVERIFY(c.tick(5, false).startUpdate);
        QStringList waits;
        for (int failure = 0; failure < 7; ++failure) {
            waits << c.timedUpdateEnded(false, 5);
            int ticks = 1;
            while (!c.tick(5, false).startUpdate)
                ++ticks;
            QCOMPARE(QString::number(ticks) + "s", waits.last());
        }
        QCOMPARE(waits, QStringList({"15s", "30s", "60s", "120s", "240s", "300s", "300s"}));
        c.timedUpdateEnded(false, 5);
        QVERIFY(c.retrying());
        c.finishedElsewhere();
        QVERIFY(!c.retrying());
        QCOMPARE(c.tick_count, 0);
        c.timedUpdateEnded(false, 5);
        c.endRetries();
        QVERIFY(!c.retrying());
        QCOMPARE(c.tick(5, false).caption, "5");
    }

    // A worker stuck in one job stops the watchdog's keep-alive, though the event loop turns:
    // the service manager then restarts the program. A job that ends lets it go on.
    void stuckWorkerStarvesTheWatchdog() {
#ifdef Q_OS_WIN
        QSKIP("systemd's watchdog is Linux's");
#else
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("notify"));
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        qputenv("NOTIFY_SOCKET", path);
        qputenv("WATCHDOG_USEC", "100000");
        const auto keepAlives = [fd] {
            int n = 0;
            char buffer[256];
            for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                n += QByteArray(buffer, int(got)).contains("WATCHDOG=1");
            return n;
        };
        {
            DatabaseWorker worker{ConnectionSettings{}};
            ServiceNotifier notifier;
            notifier.setHealthy([&] { return worker.busyFor() < 200; });
            std::atomic<bool> release{false};
            worker.post<int>(
                [&](MyConnection&) {
                    while (!release)
                        QThread::msleep(5);
                    return 0;
                },
                [](int) {});
            QTest::qWait(300); // fed until the job has run 200 ms
            keepAlives();
            QTest::qWait(400);
            QCOMPARE(keepAlives(), 0);
            QVERIFY(worker.busyFor() >= 600);
            release = true;
            QTRY_COMPARE(worker.busyFor(), qint64(0));
            QTest::qWait(200);
            QVERIFY(keepAlives() > 0);
        }
        qunsetenv("NOTIFY_SOCKET");
        qunsetenv("WATCHDOG_USEC");
        ::close(fd);
#endif
    }
};

QTEST_GUILESS_MAIN(EngineTest)
#include "test_engine.moc"
