// Several boxes from one PC, and a restart that does not end training: profiles, their locks,
// logs and settings files, saved sessions and --resume, and the options read with no display.
#include "record/session_log.h"
#include "runtime/errors.h"
#include "test_main.h"
#include "widgets/tdirectorylistbox.h"
#include "widgets/tfilelistbox.h"
#include "widgets/tnumlab.h"
#include "widgets/ttrackbar.h"
#include "window_fixture.h"

#include <QMessageBox>
#include <QTimer>
#include <csignal>

using namespace trillmate;
using namespace trillmate::test;

namespace {

// The installed program's way of being started, with what a lab's PC has around it.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};
Run runProgramBinary(const QStringList& args, bool withDisplay = false) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (!withDisplay)
        env.remove("QT_QPA_PLATFORM");
    p.setProcessEnvironment(env);
    p.start(TRILLMATE_BINARY, args);
    p.waitForFinished(30000);
    // Windows ends its lines with CR LF.
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()).replace("\r\n", "\n"),
            QString::fromLocal8Bit(p.readAllStandardError()).replace("\r\n", "\n")};
}

void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// A profile's own settings file naming its playback folder.
void writeProfileFolder(const QString& profile, const QString& folder) {
    writeFile(Profile{profile}.settingsPath(),
              "[playback]\ndefault_folder=" + folder.toUtf8() + "\n");
}

} // namespace

class ProfilesTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir recordings;

private slots:
    void initTestCase() {
        server.start();
        touch(recordings.filePath("bout.wav"));
    }
    void init() {
        server.clearTables();
        for (const char* bird : {"b1", "b2", "b3"}) {
            server.addBird(bird, QDateTime(QDate(2026, 1, 1), QTime()), "/data/" + QString(bird));
            server.addBout(bird, 1000, recordings.filePath("bout.wav"));
        }
        QFile::remove(Profile().sessionPath());
    }

    void sessionResumed_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("birdGone");
        QTest::addColumn<bool>("folderLate");
        QTest::addColumn<bool>("serverLate");
        QTest::newRow("running") << true << false << false << false;
        QTest::newRow("not running") << false << false << false << false;
        QTest::newRow("bird gone") << true << true << false << false;
        QTest::newRow("folder mounted late") << true << false << true << false;
        QTest::newRow("server up late") << true << false << false << true;
    }
    // Saved by one run, restored by the next with --resume: the bird by its identifier, the
    // folder, the limits and interval, and refreshing with a fresh countdown. What is late is
    // waited for without a box; a bird that is gone is said and nothing is started.
    void sessionResumed() {
        NEEDS_OWN_SERVER();
        QFETCH(bool, running);
        QFETCH(bool, birdGone);
        QFETCH(bool, folderLate);
        QFETCH(bool, serverLate);
        Window w(server);
        const QString box = w.dir.filePath("box");
        QDir().mkpath(box);
        w.open();
        w.press("nbNext");
        w.get<TDirectoryListBox>("DirectoryListBox1")->setDirectory(box);
        for (const char* bar : {"duration_thresh", "interval"}) {
            auto* b = w.get<TTrackBar>(bar);
            b->setFocus();
            QTest::keyClick(b, Qt::Key_PageUp);
        }
        if (running)
            w.press("btnStartEngine");
        const Session saved = w.form->engine().currentSession();
        QCOMPARE(saved.birdId, "b2");
        QCOMPARE(saved.playbackFolder, box);
        w.close(); // saved on the way out

        if (birdGone)
            server.exec("DELETE FROM settings WHERE bird_ID = 'b2'");
        if (folderLate)
            QDir(box).removeRecursively();
        if (serverLate)
            server.stop();
        w.profile.resume = true;
        w.open();
        w.form->engine().resumeTimer()->setInterval(50);
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(w.get<TTrackBar>("duration_thresh")->position(), saved.minDuration);
        QCOMPARE(w.get<TNumLab>("bout_dur")->displayText(), QString::number(saved.minDuration));
        QCOMPARE(w.get<TNumLab>("interval_val")->displayText(), QString::number(saved.interval));
        if (!folderLate && !serverLate) {
            const std::optional<Session> onDisk = readSession(Profile().sessionPath());
            QVERIFY(onDisk.has_value());
            QCOMPARE(onDisk->birdId, birdGone ? "b1" : "b2");
        }
        if (folderLate || serverLate) {
            QVERIFY(!w.form->engine().timer()->isActive());
            // Meanwhile the saved session still holds what is waited for.
            const std::optional<Session> onDisk = readSession(Profile().sessionPath());
            QVERIFY(onDisk.has_value());
            QCOMPARE(onDisk->birdId, "b2");
            QCOMPARE(onDisk->playbackFolder, box);
            QCOMPARE(onDisk->refreshing, running);
            QVERIFY2(w.text("status").contains(folderLate ? "is missing" : "not connected: "),
                     qPrintable(w.text("status")));
            if (folderLate)
                QDir().mkpath(box);
            else
                server.start();
        }
        QTRY_VERIFY(!w.form->engine().resumeTimer()->isActive());
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(w.get<TFileListBox>("sound_folder")->Directory(), box);
        if (birdGone) {
            QCOMPARE(w.text("birdname"), "b1");
            QVERIFY(!w.form->engine().timer()->isActive());
            QVERIFY(w.text("status").contains("The saved bird \"b2\" is no longer"));
            return;
        }
        QCOMPARE(w.text("birdname"), "b2");
        QCOMPARE(w.text("folder_name").left(9), "/data/b2/"); // worked out as a click would
        QCOMPARE(w.form->engine().timer()->isActive(), running);
        QCOMPARE(w.form->engine().countdown().tick_count, 0);
        QVERIFY(!w.text("status").contains("missing") && !w.text("status").contains("reached"));
    }

    // A session that cannot be read: started as without --resume, and said.
    void damagedSessionStartsAfresh() {
        writeFile(Profile().sessionPath(), "{ not json");
        Window w(server);
        w.profile.resume = true;
        w.open();
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(w.text("birdname"), "b1");
        QVERIFY2(w.text("status").contains("No saved session to resume"),
                 qPrintable(w.text("status")));
    }

    // Two named profiles side by side: their own caption, settings file, playback folder and
    // log, each record naming profile and folder; the same profile, or the other's folder,
    // is refused with a box and no window.
    void profilesSideBySide() {
        QTemporaryDir dir;
        const QString a = dir.filePath("a"), b = dir.filePath("b");
        QDir().mkpath(a);
        QDir().mkpath(b);
        ConnectionSettings wrongPort = server.settings();
        wrongPort.port = 1;
        writeProgramSettings(wrongPort, a);
        writeFile(Profile{"boxA"}.settingsPath(),
                  "[playback]\ndefault_folder=" + a.toUtf8() +
                      "\n[database]\nport=" + QByteArray::number(server.port()) + "\n");
        writeFile(Profile{"boxB"}.settingsPath(),
                  "[playback]\ndefault_folder=" + b.toUtf8() +
                      "\n[database]\nport=" + QByteArray::number(server.port()) + "\n");
        ModalAnswerer modal;
        TForm6 boxA(Profile{"boxA"});
        boxA.engine().setPauseBeforeCopy([] {});
        boxA.show();
        TForm6 boxB(Profile{"boxB"});
        boxB.engine().setPauseBeforeCopy([] {});
        boxB.show();
        settle(boxA);
        settle(boxB);
        QVERIFY2(modal.boxes.isEmpty(), qPrintable(modal.boxes.value(0).text));
        QCOMPARE(boxA.windowTitle(), "Trillmate control version 2 \u2014 boxA");
        for (TForm6* form : {&boxA, &boxB}) {
            QTest::mouseClick(form->findChild<QAbstractButton*>("update"), Qt::LeftButton);
            settle(*form);
        }
        QCOMPARE(filesIn(a), QStringList{"bout.wav"});
        QCOMPARE(filesIn(b), QStringList{"bout.wav"});
        for (const auto& [name, folder] : {std::pair{"boxA", a}, std::pair{"boxB", b}}) {
            const QList<QStringList> rows = readCsv(Profile{name}.logPath());
            QVERIFY(Profile{name}.logPath().endsWith(QString("/playback-log-%1.csv").arg(name)));
            QCOMPARE(rows.size(), 2);
            QCOMPARE(rows[1].mid(11, 3), QStringList({name, QDir::toNativeSeparators(folder), ""}));
        }

        // Choosing the other's folder in the window is refused; the folder stays.
        auto* dirsB = boxB.findChild<TDirectoryListBox*>("DirectoryListBox1");
        QVERIFY_THROWS_EXCEPTION(EInOutError, dirsB->setDirectory(a));
        QCOMPARE(dirsB->directory(), b);
        // The highlight stays on the folder in use, not on the one refused.
        QCOMPARE(dirsB->item(dirsB->currentRow())->data(Qt::UserRole + 1).toString(), b);

        writeProfileFolder("boxC", a);
        for (const QString& second : {QString("boxA"), QString("boxC")}) {
            modal.boxes.clear();
            QCOMPARE(runProgram(Profile{second}), 1);
            QCOMPARE(modal.boxes.size(), 1);
            const QString expected =
                second == "boxA" ? "the profile \"boxA\"" : QDir::toNativeSeparators(a);
            QVERIFY2(modal.boxes[0].text.contains(expected), qPrintable(modal.boxes[0].text));
        }
    }

    // A profile whose program was killed starts again: the lock of the dead is stale.
    void lockAfterCrash() {
        writeProgramSettings(server.settings(), recordings.path());
        writeProfileFolder("crashed", recordings.path());
        QProcess child;
        child.start(TRILLMATE_BINARY, {"--profile", "crashed"});
        QVERIFY(child.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Profile{"crashed"}.lockPath()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(server.connectionCount() >= 2, 20000); // its window is up
        child.kill();
        QVERIFY(child.waitForFinished());
        QVERIFY(QFile::exists(Profile{"crashed"}.lockPath()));
        ModalAnswerer modal;
        TForm6 again(Profile{"crashed"});
        again.show();
        settle(again);
        QVERIFY2(modal.boxes.isEmpty(), qPrintable(modal.boxes.value(0).text));
    }

    void signalEndsCleanly_data() {
        QTest::addColumn<int>("signal");
#ifdef Q_OS_WIN
        QSKIP("POSIX signals");
#else
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP, as a closed session sends it") << int(SIGHUP);
#endif
    }
    // A signal ends the program as closing its window does: the session as it was (nothing
    // was changed, so nothing is written), and neither lock nor the note of the folder lock's
    // profile left behind.
    void signalEndsCleanly() {
        QFETCH(int, signal);
        Q_UNUSED(signal); // on Windows, where no signal is sent
        writeProgramSettings(server.settings(), recordings.path());
        writeProfileFolder("ended", recordings.path());
        const QString folderLock = folderLockPath(recordings.path());
        QProcess child;
        child.start(TRILLMATE_BINARY, {"--profile", "ended"});
        QVERIFY(child.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folderLock + ".profile"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(server.connectionCount() >= 2, 20000); // its window is up
        QFile::remove(Profile{"ended"}.sessionPath());
#ifndef Q_OS_WIN
        ::kill(pid_t(child.processId()), signal);
#endif
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(!QFile::exists(Profile{"ended"}.sessionPath()));
        QVERIFY(!QFile::exists(folderLock + ".profile"));
        QVERIFY(!QFile::exists(folderLock));
        QVERIFY(!QFile::exists(Profile{"ended"}.lockPath()));
    }

    // The service started while a window holds its profile waits for it, says so once, and
    // takes the profile over when the window closes: no restart loop.
    void headlessWaitsForTheWindow() {
#ifdef Q_OS_WIN
        QSKIP("the signals are Linux's");
#else
        writeProgramSettings(server.settings(), recordings.path());
        writeProfileFolder("box1", recordings.path());
        QVERIFY(writeSession(Profile{"box1"}.sessionPath(),
                             Session{"b1", recordings.path(), 500, 4000, 5, true})
                    .isEmpty());
        QProcess window;
        window.start(TRILLMATE_BINARY, {"--profile", "box1"});
        QVERIFY(window.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Profile{"box1"}.statusPath()), 20000);
        QProcess service;
        service.setProcessChannelMode(QProcess::MergedChannels);
        service.start(TRILLMATE_BINARY, {"--headless", "--profile", "box1"});
        QVERIFY(service.waitForStarted());
        QString said;
        const QString waiting =
            QStringLiteral("waiting: the window (process %1) holds box1").arg(window.processId());
        QTRY_VERIFY_WITH_TIMEOUT((said += service.readAll()).contains(waiting), 20000);
        QTest::qWait(6000); // one more look: still waiting, said once, not ended
        said += service.readAll();
        QCOMPARE(service.state(), QProcess::Running);
        QCOMPARE(said.count("waiting:"), 1);
        ::kill(pid_t(window.processId()), SIGTERM);
        QVERIFY(window.waitForFinished(20000));
        {
            // A window opened meanwhile (the service looks again 5 s after its last look)
            // goes on with the saved session, not the defaults, and says who waits for it.
            Window again(server);
            again.profile.name = "box1";
            again.start();
            QCOMPARE(again.get<TNumLab>("interval_val")->displayText(), QString("5"));
            QTRY_VERIFY_WITH_TIMEOUT(again.form->engine().timer()->isActive(), 15000);
            QVERIFY2(again.text("status").contains(
                         QStringLiteral("The service of box1 (process %1) waits for this window: "
                                        "it takes box1 over with its saved session when the "
                                        "window closes")
                             .arg(service.processId())),
                     qPrintable(again.text("status")));
            QCOMPARE(service.state(), QProcess::Running);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += service.readAll()).contains("runs the profile box1 headless"), 20000);
        ::kill(pid_t(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(20000));
        QCOMPARE(service.exitCode(), 0);
        QVERIFY(readSession(Profile{"box1"}.sessionPath())->refreshing);
#endif
    }

    // --stop, --start and --set: a running service follows at once and saves its session;
    // with none running, the saved session changes for the next start.
    void controlWithoutTheWindow() {
        writeProgramSettings(server.settings(), recordings.path());
        writeProfileFolder("box2", recordings.path());
        const QString session = Profile{"box2"}.sessionPath();
        QVERIFY(
            writeSession(session, Session{"b1", recordings.path(), 500, 4000, 5, true}).isEmpty());
        QProcess service;
        service.setProcessChannelMode(QProcess::MergedChannels);
        service.start(TRILLMATE_BINARY, {"--headless", "--profile", "box2"});
        QVERIFY(service.waitForStarted());
        QString said;
        QTRY_VERIFY_WITH_TIMEOUT((said += service.readAll()).contains("runs the profile box2"),
                                 20000);
        const auto run = [](const QStringList& args) {
            return runProgramBinary(QStringList{"--profile", "box2"} + args);
        };
        const Run set = run({"--set", "bird=b2", "min=600", "max=3500", "interval=10"});
        QCOMPARE(set.exitCode, 0);
        QVERIFY2(set.out.contains("set; the running instance follows"), qPrintable(set.out));
        QTRY_VERIFY_WITH_TIMEOUT(readSession(session)->birdId == "b2", 15000);
        Session now = *readSession(session);
        QCOMPARE(QList<int>({now.minDuration, now.maxDuration, now.interval}),
                 QList<int>({600, 3500, 10}));
        QVERIFY(now.refreshing);

        const Run badLimits = run({"--set", "min=3600"});
        QCOMPARE(badLimits.exitCode, 1);
        QVERIFY2(badLimits.err.contains("the minimum 3600 ms is not below the maximum 3500 ms"),
                 qPrintable(badLimits.err));
        const Run noBird = run({"--set", "bird=b9"});
        QCOMPARE(noBird.exitCode, 1);
        QVERIFY2(noBird.err.contains("the bird \"b9\" is not in the settings table"),
                 qPrintable(noBird.err));
        const Run badKey = run({"--set", "speed=3"});
        QCOMPARE(badKey.exitCode, 2);
        QVERIFY2(badKey.err.contains("--set knows bird, min, max and interval, not \"speed\""),
                 qPrintable(badKey.err));

        QCOMPARE(run({"--stop"}).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!readSession(session)->refreshing, 15000);
        const Run check = run({"--check"});
        QVERIFY2(check.exitCode == 0 && check.out.startsWith("OK box2: stopped by a person at "),
                 qPrintable(check.out));
        QCOMPARE(run({"--start"}).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(readSession(session)->refreshing, 15000);
        QCOMPARE(service.state(), QProcess::Running);

#ifndef Q_OS_WIN
        ::kill(pid_t(service.processId()), SIGTERM);
#else
        service.kill();
#endif
        QVERIFY(service.waitForFinished(20000));
        // Each request leaves a line of its own in the journal.
        said += service.readAll();
        for (const char* line :
             {"asked through the control socket: --set bird=b2 min=600 max=3500 interval=10: set",
              "asked through the control socket: --set min=3600: error: the minimum 3600 ms",
              "asked through the control socket: --stop: refreshing stopped",
              "asked through the control socket: --start: refreshing started"})
            QVERIFY2(said.contains(QLatin1String(line)), qPrintable(said));
        const Run alone = run({"--stop"});
        QCOMPARE(alone.exitCode, 0);
        QVERIFY2(alone.out.contains("no instance runs the profile"), qPrintable(alone.out));
        now = *readSession(session);
        QVERIFY(!now.refreshing);
        QCOMPARE(now.stoppedBy, QString("person"));
        QCOMPARE(now.birdId, QString("b2"));
    }

    // The window follows --set and --stop as its own controls would, and shows it.
    void windowFollowsControl() {
        Window w(server);
        w.open();
        w.press("btnStartEngine");
        const auto run = [](const QStringList& args) {
            // Not waited for by blocking: the window answers from this thread's loop.
            auto* p = new QProcess;
            p->start(TRILLMATE_BINARY, args);
            return p;
        };
        std::unique_ptr<QProcess> set(run({"--set", "min=700", "interval=15", "bird=b3"}));
        QTRY_COMPARE_WITH_TIMEOUT(set->state(), QProcess::NotRunning, 20000);
        QCOMPARE(set->exitCode(), 0);
        QCOMPARE(w.get<QSlider>("duration_thresh")->value(), 700);
        QCOMPARE(w.get<QSlider>("interval")->value(), 15);
        QCOMPARE(w.text("birdname"), "b3");
        std::unique_ptr<QProcess> stop(run({"--stop"}));
        QTRY_COMPARE_WITH_TIMEOUT(stop->state(), QProcess::NotRunning, 20000);
        QCOMPARE(stop->exitCode(), 0);
        QVERIFY(w.get("btnStartEngine")->isEnabled());
        QTRY_COMPARE(readSession(Profile().sessionPath())->minDuration, 700);
        QCOMPARE(readSession(Profile().sessionPath())->birdId, "b3");
    }

    void lockNamingNoProcessIsStale_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty, as a power cut leaves it") << QByteArray();
        QTest::newRow("garbage") << QByteArray("not a process\n\x01\x02");
    }
    // A lock file that names no live process does not keep the profile from starting.
    void lockNamingNoProcessIsStale() {
        QFETCH(QByteArray, content);
        Window w(server);
        writeFile(Profile().lockPath(), content);
        w.open();
        QVERIFY2(w.modal.boxes.isEmpty(), qPrintable(w.modal.boxes.value(0).text));
        QCOMPARE(w.text("birdname"), "b1");
    }

    // One folder reached by two paths (a bind mount) is one folder to the locks.
    void folderUnderTwoNames() {
        QTemporaryDir dir;
        const QString a = dir.filePath("a"), b = dir.filePath("b");
        QDir().mkpath(a);
        QDir().mkpath(b);
        Mount mount(b);
        if (!mount.bind(a))
            QSKIP("needs root to bind-mount a folder");
        writeProgramSettings(server.settings(), a);
        writeProfileFolder("boxA", a);
        writeProfileFolder("boxB", b);
        ModalAnswerer modal;
        TForm6 boxA(Profile{"boxA"});
        boxA.show();
        QCOMPARE(runProgram(Profile{"boxB"}), 1);
        QCOMPARE(modal.boxes.size(), 1);
        QVERIFY2(modal.boxes[0].text.contains(b + " is in use by another instance") &&
                     modal.boxes[0].text.contains("\"boxA\""),
                 qPrintable(modal.boxes[0].text));
    }

    // A window opened on a service's profile and closed untouched leaves its session byte for
    // byte: the box stays switched on; the first change a person makes is saved.
    void untouchedWindowLeavesSession() {
        QVERIFY(
            writeSession(Profile().sessionPath(), Session{"b2", "/srv/box1", 600, 3000, 5, true})
                .isEmpty());
        QFile file(Profile().sessionPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        {
            Window w(server);
            w.open();
            w.close();
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();
        Window w(server);
        w.open();
        w.press("btnStopEngine"); // disabled: refreshing is off in this window
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();
        w.press("nbNext"); // a person chose a bird: the window's state is saved
        QCOMPARE(readSession(Profile().sessionPath())->interval, 30);
        // That switched the box off, and not by "Stop": monitoring says so for a day.
        const std::optional<Session> saved = readSession(Profile().sessionPath());
        QVERIFY(!saved->refreshing);
        QCOMPARE(saved->stoppedBy, QString("saved"));
        const Run accidental = runProgramBinary({"--check"});
        QCOMPARE(accidental.exitCode, 1);
        QVERIFY2(accidental.out.startsWith("WARNING default: refreshing was switched off at "),
                 qPrintable(accidental.out));
        w.press("btnStartEngine");
        w.press("btnStopEngine");
        QTRY_COMPARE(readSession(Profile().sessionPath())->stoppedBy, QString("person"));
        const Run stopped = runProgramBinary({"--check"});
        QCOMPARE(stopped.exitCode, 0);
        QVERIFY2(stopped.out.startsWith("OK default: stopped by a person at "),
                 qPrintable(stopped.out));
    }

    void sessionNamingNoFolder_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("empty") << "";
        QTest::newRow("relative") << "orn/out1";
    }
    // A saved session whose folder is empty or relative names no folder: the default is used
    // and nothing is waited for.
    void sessionNamingNoFolder() {
        QFETCH(QString, folder);
        QVERIFY(writeSession(Profile().sessionPath(), Session{"b2", folder, 600, 3000, 20, true})
                    .isEmpty());
        Window w(server);
        w.profile.resume = true;
        w.open();
        QTRY_VERIFY(!w.form->engine().resumeTimer()->isActive());
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(w.get<TFileListBox>("sound_folder")->Directory(), w.playback);
        QCOMPARE(w.text("birdname"), "b2");
        QVERIFY(w.form->engine().timer()->isActive());
        QVERIFY2(!w.text("status").contains("missing"), qPrintable(w.text("status")));
        QCOMPARE(readSession(Profile().sessionPath())->playbackFolder, w.playback);
    }

    // Values that no control can set (an interval of 0 would update every second) are brought
    // to the nearest that can, each with a standing warning.
    void sessionValuesOutOfRange() {
        QVERIFY(
            writeSession(Profile().sessionPath(), Session{"b2", "", -5, 9000, 0, false}).isEmpty());
        Window w(server);
        w.profile.resume = true;
        w.open();
        QCOMPARE(w.get<TTrackBar>("interval")->position(), 5);
        QCOMPARE(w.get<TTrackBar>("duration_thresh")->position(), 0);
        QCOMPARE(w.get<TTrackBar>("duration_mx")->position(), 5000);
        const QString status = w.text("status");
        for (const char* said :
             {"the saved session's interval_minutes 0 is outside 5\u2013200: 5 is used",
              "the saved session's min_duration_ms -5 is outside 0\u20135000: 0 is used",
              "the saved session's max_duration_ms 9000 is outside 0\u20135000: 5000 is used"})
            QVERIFY2(status.contains(QString::fromUtf8(said)), qPrintable(status));
    }

    // Under --resume a default folder that is missing at start-up (a drive mounted late) is
    // waited for; meanwhile the home folder is only browsed and "Update sounds" touches
    // nothing.
    void resumeWaitsForMissingDefaultFolder() {
        QVERIFY(writeSession(Profile().sessionPath(), Session{"b2", "", 600, 3000, 20, true})
                    .isEmpty());
        Window w(server);
        QDir(w.playback).removeRecursively();
        w.profile.resume = true;
        w.open();
        w.form->engine().resumeTimer()->setInterval(50);
        QVERIFY2(w.modal.boxes.isEmpty(), qPrintable(w.modal.boxes.value(0).text));
        QCOMPARE(w.get<TFileListBox>("sound_folder")->Directory(), QDir::homePath());
        QVERIFY2(w.text("status").contains("The playback folder " +
                                           QDir::toNativeSeparators(w.playback) + " is missing"),
                 qPrintable(w.text("status")));
        QVERIFY(!w.form->engine().timer()->isActive());
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QVERIFY2(w.modal.boxes[0].text.startsWith("No playback folder is in use"),
                 qPrintable(w.modal.boxes[0].text));
        QDir().mkpath(w.playback);
        QTRY_VERIFY(w.form->engine().timer()->isActive());
        QCOMPARE(w.get<TFileListBox>("sound_folder")->Directory(), w.playback);
        QCOMPARE(w.text("birdname"), "b2");
        // The training record says nothing of watching a folder before there is one.
        QStringList said;
        for (const QStringList& r : readCsv(sessionLogBeside(w.logPath())))
            if (r.value(1).contains("watch"))
                said << r.value(1) + ": " + r.value(10);
        QVERIFY2(!said.join(", ").contains("no playback folder"), qPrintable(said.join(", ")));
#ifndef Q_OS_WIN
        QVERIFY2(said.contains("watching: " + w.playback), qPrintable(said.join(", ")));
#endif
    }

    // A settings file holding the password that others can read is warned about, naming the
    // fix; a line the program cannot read ends start-up, naming the file and the line.
    void settingsFileChecks() {
        Window w(server);
        writeProgramSettings(server.settings(), w.playback);
        QFile::setPermissions(settingsFilePath(), QFile::Permissions(0x6444));
        w.form = std::make_unique<TForm6>();
        w.form->show();
        settle(*w.form);
#ifdef Q_OS_WIN // the user's AppData is the user's own: no chmod to name
        QVERIFY2(!w.text("status").contains("chmod"), qPrintable(w.text("status")));
#else
        QVERIFY2(w.text("status").contains("chmod 600 " + settingsFilePath()),
                 qPrintable(w.text("status")));
#endif
        w.close();

        writeFile(settingsFilePath(), "[database]\nhost=127.0.0.1\nport 3306\n");
        QCOMPARE(runProgram(), 78);
        QCOMPARE(w.modal.boxes.size(), 1);
        QVERIFY2(w.modal.boxes[0].text.contains(QDir::toNativeSeparators(settingsFilePath()) +
                                                " cannot be read: line 3"),
                 qPrintable(w.modal.boxes[0].text));
    }

    // The options work over ssh, with no display at all.
    void optionsWithoutDisplay() {
        const Run version = runProgramBinary({"--version"});
        QCOMPARE(version.exitCode, 0);
        QVERIFY2(QRegularExpression("^trillmate \\d+\\.\\d+").match(version.out).hasMatch(),
                 qPrintable(version.out + version.err));
        const Run help = runProgramBinary({"--help"});
        QCOMPARE(help.exitCode, 0);
        for (const char* option :
             {"--profile", "--resume", "--install-autostart", "--remove-autostart", "--version"})
            QVERIFY(help.out.contains(option));
        QVERIFY2(help.out.contains("\nSettings: " + QDir::toNativeSeparators(settingsFilePath())),
                 qPrintable(help.out));
        const Run bad = runProgramBinary({"--profile", "box 1"});
        QCOMPARE(bad.exitCode, 2);
        QVERIFY(bad.err.contains("\"box 1\" may hold only letters, digits, - and _"));

        const Run install = runProgramBinary({"--profile", "box-1", "--install-autostart"});
        QCOMPARE(install.exitCode, 0);
        const QString entry = Profile{"box-1"}.autostartPath();
        QVERIFY2(install.out.contains(QDir::toNativeSeparators(entry)), qPrintable(install.out));
#ifndef Q_OS_WIN // there, a shell's shortcut
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY2(
            text.contains(QRegularExpression("\nExec=\\S*trillmate --profile box-1 --resume\n")),
            qPrintable(text));
#endif
        QCOMPARE(runProgramBinary({"--profile", "box-1", "--remove-autostart"}).exitCode, 0);
        QVERIFY(!QFile::exists(entry));
        const Run again = runProgramBinary({"--profile", "box-1", "--remove-autostart"});
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.out, "No autostart entry for profile box-1: nothing removed\n");
    }
};

TRILLMATE_TEST_MAIN(ProfilesTest)
#include "test_profiles.moc"
