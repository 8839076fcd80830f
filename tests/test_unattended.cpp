// Left alone for months: a full or read-only disk, a kill halfway, a server that hangs or goes
// away, the lab's own files in the playback folder. No failure empties the folder, waits on a
// person, or passes as a success.
#include "test_main.h"
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <sys/stat.h>
#include <unistd.h>

using namespace trillmate;
using namespace trillmate::test;

namespace {

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A small filesystem of its own at a folder, for as long as it lives; root only.
class Mount {
public:
    explicit Mount(QString at) : at_(std::move(at)) {}
    ~Mount() {
        if (mounted_)
            run("umount", {"-l", at_});
    }
    bool tmpfs(const QString& size) {
        mounted_ =
            geteuid() == 0 && run("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", at_});
        return mounted_;
    }
    bool readOnly() { return run("mount", {"-o", "remount,ro", at_}); }

private:
    QString at_;
    bool mounted_ = false;
};

mode_t modeOf(const QString& path) {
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

    // A selected bout whose sound file already lies in the playback folder is kept in place
    // and counted as copied, not deleted with the old list.
    void sourceInPlaybackFolderIsKept() {
        Window w(server);
        const QString own = w.playback + "/own.wav";
        touch(own, "the only copy");
        touch(w.playback + "/old.wav");
        server.addBout("b1", 1000, own);
        bout("other.wav", "other");
        w.open();
        w.press("update");
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(filesIn(w.playback), QStringList({"other.wav", "own.wav"}));
        QCOMPARE(contentOf(own), QByteArray("the only copy"));
        QVERIFY2(w.text("status").endsWith("  2 bouts, 2 copied"), qPrintable(w.text("status")));
    }

    // A file the lab made read-only stays, and a new bout of its name is not copied over it;
    // copies are readable by all and executable by none, whatever the source's bits.
    void labFilesAndCopyModes() {
        Window w(server);
        const QString locked = w.playback + "/locked.wav";
        touch(locked, "the lab's");
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        touch(w.playback + "/old.wav");
        bout("locked.wav", "new bout");
        const QString open = bout("open.wav", "open");
        ::chmod(QFile::encodeName(open).constData(), 0777);
        w.open();
        w.press("update");
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(filesIn(w.playback), QStringList({"locked.wav", "open.wav"}));
        QCOMPARE(contentOf(locked), QByteArray("the lab's"));
        QVERIFY2(w.text("status").endsWith("  2 bouts, 1 copied, 1 missing: locked.wav"),
                 qPrintable(w.text("status")));
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(modeOf(w.playback + "/open.wav"), mode_t(0644 & ~mask));
    }

    void killedUpdateIsFoundAfterwards_data() {
        QTest::addColumn<bool>("atStartUp");
        QTest::newRow("found at start-up") << true;
        QTest::newRow("found before the next update") << false;
    }
    // An update killed halfway leaves its temporaries and its marker; the program removes
    // them (only its own) and logs the update as interrupted.
    void killedUpdateIsFoundAfterwards() {
        QFETCH(bool, atStartUp);
        Window w(server);
        touch(w.playback + "/old.wav");
        touch(w.playback + "/.lab-hidden", "keep");
        const QString a = bout("a.wav", QByteArray(1024 * 1024, 'a'));
        const QString b = bout("b.wav", "b");
        if (!atStartUp)
            w.open();
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QProcess child;
        child.start(UPDATE_CHILD, {w.playback, "b1", a, b});
        QVERIFY(child.waitForStarted());
        while (!child.readAllStandardOutput().contains("paused"))
            QVERIFY(child.waitForReadyRead(30000));
        QCOMPARE(ownHiddenFiles(w.playback).size(), 3); // two temporaries and the marker
        child.kill();
        QVERIFY(child.waitForFinished());

        if (atStartUp)
            w.open();
        else
            w.press("update");
        QCOMPARE(ownHiddenFiles(w.playback), QStringList());
        QCOMPARE(contentOf(w.playback + "/.lab-hidden"), QByteArray("keep"));
        const QList<QStringList> rows = readCsv(w.logPath());
        QCOMPARE(rows.size(), atStartUp ? 2 : 3);
        const QStringList& r = rows[1];
        QCOMPARE(r.mid(1, 8),
                 QStringList({"timer", "b1", "500", "4000", "interrupted", "0", "0", "0"}));
        const QDateTime started = QDateTime::fromString(r[9], Qt::ISODate);
        QVERIFY2(started.isValid() && started >= before, qPrintable(r[9]));
        if (!atStartUp) {
            QCOMPARE(rows[2][5], "replaced");
            QCOMPARE(filesIn(w.playback), QStringList({".lab-hidden", "a.wav", "b.wav"}));
        }
    }

    // After a login through the dialog, an outage and the server's return are crossed
    // silently with that login; the dialog comes only when a person presses "connect".
    void outageAfterDialogLoginAsksNothing() {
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
        w.form->refresh().tick_count = 1800;
        server.stop();
        for (int i = 0; i < 20; ++i)
            w.form->timerTick();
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
        QCOMPARE(w.text("status"), "");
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
            w.form->refresh().tick_count = 1800;
            w.form->timerTick();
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

    // "None of the sound files can be read" under the timer: no box, the folder kept, and
    // a retry is due.
    void timedUnreadableSourcesRetry() {
        server.addBout("b1", 1000, "/nonexistent-drive/rec/b1.wav");
        Window w(server);
        touch(w.playback + "/playing.wav");
        w.open();
        w.form->refresh().tick_count = 1800;
        w.form->timerTick();
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(w.text("counter"), "15s");
        QCOMPARE(filesIn(w.playback), QStringList{"playing.wav"});
        QVERIFY(w.text("status").contains("None of the 1 selected bouts"));
    }
};

TRILLMATE_TEST_MAIN(UnattendedTest)
#include "test_unattended.moc"
