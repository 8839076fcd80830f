// The refresh timer: "Start", "Stop", the countdown in `counter`, and the timed update.
#include "test_main.h"
#include "widgets/ttrackbar.h"
#include "window_fixture.h"

#include <QPushButton>
#include <QTimer>

using namespace trillmate;
using namespace trillmate::test;

class RefreshTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir recordings;

    static void ticks(Window& w, int n) {
        for (int i = 0; i < n; ++i)
            w.form->timerTick();
    }
    static int tickCount(const Window& w) { return w.form->refresh().tick_count; }
    // True when an update has replaced the folder's "old.wav" with the bout's file.
    static bool updated(const Window& w) { return filesIn(w.playback) == QStringList{"bout.wav"}; }

private slots:
    void initTestCase() {
        server.start();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
        touch(recordings.filePath("bout.wav"));
        server.addBout("b1", 1000, recordings.filePath("bout.wav"));
    }

    void countdown_data() {
        QTest::addColumn<int>("tick");
        QTest::addColumn<QString>("counter");
        QTest::addColumn<bool>("updated");
        QTest::newRow("tick 1") << 1 << "30" << false;
        QTest::newRow("tick 59") << 59 << "30" << false;
        QTest::newRow("tick 60") << 60 << "29" << false;
        QTest::newRow("tick 1740") << 1740 << "1" << false;
        QTest::newRow("tick 1799") << 1799 << "1" << false;
        QTest::newRow("tick 1800") << 1800 << "0" << false;
        QTest::newRow("tick 1801 updates") << 1801 << "30" << true;
        QTest::newRow("tick 1802 counts again") << 1802 << "30" << true;
    }
    void countdown() {
        QFETCH(int, tick);
        QFETCH(QString, counter);
        QFETCH(bool, updated);
        Window w(server);
        touch(w.playback + "/old.wav");
        w.open();
        ticks(w, tick);
        QCOMPARE(w.text("counter"), counter);
        QCOMPARE(RefreshTest::updated(w), updated);
        QCOMPARE(tickCount(w), tick <= 1800 ? tick : tick - 1801);
        QVERIFY(w.modal.boxes.isEmpty());
    }

    // "Start" updates nothing at once; the real timer then ticks once a second.
    void startAndStop() {
        Window w(server);
        touch(w.playback + "/old.wav");
        w.open();
        w.press("btnStartEngine");
        QVERIFY(!w.get("btnStartEngine")->isEnabled());
        QVERIFY(w.get("btnStopEngine")->isEnabled());
        QCOMPARE(w.text("counter"), "Off");
        QVERIFY(w.form->timer()->isActive());
        QCOMPARE(w.form->timer()->interval(), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(w.text("counter"), QString("30"), 5000);
        QVERIFY(tickCount(w) >= 1);
        QVERIFY(!updated(w));

        w.press("btnStopEngine");
        QVERIFY(w.get("btnStartEngine")->isEnabled());
        QVERIFY(!w.get("btnStopEngine")->isEnabled());
        QCOMPARE(w.text("counter"), "Off");
        QVERIFY(!w.form->timer()->isActive());
    }

    void stopThenStartResumesCount() {
        Window w(server);
        w.open();
        w.press("btnStartEngine");
        w.form->timer()->stop(); // the test ticks by hand from here
        ticks(w, 100);
        w.press("btnStopEngine");
        QCOMPARE(w.text("counter"), "Off");
        w.press("btnStartEngine");
        w.form->timer()->stop();
        QCOMPARE(w.text("counter"), "Off");
        QCOMPARE(tickCount(w), 100);
        ticks(w, 1);
        QCOMPARE(tickCount(w), 101);
        QCOMPARE(w.text("counter"), "29");
    }

    void loweringIntervalUpdatesAtNextTick() {
        Window w(server);
        touch(w.playback + "/old.wav");
        w.open();
        ticks(w, 600);
        QVERIFY(!updated(w));
        auto* interval = w.get<TTrackBar>("interval");
        interval->setFocus();
        QTest::keyClick(interval, Qt::Key_Home);
        QCOMPARE(interval->position(), 5);
        ticks(w, 1);
        QVERIFY(updated(w));
        QCOMPARE(tickCount(w), 0);
        QCOMPARE(w.text("counter"), "5");
    }

    void manualUpdateKeepsCountdown() {
        Window w(server);
        touch(w.playback + "/old.wav");
        w.open();
        ticks(w, 100);
        w.press("update");
        QVERIFY(updated(w));
        QCOMPARE(tickCount(w), 100);
        ticks(w, 1);
        QCOMPARE(w.text("counter"), "29");
    }

    // A failed timed update is shown, keeps the count past the interval and is tried again.
    void failedUpdateIsRetried() {
        Window w(server);
        touch(w.playback + "/old.wav");
        w.open();
        ticks(w, 1800);
        server.stop();
        ticks(w, 1);
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(tickCount(w), 1801);
        QCOMPARE(w.text("counter"), "0");
        QVERIFY(!updated(w));
        server.start();
        ticks(w, 1);
        QCOMPARE(w.modal.boxes.size(), 1);
        QVERIFY(updated(w));
        QCOMPARE(tickCount(w), 0);
        QCOMPARE(w.text("counter"), "30");
    }

    // Ticks that come while a timed update's box is open start nothing and are not counted.
    void ticksDuringOpenBoxAreDropped_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("no-match warning") << false;
        QTest::newRow("error box") << true;
    }
    void ticksDuringOpenBoxAreDropped() {
        QFETCH(bool, fails);
        Window w(server);
        w.open();
        auto* minBar = w.get<TTrackBar>("duration_thresh");
        minBar->setFocus();
        QTest::keyClick(minBar, Qt::Key_End); // nothing matches now
        ticks(w, 1800);
        if (fails) {
            QTest::keyClick(minBar, Qt::Key_Home); // matches again, but the folder is gone
            QDir(w.playback).removeRecursively();
        }
        int countWhileOpen = -1;
        w.modal.onBox = [&](const SeenBox&) {
            ticks(w, 5);
            countWhileOpen = tickCount(w);
        };
        ticks(w, 1);
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(countWhileOpen, 1801);
        QCOMPARE(tickCount(w), fails ? 1801 : 0);
        if (!fails)
            QCOMPARE(w.text("counter"), "30");
    }
};

TRILLMATE_TEST_MAIN(RefreshTest)
#include "test_refresh.moc"
