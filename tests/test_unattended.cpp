// Left alone for months: a full or read-only disk, a kill halfway, a server that hangs or goes
// away, the lab's own files in the playback folder. No failure empties the folder, waits on a
// person, or passes as a success.
#include "playback/playback_update.h"
#include "test_main.h"
#include "widgets/durations_view.h"
#include "widgets/tfilelistbox.h"
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace trillmate;
using namespace trillmate::test;

namespace {

[[maybe_unused]] mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// The hidden files this program leaves in a folder: its temporaries and its marker.
QStringList ownHiddenFiles(const QString& folder) {
    return QDir(folder).entryList({".trillmate-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class UnattendedTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir recordings;

    QString bout(const QString& name, const QByteArray& data, int duration = 1000) {
        const QString path = recordings.filePath(name);
        touch(path, data);
        server.addBout("b1", duration, path);
        return path;
    }

    // Runs an update of b1 in another process and kills it at the step.
    void killUpdateAt(const QString& step, const QString& folder, const QString& log) {
        killWhenStopped(UPDATE_CHILD, {"--updater", QString::number(server.port()),
                                       TestServer::password, log, folder, "b1", step});
    }

private slots:
    void initTestCase() { server.start(); }
    void init() {
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
    }

    void folderCannotBeWritten_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("reason");
        // Room for one set of files, not for the old and the new at once.
        QTest::newRow("full disk") << false << "No space left on device";
        QTest::newRow("read-only filesystem") << true << "Read-only file system";
    }
    // The old list stays untouched, nothing of ours is left behind, and the update is an
    // error naming the folder and the system's reason.
    void folderCannotBeWritten() {
        QFETCH(bool, readOnly);
        QFETCH(QString, reason);
        Window w(server);
        Mount mount(w.playback);
        if (!mount.tmpfs("3m"))
            QSKIP("needs root to mount a small filesystem (chmod does not stop root)");
        for (int i = 0; i < 10; ++i) {
            touch(w.playback + QString("/old%1.wav").arg(i), QByteArray(200 * 1024, char('a' + i)));
            bout(QString("new%1.wav").arg(i), QByteArray(200 * 1024, 'n'));
        }
        if (readOnly)
            QVERIFY(mount.readOnly());
        w.open();
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        const QString text = w.modal.boxes[0].text;
        QVERIFY2(text.contains(w.playback) && text.contains(reason), qPrintable(text));
        QCOMPARE(filesIn(w.playback).size(), 10);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(contentOf(w.playback + QString("/old%1.wav").arg(i)),
                     QByteArray(200 * 1024, char('a' + i)));
        QVERIFY(w.text("status").contains("  failed: "));
        const QStringList last = readCsv(w.logPath()).last();
        QCOMPARE(last[5], "error");
        QVERIFY(last[9].contains(reason));
    }

    // A selected bout whose sound file lies in the playback folder refuses the update before
    // anything is deleted: the old list would take the recording with it.
    void sourceInPlaybackFolderRefuses() {
        Window w(server);
        const QString own = w.playback + "/own.wav";
        touch(own, "the only copy");
        touch(w.playback + "/old.wav");
        server.addBout("b1", 1000, own);
        bout("other.wav", "other");
        w.open();
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QVERIFY2(
            w.modal.boxes[0].text.startsWith("The sound file " + QDir::toNativeSeparators(own) +
                                             " of a selected bout lies in the playback folder"),
            qPrintable(w.modal.boxes[0].text));
        QCOMPARE(filesIn(w.playback), QStringList({"old.wav", "own.wav"}));
        QCOMPARE(contentOf(own), QByteArray("the only copy"));
        QCOMPARE(readCsv(w.logPath()).last()[5], "error");
    }

    // A file the lab made read-only stays, and a new bout of its name is not copied over it;
    // a copy is never more open than its source, and executable by none.
    void labFilesAndCopyModes() {
        Window w(server);
        const QString locked = w.playback + "/locked.wav";
        touch(locked, "the lab's");
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        touch(w.playback + "/old.wav");
        bout("locked.wav", "new bout");
        const QString open = bout("open.wav", "open");
        ::chmod(QFile::encodeName(open).constData(), 0777);
        const QString secret = bout("secret.wav", "the lab user's only");
        ::chmod(QFile::encodeName(secret).constData(), 0600);
        w.open();
        w.press("update");
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(filesIn(w.playback), QStringList({"locked.wav", "open.wav", "secret.wav"}));
        QCOMPARE(contentOf(locked), QByteArray("the lab's"));
        QVERIFY2(w.text("status").endsWith("  3 bouts, 2 copied, 1 missing: locked.wav"),
                 qPrintable(w.text("status")));
#ifndef Q_OS_WIN // POSIX modes
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(modeOf(w.playback + "/open.wav"), mode_t(0644 & ~mask));
        QCOMPARE(modeOf(w.playback + "/secret.wav"), mode_t(0600 & ~mask));
#endif
    }

    void killedUpdateIsFinishedOrUndone_data() {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("restart");
        for (const char* stop : {"staged", "deleted", "renamed"})
            for (const char* restart : {"start-up", "next update", "resume"})
                QTest::newRow(
                    qPrintable(QString("killed after the first %1, then %2").arg(stop, restart)))
                    << stop << restart;
    }
    // An update killed once every copy was staged is finished by the next start (or the next
    // update, or the resume that brings its folder back); one killed before is undone. Either
    // way the folder is whole, only our own hidden files are gone, and the log tells it.
    void killedUpdateIsFinishedOrUndone() {
        QFETCH(QString, stop);
        QFETCH(QString, restart);
        const bool forward = stop != "staged";
        Window w(server);
        const QString folder = restart == "resume" ? w.dir.filePath("box") : w.playback;
        QDir().mkpath(folder);
        touch(folder + "/a.wav", "the old a"); // a name the new list takes again
        touch(folder + "/old.wav", "old");
        touch(folder + "/.lab-hidden", "keep");
        const QString a = bout("a.wav", QByteArray(1024 * 1024, 'a'));
        const QString b = bout("b.wav", "b");
        if (restart == "next update")
            w.open();
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        killWhenStopped(UPDATE_CHILD, {folder, "b1", stop, a, b});
        QCOMPARE(filesIn(folder).contains(".trillmate-update"), true);

        if (restart == "resume") {
            QVERIFY(writeSession(Profile().sessionPath(), Session{"b1", folder}).isEmpty());
            w.profile.resume = true;
        }
        if (restart == "next update")
            w.press("update");
        else
            w.open();
        QCOMPARE(ownHiddenFiles(folder), QStringList());
        QCOMPARE(contentOf(folder + "/.lab-hidden"), QByteArray("keep"));
        if (forward || restart == "next update") {
            QCOMPARE(filesIn(folder), QStringList({".lab-hidden", "a.wav", "b.wav"}));
            QCOMPARE(contentOf(folder + "/a.wav"), QByteArray(1024 * 1024, 'a'));
            QCOMPARE(contentOf(folder + "/b.wav"), QByteArray("b"));
        } else {
            QCOMPARE(filesIn(folder), QStringList({".lab-hidden", "a.wav", "old.wav"}));
            QCOMPARE(contentOf(folder + "/a.wav"), QByteArray("the old a"));
        }
        QCOMPARE(w.get<TFileListBox>("sound_folder")->Directory(), folder);
        QCOMPARE(w.get<TFileListBox>("sound_folder")->count(), 2); // it shows what is there
        if (restart != "next update")
            QVERIFY2(w.text("status").contains(forward ? "has been completed: 2 bouts, 2 copied"
                                                       : "its temporary files were removed"),
                     qPrintable(w.text("status")));
        const QList<QStringList> rows = readCsv(w.logPath());
        QCOMPARE(rows.size(), restart == "next update" ? 3 : 2);
        const QStringList& r = rows[1];
        const QString n = forward ? "2" : "0";
        QCOMPARE(r.mid(1, 8),
                 QStringList({"timer", "b1", "500", "4000", "interrupted", n, n, "0"}));
        QCOMPARE(r[10], forward ? a + "|" + b : QString());
        QCOMPARE(r[12], QDir::toNativeSeparators(folder));
        QCOMPARE(r[13], forward ? "a.wav|old.wav" : ""); // deleted, by the kill's update or its end
        const QDateTime started = QDateTime::fromString(r[9], Qt::ISODate);
        QVERIFY2(started.isValid() && started >= before, qPrintable(r[9]));
        if (restart == "next update")
            QCOMPARE(rows[2][5], "replaced");
        QFile::remove(Profile().sessionPath());
    }

    // A kill after the update changed the folder, at any moment up to the marker's removal,
    // leaves exactly one record of it: the recovery writes the one that is missing, and only
    // that one.
    void killAroundTheRecord_data() {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("outcome"); // of the one record
        QTest::newRow("after the last rename") << "renamed b.wav"
                                               << "interrupted";
        QTest::newRow("before the record") << "done"
                                           << "replaced";
        QTest::newRow("after the record") << "recorded"
                                          << "replaced";
    }
    void killAroundTheRecord() {
        QFETCH(QString, stop);
        QFETCH(QString, outcome);
        QTemporaryDir box;
        const QString folder = box.filePath("out");
        QDir().mkpath(folder);
        touch(folder + "/old.wav", "old");
        const QString b = bout("b.wav", "b");
        const QString a = bout("a.wav", "a");
        const QString log = box.filePath("playback-log.csv");
        killUpdateAt(stop, folder, log);
        QVERIFY(filesIn(folder).contains(".trillmate-update"));

        PlaybackUpdater later{PlaybackLog(log)};
        later.recover(folder);
        later.recover(folder); // a second look finds nothing left to record
        QCOMPARE(filesIn(folder), QStringList({"a.wav", "b.wav"}));
        const QList<QStringList> rows = readCsv(log);
        QCOMPARE(rows.size(), 2);
        const QStringList& r = rows[1];
        QCOMPARE(r[5], outcome);
        QCOMPARE(r.mid(6, 3), QStringList({"2", "2", "0"}));
        QCOMPARE(r[10], a + "|" + b);
        QCOMPARE(r[13], "old.wav");
        QVERIFY(!QUuid::fromString(r[15]).isNull());
    }

    // A recovery meets a file held open as the update does: it keeps its old content, its
    // new file is dropped, and the record names it.
    void recoveryMeetsAHeldFile() {
        QTemporaryDir box;
        const QString folder = box.filePath("out");
        QDir().mkpath(folder);
        touch(folder + "/aa-old.wav", "old"); // deleted first: the kill comes after it
        touch(folder + "/b.wav", "old b");
        bout("b.wav", "b");
        const QString c = bout("c.wav", "c");
        const QString log = box.filePath("playback-log.csv");
        killUpdateAt("deleted aa-old.wav", folder, log);
        HeldOpen held(folder + "/b.wav");
        if (!held.hold())
            QSKIP("needs root");

        PlaybackUpdater{PlaybackLog(log)}.recover(folder);
        held.release();
        QCOMPARE(filesIn(folder), QStringList({"b.wav", "c.wav"}));
        QCOMPARE(contentOf(folder + "/b.wav"), QByteArray("old b"));
        const QStringList r = readCsv(log).last();
        QCOMPARE(r[5], "interrupted");
        QCOMPARE(r.mid(6, 3), QStringList({"2", "1", "1"}));
        QCOMPARE(r[10], c);
        QCOMPARE(r[17], "b.wav");
    }

    void boutsThatCannotBePlaced_data() {
        QTest::addColumn<QStringList>("files"); // in recordings, or absolute; oldest first
        QTest::addColumn<QString>("result");    // the status line's end, or the error's start
        QTest::addColumn<QStringList>("placed");
#ifndef Q_OS_WIN
        // /proc/self/mem can be opened but fails when read (EIO), as a share that drops.
        QTest::newRow("the only one fails while read")
            << QStringList{"/proc/self/mem"}
            << "None of the 1 selected bouts' sound files can be read (for example "
               "\"/proc/self/mem\": Input/output error)"
            << QStringList{"playing.wav"};
        QTest::newRow("one fails while read")
            << QStringList{"/proc/self/mem", "good.wav"}
            << "2 bouts, 1 copied, 1 missing: mem (Input/output error)" << QStringList{"good.wav"};
#endif
        QTest::newRow("the only one has no file name")
            << QStringList{"take\\"} << "None of the 1 selected bouts' sound files can be read"
            << QStringList{"playing.wav"};
        QTest::newRow("reserved names")
            << QStringList{".trillmate-update", ".trillmate-stage-abcdef", "good.wav"}
            << "3 bouts, 1 copied, 2 missing: .trillmate-stage-abcdef (reserved name), "
               ".trillmate-update (reserved name)"
            << QStringList{"good.wav"};
    }
    // A bout that cannot be placed is missing, with the reason; when none can, nothing is
    // deleted and the update is an error.
    void boutsThatCannotBePlaced() {
        QFETCH(QStringList, files);
        QFETCH(QString, result);
        QFETCH(QStringList, placed);
        for (const QString& f : files)
            if (f.startsWith('/'))
                server.addBout("b1", 1000, f);
            else
                bout(f, f.toUtf8());
        Window w(server);
        touch(w.playback + "/playing.wav");
        w.open();
        const bool failed = placed == QStringList{"playing.wav"};
        for (int run = 0; run < 2; ++run) { // the next update finds nothing of ours to remove
            w.modal.boxes.clear();
            w.press("update");
            QCOMPARE(filesIn(w.playback), placed);
            QCOMPARE(w.modal.boxes.size(), failed ? 1 : 0);
            if (failed) {
                QVERIFY2(w.modal.boxes[0].text.startsWith(result),
                         qPrintable(w.modal.boxes[0].text));
                QCOMPARE(readCsv(w.logPath()).last()[5], "error");
            } else {
                QVERIFY2(w.text("status").endsWith(result), qPrintable(w.text("status")));
            }
        }
    }

    // A record cut short by a full disk is taken back: once there is room, the log reads as
    // whole records only.
    void fullDiskUnderTheLog() {
        bout("a.wav", "a");
        Window w(server);
        const QString logFolder = QFileInfo(w.logPath()).absolutePath();
        QDir().mkpath(logFolder);
        Mount mount(logFolder);
        if (!mount.tmpfs("64k"))
            QSKIP("needs root to mount a small filesystem");
        w.open();
        // Records until the next one would cross into a page the full disk cannot give.
        w.press("update");
        const qint64 first = QFileInfo(w.logPath()).size();
        w.press("update");
        const qint64 record = QFileInfo(w.logPath()).size() - first;
        while (QFileInfo(w.logPath()).size() % 4096 + record <= 4096)
            w.press("update");
        const int whole = int(readCsv(w.logPath()).size());
        {
            QFile filler(logFolder + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            while (filler.write(QByteArray(4096, 'f')) > 0) {
            }
            while (filler.write("f", 1) > 0) {
            }
        }
        const qint64 size = QFileInfo(w.logPath()).size();
        w.press("update");
        QVERIFY2(w.text("status").contains("Playback log not written") &&
                     w.text("status").contains("No space left on device"),
                 qPrintable(w.text("status")));
        QCOMPARE(QFileInfo(w.logPath()).size(), size);
        QFile::remove(logFolder + "/filler");
        w.press("update");
        // The update of the full disk has its record too, kept and written before the next.
        const QList<QStringList> rows = readCsv(w.logPath());
        QCOMPARE(rows.size(), whole + 2);
        QVERIFY(!filesIn(w.playback).contains(".trillmate-update"));
        for (const QStringList& row : rows)
            QCOMPARE(row.size(), PlaybackLog::header().size());
    }

    // After a login through the dialog, an outage and the server's return are crossed
    // silently with that login; the dialog comes only when a person presses "connect".
    void outageAfterDialogLoginAsksNothing() {
        NEEDS_OWN_SERVER();
        bout("a.wav", "a");
        Window w(server);
        ConnectionSettings stale = server.settings();
        stale.password = "stale";
        int dialogs = 0;
        w.modal.onDialog = [&](QDialog* d) {
            ++dialogs;
            d->findChild<QLineEdit*>("password")->setText(TestServer::password);
            d->findChild<QPushButton*>("connectButton")->click();
        };
        w.open(stale);
        QCOMPARE(w.modal.boxes.size(), 1);
        w.press("Button1");
        QCOMPARE(dialogs, 1);
        w.press("update");
        QCOMPARE(filesIn(w.playback), QStringList{"a.wav"});
        server.stop();
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 2);
        server.start();
        QDir(w.playback).removeRecursively();
        QDir().mkpath(w.playback);
        w.press("update");
        QCOMPARE(dialogs, 1);
        QCOMPARE(w.modal.boxes.size(), 2);
        QCOMPARE(filesIn(w.playback), QStringList{"a.wav"});
        w.form->engine().countdown().tick_count = 1800;
        server.stop();
        for (int i = 0; i < 20; ++i)
            w.tick();
        QCOMPARE(dialogs, 1);
        QCOMPARE(w.modal.boxes.size(), 2);
        server.start();
    }

    // A person's "connect" and "Cancel" followed by an update: the update's own error is
    // logged, never a cancel nobody saw.
    void cancelledDialogIsNotAnUpdate() {
        bout("a.wav", "a");
        Window w(server);
        ConnectionSettings stale = server.settings();
        stale.password = "stale";
        w.modal.onDialog = [](QDialog* d) { d->findChild<QPushButton*>("cancelButton")->click(); };
        w.open(stale);
        w.press("Button1");
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // No update was made: only the standing warning of the failed connection.
        QVERIFY2(w.text("status").startsWith("not connected: Access denied"),
                 qPrintable(w.text("status")));
        QVERIFY(!w.text("status").contains('\n'));
        QVERIFY(!QFile::exists(w.logPath()));
        w.press("update");
        const QList<QStringList> rows = readCsv(w.logPath());
        QCOMPARE(rows.size(), 2);
        QVERIFY2(rows[1][9].startsWith("Access denied"), qPrintable(rows[1][9]));
        QVERIFY(!w.text("status").contains("Operation aborted"));
    }

    void hungServerFailsWithinTimeout_data() {
        QTest::addColumn<bool>("timed");
        QTest::newRow("Update sounds") << false;
        QTest::newRow("timer") << true;
    }
    // A server that stops answering fails the update after one read timeout, not several,
    // as a database error; once it answers again the next update works.
    void hungServerFailsWithinTimeout() {
        NEEDS_OWN_SERVER();
        QFETCH(bool, timed);
        bout("a.wav", "a");
        Window w(server);
        ConnectionSettings s = server.settings();
        s.readTimeout = s.writeTimeout = 2;
        w.open(s);
        w.press("update");
        QCOMPARE(filesIn(w.playback), QStringList{"a.wav"});
        QFile::remove(w.playback + "/a.wav");
        server.hang();
        QElapsedTimer waited;
        waited.start();
        if (timed) {
            w.form->engine().countdown().tick_count = 1800;
            w.tick();
        } else {
            w.press("update");
        }
        const qint64 ms = waited.elapsed();
        server.resume();
        qInfo("the update failed after %lld ms", ms);
        QVERIFY2(ms >= 1500 && ms < 2 * 2000, qPrintable(QString::number(ms)));
        QCOMPARE(w.modal.boxes.size(), timed ? 0 : 1);
        QVERIFY(w.text("status").contains("  failed: "));
        QCOMPARE(readCsv(w.logPath()).last()[5], "error");
        QCOMPARE(filesIn(w.playback), QStringList());
        w.press("update");
        QCOMPARE(filesIn(w.playback), QStringList{"a.wav"});
        QCOMPARE(w.modal.boxes.size(), timed ? 0 : 1);
    }

    // While an update is held by a server that hangs, the window answers: "Durations…" opens,
    // "Stop" is taken, and the controls the update reads take no input; once the server
    // answers, the update ends and they are enabled again.
    void windowAnswersWhileUpdateIsHeld() {
        NEEDS_OWN_SERVER();
        bout("a.wav", "a");
        Window w(server);
        w.open();
        w.press("btnStartEngine");
        server.hang();
        const auto answerAgain = qScopeGuard([&] { server.resume(); }); // also when a check fails
        QTest::mouseClick(w.get<QAbstractButton>("update"), Qt::LeftButton);
        QVERIFY(w.form->engine().updateRunning());
        const char* held[] = {
            "update",         "btnStartEngine",  "DBNavigator1", "DirectoryListBox1",
            "DriveComboBox1", "duration_thresh", "duration_mx",  "interval"};
        for (const char* name : held)
            QVERIFY2(!w.get(name)->isEnabled(), name);
        QVERIFY(w.get("btnStopEngine")->isEnabled());
        QTest::mouseClick(w.get<QAbstractButton>("btnStopEngine"), Qt::LeftButton);
        QVERIFY(!w.form->engine().timer()->isActive());
        QCOMPARE(w.text("counter"), "Off");
        QTest::mouseClick(w.get<QAbstractButton>("durations"), Qt::LeftButton);
        auto* view = w.form->findChild<TDurationsView*>("durationsView");
        QVERIFY(view && QTest::qWaitForWindowExposed(view));
        QCOMPARE(view->summary(), "reading\u2026"); // queued behind the update
        QVERIFY2(w.form->engine().updateRunning(), qPrintable(w.text("status")));
        QVERIFY(filesIn(w.playback).isEmpty());

        server.resume();
        settle(*w.form);
        QCOMPARE(filesIn(w.playback), QStringList{"a.wav"});
        for (const char* name : held)
            QVERIFY2(w.get(name)->isEnabled(), name);
        QVERIFY(!w.get("btnStopEngine")->isEnabled());
        QVERIFY2(view->summary().startsWith("1 of the last 1 bouts"), qPrintable(view->summary()));
        QVERIFY(w.modal.boxes.isEmpty());
    }

    // Closing the window once the update has touched the folder waits for it to end with its
    // renames and its record (a second close changes nothing); closing while it still
    // selects ends at once and leaves the folder as it was.
    void closingDuringAnUpdate() {
        NEEDS_OWN_SERVER();
        const QString a = bout("a.wav", "a");
        Window w(server);
        touch(w.playback + "/old.wav");
        w.open();
        std::atomic<bool> paused{false}, release{false};
        w.form->engine().setPauseBeforeCopy([&] {
            paused = true;
            while (!release)
                QThread::msleep(5);
        });
        QTest::mouseClick(w.get<QAbstractButton>("update"), Qt::LeftButton);
        QTRY_VERIFY(paused);
        QVERIFY(!w.form->close());
        QVERIFY(!w.form->close());
        QVERIFY(w.form->isVisible());
        QVERIFY2(w.text("status").contains("finishing the update\u2026"),
                 qPrintable(w.text("status")));
        release = true;
        QTRY_VERIFY(!w.form->isVisible());
        QCOMPARE(filesIn(w.playback), QStringList{"a.wav"});
        QCOMPARE(readCsv(w.logPath()).last()[5], "replaced");
        w.close();

        // Still selecting: nothing to finish.
        touch(w.playback + "/old.wav");
        const int records = int(readCsv(w.logPath()).size());
        const int connections = server.connectionCount();
        w.open();
        server.hang();
        const auto answerAgain = qScopeGuard([&] { server.resume(); });
        QTest::mouseClick(w.get<QAbstractButton>("update"), Qt::LeftButton);
        QVERIFY(w.form->engine().updateRunning());
        QVERIFY(w.form->close());
        w.close(); // the engine ends while the statement still waits on the server
        server.resume();
        QCOMPARE(filesIn(w.playback), QStringList({"a.wav", "old.wav"}));
        QCOMPARE(int(readCsv(w.logPath()).size()), records);
        // The worker ends by itself once its statement returns.
        QTRY_VERIFY_WITH_TIMEOUT(server.connectionCount() <= connections, 20000);
        QTest::qWait(100);
    }

    // "None of the sound files can be read" under the timer: no box, the folder kept, and
    // a retry is due.
    void timedUnreadableSourcesRetry() {
        server.addBout("b1", 1000, "/nonexistent-drive/rec/b1.wav");
        Window w(server);
        touch(w.playback + "/playing.wav");
        w.open();
        w.form->engine().countdown().tick_count = 1800;
        w.tick();
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(w.text("counter"), "15s");
        QCOMPARE(filesIn(w.playback), QStringList{"playing.wav"});
        QVERIFY(w.text("status").contains("None of the 1 selected bouts"));
    }
};

TRILLMATE_TEST_MAIN(UnattendedTest)
#include "test_unattended.moc"
