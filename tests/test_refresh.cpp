// The refresh timer: "Start", "Stop", the countdown in `counter`, and the timed update.
#include "runtime/status_file.h"
#include "service/instance_status.h"
#include "test_main.h"
#include "widgets/ttrackbar.h"
#include "window_fixture.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <csignal>

using namespace trillmate;
using namespace trillmate::test;

class RefreshTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir recordings;

    static void ticks(Window& w, int n) { w.tick(n); }
    static int tickCount(const Window& w) { return w.form->engine().countdown().tick_count; }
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

    // With lights-on hours, the night's ticks show "lights off" and update nothing; the
    // metrics and the status file say so; the first lit tick updates at once.
    void lightsOffByNight() {
        QTemporaryDir metrics;
        Window w(server);
        touch(w.playback + "/old.wav");
        writeProgramSettings(
            server.settings(), w.playback,
            {{"schedule/lights", "07:00-21:00"}, {"metrics/textfile_dir", metrics.path()}});
        w.start();
        QDateTime now(QDate(2026, 6, 2), QTime(3, 0));
        w.form->engine().setClock([&now] { return now; });
        InstanceStatus statusFile(w.form->engine(), "window");
        w.press("btnStartEngine");
        w.form->engine().timer()->stop(); // the test ticks by hand from here
        ticks(w, 5000);
        QCOMPARE(w.text("counter"), "lights off");
        const QLabel* counter = w.get<QLabel>("counter");
        QVERIFY2(counter->sizeHint().width() <= counter->width(),
                 qPrintable(QString::number(counter->width())));
        QVERIFY(!updated(w));
        QFile prom(metrics.filePath("trillmate_default.prom"));
        QVERIFY(prom.open(QIODevice::ReadOnly));
        QVERIFY(prom.readAll().contains("\ntrillmate_lights_on{profile=\"default\"} 0\n"));
        const auto status = readStatusFile(w.profile.statusPath());
        QVERIFY(status);
        QCOMPARE(QDateTime::fromString(status->lightsOffUntil, Qt::ISODate),
                 QDateTime(QDate(2026, 6, 2), QTime(7, 0)));
        now = QDateTime(QDate(2026, 6, 2), QTime(7, 0));
        ticks(w, 1);
        QVERIFY(updated(w));
        QCOMPARE(w.text("counter"), "30");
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
        QVERIFY(w.form->engine().timer()->isActive());
        QCOMPARE(w.form->engine().timer()->interval(), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(w.text("counter"), QString("30"), 5000);
        QVERIFY(tickCount(w) >= 1);
        QVERIFY(!updated(w));

        w.press("btnStopEngine");
        QVERIFY(w.get("btnStartEngine")->isEnabled());
        QVERIFY(!w.get("btnStopEngine")->isEnabled());
        QCOMPARE(w.text("counter"), "Off");
        QVERIFY(!w.form->engine().timer()->isActive());
    }

    void stopThenStartResumesCount() {
        Window w(server);
        w.open();
        w.press("btnStartEngine");
        w.form->engine().timer()->stop(); // the test ticks by hand from here
        ticks(w, 100);
        w.press("btnStopEngine");
        QCOMPARE(w.text("counter"), "Off");
        w.press("btnStartEngine");
        w.form->engine().timer()->stop();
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

    // Every timed failure shows its notice, and every update that works hides it, round after
    // round, the main window shown, minimized or hidden: no order of showing and hiding loses
    // one.
    void noticeAfterEveryTimedFailure() {
        Window w(server);
        touch(w.playback + "/old.wav");
        w.open();
        w.press("btnStartEngine");
        const QString bout = recordings.filePath("bout.wav");
        for (int round = 0; round < 24; ++round) {
            if (round % 3 == 1)
                w.form->showMinimized();
            else if (round % 3 == 2)
                w.form->hide();
            QVERIFY(QFile::rename(bout, bout + ".away"));
            w.form->engine().countdown().tick_count = w.form->engine().interval() * 60;
            ticks(w, 1);
            auto* notice = w.form->findChild<QMessageBox*>("timerFailureNotice");
            QVERIFY2(notice && notice->isVisible(), qPrintable(QString::number(round)));
            QVERIFY(notice->text().contains("failed"));
            QVERIFY(QFile::rename(bout + ".away", bout));
            ticks(w, 15);
            QVERIFY2(!notice->isVisible(), qPrintable(QString::number(round)));
            w.form->showNormal();
        }
    }

    // A failed timed update opens no box: the status line says it in red (a standing warning
    // under it keeps the window's colour), a notice that holds
    // nothing up tells it, and the timer tries again by itself after 15 s; the first update
    // that works closes the notice and returns to the interval.
    void failedTimedUpdateRetriesWithoutBox() {
        NEEDS_OWN_SERVER();
        Window w(server);
        touch(w.playback + "/old.wav");
        w.open();
        w.form->engine().status().raise(Warning::LiveFolder, {"Standing warning"});
        ticks(w, 1800);
        server.stop();
        ticks(w, 1);
        QVERIFY(w.modal.boxes.isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
        auto* notice = w.form->findChild<QMessageBox*>("timerFailureNotice");
        QVERIFY(notice && notice->isVisible() && !notice->isModal());
        QCOMPARE(tickCount(w), 1801);
        QCOMPARE(w.text("counter"), "15s");
        QVERIFY2(w.text("status").contains("  failed: "), qPrintable(w.text("status")));
        QCOMPARE(w.redLines("status"), QList<bool>({true, false}));
        QVERIFY(w.text("status").endsWith("(trying again in 15 s)\nStanding warning"));
        QVERIFY(!updated(w));
        server.start();
        ticks(w, 14);
        QCOMPARE(w.text("counter"), "1s");
        QVERIFY(!updated(w));
        ticks(w, 1);
        QVERIFY(updated(w));
        QCOMPARE(tickCount(w), 0);
        QCOMPARE(w.text("counter"), "30");
        QVERIFY(!notice->isVisible());
        QCOMPARE(w.redLines("status"), QList<bool>({false, false}));
        QVERIFY(w.modal.boxes.isEmpty());
    }

    // The lab's alerts: on_failure once when a streak of timed failures starts, with the
    // message on its standard input and in its environment; on_recovery once when it ends; a
    // command line is split as a shell splits it, but no shell runs it.
    void alertsOncePerStreak() {
        NEEDS_OWN_SERVER();
        QTemporaryDir out;
        Window w(server);
        writeProgramSettings(
            server.settings(), w.playback,
            {{"alerts/on_failure",
              "sh -c 'cat >> " + out.filePath("failures") +
                  "; env | grep -E \"^TRILLMATE_(BIRD|FOLDER|MESSAGE|PROFILE|TIME)=\" "
                  "| sort >> " +
                  out.filePath("failures") + "'"},
             {"alerts/on_recovery",
              "touch " + out.filePath("a;b") + " " + out.filePath("$(c)|x")}});
        touch(w.playback + "/old.wav");
        w.form = std::make_unique<TForm6>();
        w.form->show();
        settle(*w.form);
        ticks(w, 1800);
        server.stop();
        ticks(w, 1); // the streak starts
        QTRY_VERIFY(QFile::exists(out.filePath("failures")));
        ticks(w, 15); // the retry fails too: the same streak
        QTest::qWait(500);
        QFile f(out.filePath("failures"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 6);
        QVERIFY2(lines[0].contains("  failed: "), qPrintable(lines[0]));
        QCOMPARE(lines[1], "TRILLMATE_BIRD=b1");
        QCOMPARE(lines[2], "TRILLMATE_FOLDER=" + w.playback);
        QCOMPARE(lines[3], "TRILLMATE_MESSAGE=" + lines[0]);
        QCOMPARE(lines[4], "TRILLMATE_PROFILE=default");
        QVERIFY(QDateTime::fromString(lines[5].section('=', 1), Qt::ISODate).isValid());
        QVERIFY(!QFile::exists(out.filePath("a;b")));

        server.start();
        ticks(w, 30); // the next retry works: the streak ends
        QVERIFY(updated(w));
        QTRY_VERIFY(QFile::exists(out.filePath("a;b")));
        QTRY_VERIFY(QFile::exists(out.filePath("$(c)|x")));
        QVERIFY(!QFile::exists(out.filePath("a"))); // what a shell would have made
        QVERIFY(w.modal.boxes.isEmpty());
    }

    // on_success is a heartbeat: one ping per finished update, timed or by hand, and none
    // while updates fail, so a ping service that hears nothing raises the alarm.
    void heartbeatPerFinishedUpdate() {
        NEEDS_OWN_SERVER();
        const QString curl = QStandardPaths::findExecutable("curl");
        if (curl.isEmpty())
            QSKIP("curl makes the pings");
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        QStringList pings;
        connect(&listener, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = listener.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s, &pings] {
                    const QByteArray request = s->readAll();
                    pings.append(QString::fromLatin1(request.left(request.indexOf('\r'))));
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        Window w(server);
        writeProgramSettings(
            server.settings(), w.playback,
            {{"alerts/on_success", QString("%1 -fsS -m 10 --retry 3 http://127.0.0.1:%2/ping/box1")
                                       .arg(curl)
                                       .arg(listener.serverPort())}});
        w.start();
        w.press("update");
        QTRY_COMPARE(pings.size(), 1);
        QCOMPARE(pings[0], "GET /ping/box1 HTTP/1.1");
        w.press("btnStartEngine");
        w.form->engine().countdown().tick_count = 1800;
        w.tick(); // timed, and finished
        QTRY_COMPARE(pings.size(), 2);
        server.stop();
        w.press("update");
        w.form->engine().countdown().tick_count = 1800;
        w.tick();
        QTest::qWait(1000);
        QCOMPARE(pings.size(), 2); // failures send nothing
        server.start();
        w.press("update");
        QTRY_COMPARE(pings.size(), 3);
    }

    // [metrics] textfile_dir: the file passes promtool, node_exporter's textfile collector
    // serves it, and the end says up 0.
    void metricsForNodeExporter() {
        const QString promtool = QStandardPaths::findExecutable("promtool");
        const QString exporter = QStandardPaths::findExecutable("prometheus-node-exporter");
        if (promtool.isEmpty() || exporter.isEmpty())
            QSKIP("needs Debian's prometheus and prometheus-node-exporter");
        QTemporaryDir metrics;
        Window w(server);
        writeProgramSettings(server.settings(), w.playback,
                             {{"metrics/textfile_dir", metrics.path()}});
        w.start();
        w.press("update");
        const QString file = metrics.filePath("trillmate_default.prom");
        const auto text = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QVERIFY2(text().contains("trillmate_updates_total{profile=\"default\","
                                 "trigger=\"button\",outcome=\"replaced\"} 1"),
                 qPrintable(text()));
        QVERIFY(text().contains("\ntrillmate_bouts_copied_total{profile=\"default\"} "));
        QVERIFY(text().contains("\ntrillmate_up{profile=\"default\"} 1\n"));
        // The bird in one info series; what one alert rule needs for every box.
        QVERIFY2(text().contains("\ntrillmate_info{profile=\"default\",bird=\"b1\",version=\""),
                 qPrintable(text()));
        QVERIFY(text().contains("\ntrillmate_interval_seconds{profile=\"default\"} 1800\n"));
        QVERIFY(text().contains("\ntrillmate_max_age_seconds{profile=\"default\"} 3900\n"));
        QVERIFY(text().contains("\ntrillmate_start_time_seconds{profile=\"default\"} "));
        QProcess check;
        check.setStandardInputFile(file);
        check.start(promtool, {"check", "metrics"});
        QVERIFY(check.waitForFinished(30000));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());

        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const int port = probe.serverPort();
        probe.close();
        QProcess node;
        node.start(exporter, {"--collector.disable-defaults", "--collector.textfile",
                              "--collector.textfile.directory=" + metrics.path(),
                              QString("--web.listen-address=127.0.0.1:%1").arg(port)});
        QVERIFY(node.waitForStarted());
        auto stop = qScopeGuard([&] {
            node.kill();
            node.waitForFinished();
        });
        QString scraped;
        QTRY_VERIFY_WITH_TIMEOUT(
            (scraped =
                 [&] {
                     QProcess get;
                     get.start("curl", {"-fsS", QString("http://127.0.0.1:%1/metrics").arg(port)});
                     get.waitForFinished(10000);
                     return QString::fromUtf8(get.readAllStandardOutput());
                 }())
                .contains("trillmate_up{profile=\"default\"} 1"),
            15000);
        QVERIFY2(scraped.contains("\nnode_textfile_scrape_error 0\n"), qPrintable(scraped));
        w.close();
        QVERIFY2(text().contains("\ntrillmate_up{profile=\"default\"} 0\n"), qPrintable(text()));
    }

    // A textfile_dir that cannot take the file is a standing warning naming it and why,
    // cleared once the file is written.
    void metricsFolderUnwritable_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
#ifdef Q_OS_WIN
        // Windows says the one thing for both.
        QTest::newRow("missing") << "missing"
                                 << "Path not found";
        QTest::newRow("a file at its name") << "file"
                                            << "Path not found";
#else
        QTest::newRow("missing") << "missing"
                                 << "No such file or directory";
        QTest::newRow("a file at its name") << "file"
                                            << "Not a directory";
#endif
        QTest::newRow("read-only") << "read-only"
                                   << "Read-only file system";
    }
    void metricsFolderUnwritable() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString textfiles = dir.filePath("textfiles");
        Mount mount(textfiles);
        if (kind == "file") {
            touch(textfiles);
        } else if (kind == "read-only") {
            QDir().mkpath(textfiles);
            if (!mount.tmpfs("64k") || !mount.readOnly())
                QSKIP("needs root to mount a read-only filesystem");
        }
        Window w(server);
        writeProgramSettings(server.settings(), w.playback, {{"metrics/textfile_dir", textfiles}});
        w.start();
        const QString said =
            QString("The metrics file cannot be written: %1 (")
                .arg(QDir::toNativeSeparators(textfiles + "/trillmate_default.prom"));
        QTRY_VERIFY2(w.text("status").contains(said), qPrintable(w.text("status")));
        QVERIFY2(w.text("status").contains(reason), qPrintable(w.text("status")));
        if (kind != "missing")
            return;
        QDir().mkpath(textfiles);
        w.press("update"); // written after it
        QTRY_VERIFY(!w.text("status").contains(said));
        QVERIFY(QFileInfo::exists(textfiles + "/trillmate_default.prom"));
    }

    // "Stop" pressed while a timed update waits on a hung server: when it fails, nothing is
    // tried again, the counter stays "Off", and nothing says it will be.
    void stopDuringAFailingTimedUpdate() {
        NEEDS_OWN_SERVER();
        Window w(server);
        ConnectionSettings s = server.settings();
        s.readTimeout = s.writeTimeout = 2;
        w.open(s);
        w.press("btnStartEngine");
        w.form->engine().countdown().tick_count = 1800;
        server.hang();
        // The timer's next tick starts the update, which waits on the server.
        QTRY_VERIFY_WITH_TIMEOUT(w.form->engine().updateRunning(), 3000);
        QTest::mouseClick(w.get<QAbstractButton>("btnStopEngine"), Qt::LeftButton);
        settle(*w.form);
        server.resume();
        QVERIFY2(w.text("status").contains("  failed: "), qPrintable(w.text("status")));
        QVERIFY2(!w.text("status").contains("trying again"), qPrintable(w.text("status")));
        QCOMPARE(w.text("counter"), "Off");
        QVERIFY(!w.form->engine().countdown().retrying());
        auto* notice = w.form->findChild<QMessageBox*>("timerFailureNotice");
        QVERIFY(notice && notice->isVisible());
        QVERIFY2(notice->text().contains("Refreshing is off: nothing is tried again until Start "
                                         "is pressed.") &&
                     !notice->text().contains("tries again by itself"),
                 qPrintable(notice->text()));
        QTest::qWait(1500);
        QCOMPARE(w.text("counter"), "Off");
        QCOMPARE(readCsv(w.logPath()).size(), 2); // the one failure, and no retry
    }

    // An alert that leaves a child running (a backgrounded sleep, its first process gone) has
    // its whole group ended when the program ends, before the 30 s are out.
    void alertChildrenEndWithTheProgram() {
        NEEDS_OWN_SERVER();
#ifdef Q_OS_WIN
        QSKIP("a POSIX shell and its process group");
#else
        QTemporaryDir out;
        const QString pidFile = out.filePath("child");
        Window w(server);
        writeProgramSettings(server.settings(), w.playback,
                             {{"alerts/on_failure",
                               "/bin/sh -c 'sleep 200002 & echo $! > " + pidFile + "; exit 0'"}});
        w.form = std::make_unique<TForm6>();
        w.form->show();
        settle(*w.form);
        ticks(w, 1800);
        server.stop();
        ticks(w, 1);
        QTRY_VERIFY(QFile(pidFile).size() > 0);
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const pid_t child = pid_t(f.readAll().trimmed().toInt());
        QVERIFY(child > 0 && ::kill(child, 0) == 0);
        QTest::qWait(200); // the alert's first process has ended by now
        w.close();
        server.start();
        // Killed: gone, or a zombie its new parent has not reaped yet.
        const auto alive = [child] {
            QFile stat(QString("/proc/%1/stat").arg(child));
            return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
        };
        QTRY_VERIFY(!alive());
#endif
    }

    // Esc closes the notice of a failed timed update.
    void escapeClosesNotice() {
        NEEDS_OWN_SERVER();
        Window w(server);
        w.open();
        ticks(w, 1800);
        server.stop();
        ticks(w, 1);
        auto* notice = w.form->findChild<QMessageBox*>("timerFailureNotice");
        QVERIFY(notice && QTest::qWaitForWindowExposed(notice));
        QTest::keyClick(notice, Qt::Key_Escape);
        QVERIFY(!notice->isVisible());
        server.start();
    }

    // Each further failure doubles the wait, up to the refresh interval; "Stop" ends the
    // retries and "Start" begins afresh; a person's update that works ends them too.
    void retryWaitsDouble() {
        Window w(server);
        w.open();
        auto* interval = w.get<TTrackBar>("interval");
        interval->setFocus();
        QTest::keyClick(interval, Qt::Key_Home); // 5 minutes
        ticks(w, 300);
        QDir(w.playback).removeRecursively();
        QStringList waits;
        ticks(w, 1);
        waits << w.text("counter");
        for (int failure = 0; failure < 6; ++failure) {
            const int wait = w.text("counter").chopped(1).toInt();
            ticks(w, wait);
            waits << w.text("counter");
        }
        QCOMPARE(waits, QStringList({"15s", "30s", "60s", "120s", "240s", "300s", "300s"}));
        QVERIFY(w.modal.boxes.isEmpty());

        w.press("btnStartEngine");
        w.press("btnStopEngine");
        QVERIFY(!w.form->engine().countdown().retrying());
        QCOMPARE(w.text("counter"), "Off");
        w.press("btnStartEngine");
        w.form->engine().timer()->stop(); // ticked by hand
        ticks(w, 1); // the count is still past the interval: tried at once, first wait again
        QCOMPARE(w.text("counter"), "15s");

        QDir().mkpath(w.playback);
        w.press("update"); // by hand, and it works
        QVERIFY(updated(w));
        QVERIFY(!w.form->engine().countdown().retrying());
        QCOMPARE(w.text("counter"), "5");
        QCOMPARE(tickCount(w), 0);
    }

    // A timed update that finds nothing opens no box: the status line and the log say it,
    // and the countdown starts again.
    void timedNoMatchOpensNoBox() {
        Window w(server);
        w.open();
        auto* minBar = w.get<TTrackBar>("duration_thresh");
        minBar->setFocus();
        QTest::keyClick(minBar, Qt::Key_End); // nothing matches now
        ticks(w, 1801);
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(tickCount(w), 0);
        QCOMPARE(w.text("counter"), "30");
        QVERIFY(w.text("status").endsWith("  no matching bout"));
        QVERIFY(!w.form->engine().countdown().retrying());
    }

    // While a person has the login dialog open, the countdown goes on: a timed update that
    // falls due runs with the last login that worked (here the stale one, so it fails and is
    // logged, without a box), the dialog's typed fields survive it, and its Connect then
    // works for the next update.
    void timedUpdateRunsUnderLoginDialog() {
        Window w(server);
        ConnectionSettings wrong = server.settings();
        wrong.password = "stale";
        int dialogs = 0;
        QString passwordAfterTicks;
        QString counterUnderDialog;
        w.modal.onDialog = [&](QDialog* d) {
            ++dialogs;
            auto* password = d->findChild<QLineEdit*>("password");
            password->setText(TestServer::password);
            w.form->engine().countdown().tick_count = 1800;
            ticks(w, 1); // past the interval, under the open dialog
            counterUnderDialog = w.text("counter");
            passwordAfterTicks = password->text();
            d->findChild<QPushButton*>("connectButton")->click();
        };
        touch(w.playback + "/old.wav");
        w.open(wrong);
        QCOMPARE(w.modal.boxes.size(), 1); // the stale password at start-up
        w.press("Button1");
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(dialogs, 1);
        QCOMPARE(passwordAfterTicks, QString(TestServer::password));
        QCOMPARE(counterUnderDialog, "15s");
        const QStringList timed = readCsv(w.logPath()).last();
        QCOMPARE(timed.mid(1, 1), QStringList{"timer"});
        QVERIFY2(timed[9].startsWith("Access denied"), qPrintable(timed[9]));
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(w.text("birdname"), "b1");
        QVERIFY(!updated(w));
        ticks(w, 15); // the retry, now with the login typed
        QVERIFY(updated(w));
        QCOMPARE(w.text("counter"), "30");
        QCOMPARE(w.modal.boxes.size(), 1);
    }
};

TRILLMATE_TEST_MAIN(RefreshTest)
#include "test_refresh.moc"
