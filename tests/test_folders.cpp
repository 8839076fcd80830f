// Folders that are never a playback folder, whichever way they come (the folder list, the
// settings, a resumed session), and a folder holding files the program did not put there.
#include "runtime/errors.h"
#include "test_main.h"
#include "widgets/tdirectorylistbox.h"
#include "widgets/tfilelistbox.h"
#include "window_fixture.h"

#include <QDirIterator>
#include <QMessageBox>

using namespace trillmate;
using namespace trillmate::test;

namespace {

// Every file below a folder, with its content, to see that nothing was taken.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        files.insert(f.fileName(), f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
    return files;
}

} // namespace

class FoldersTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir lab; // a fake home, with the bird's recordings in it
    QByteArray realHome;
    QString base; // the bird's base folder, where its recorder writes

private slots:
    void initTestCase() {
        server.start();
        realHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(lab.path()));
        base = lab.filePath("recordings/b1");
        touch(base + "/rec-0001.wav", "a recording");
        touch(base + "/45/live-1.dat", "live");
        touch(base + "/45/sub/live-2.dat", "live");
        touch(lab.filePath("notes.txt"), "the lab's notes");
        QFile::link(base, lab.filePath("link-to-base"));
        touch(lab.filePath("sounds/new.wav"), "a bout");
    }
    void cleanupTestCase() { qputenv("HOME", realHome); }
    void init() {
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), base);
        server.addBout("b1", 1000, lab.filePath("sounds/new.wav"));
        QFile::remove(Profile().sessionPath());
    }

    void refusedFolders_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("folder"); // under the fake home; "/" for the root
        QTest::addColumn<QString>("rule");
        const QStringList ways{"folder list", "settings", "resumed session"};
        const struct {
            const char* name;
            const char* folder;
            const char* rule;
        } rows[] = {
            {"the home folder", "", "the home folder"},
            {"the root", "/", "the root folder"},
            {"a bird's base folder", "recordings/b1", "the base folder of bird b1"},
            {"a live processing folder", "recordings/b1/45", "a live processing folder of bird b1"},
            {"inside a live processing folder", "recordings/b1/45/sub",
             "a live processing folder of bird b1"},
            {"a link to a base folder", "link-to-base", "the base folder of bird b1"},
        };
        for (const QString& way : ways)
            for (const auto& r : rows) {
#ifdef Q_OS_WIN
                // Windows takes the home from the user's profile, not from HOME, and makes a
                // shortcut of a link.
                if (QString(r.folder).isEmpty() || QString(r.folder) == "link-to-base")
                    continue;
#endif
                QTest::newRow(qPrintable(QString("%1, through the %2").arg(r.name, way)))
                    << way << QString(r.folder) << QString(r.rule);
            }
    }
    // Whichever way a refused folder comes, "Update sounds" deletes nothing in it, and what
    // the window shows agrees with the folder in use.
    void refusedFolders() {
        QFETCH(QString, way);
        QFETCH(QString, folder);
        QFETCH(QString, rule);
        const QString path = folder == "/" ? "/" : QDir(lab.path()).filePath(folder);
        const QString watched = folder == "/" ? lab.path() : path;
        const QMap<QString, QByteArray> before = snapshot(watched);
        QVERIFY(!before.isEmpty());
        const QStringList rootBefore = QDir("/").entryList(QDir::Files | QDir::Hidden);
        Window w(server);
        touch(w.playback + "/old.wav");
        if (way == "folder list") {
            w.open();
            auto* dirs = w.get<TDirectoryListBox>("DirectoryListBox1");
            QVERIFY(!dirs->setDirectory(path)); // browsed, not used
            QCOMPARE(dirs->directory(), QFileInfo(path).absoluteFilePath());
            QCOMPARE(w.get<TFileListBox>("sound_folder")->Directory(), w.playback);
            QVERIFY2(w.text("status").contains(" is refused (" + rule + ")"),
                     qPrintable(w.text("status")));
            w.press("update"); // into the folder in use
            QCOMPARE(filesIn(w.playback), QStringList{"new.wav"});
        } else {
            if (way == "settings") {
                writeProgramSettings(server.settings(), path);
            } else {
                writeProgramSettings(server.settings(), w.playback);
                Session s{"b1", path};
                s.refreshing = true;
                QVERIFY(writeSession(Profile().sessionPath(), s).isEmpty());
                w.profile.resume = true;
            }
            const bool knownAtStart = !rule.contains("bird");
            if (way == "settings" && knownAtStart) {
                // Known before anything is read: the start-up error, and no window.
                QCOMPARE(runProgram(), 78);
                QCOMPARE(w.modal.boxes.size(), 1);
                QVERIFY2(w.modal.boxes[0].text.contains("is refused (" + rule + ")"),
                         qPrintable(w.modal.boxes[0].text));
                QCOMPARE(snapshot(watched), before);
                return;
            }
            w.start();
            QVERIFY2(w.text("status").contains("is refused (" + rule + ")"),
                     qPrintable(w.text("status")));
            QVERIFY(!w.form->engine().timer()->isActive());
            w.modal.boxes.clear();
            w.press("update");
            if (way == "resumed session" && knownAtStart) {
                // Never taken: the resume holds, the settings' folder stays in use.
                QCOMPARE(w.form->engine().folderInUse(), w.playback);
            } else { // in use, and found refused once the birds were read: held
                QCOMPARE(w.modal.boxes.size(), 1);
                QVERIFY2(w.modal.boxes[0].text.contains("is refused (" + rule + ")"),
                         qPrintable(w.modal.boxes[0].text));
            }
            w.form->engine().countdown().tick_count = 1800; // nor does a timed update touch it
            w.tick();
        }
        QCOMPARE(snapshot(watched), before);
        QCOMPARE(QDir("/").entryList(QDir::Files | QDir::Hidden), rootBefore);
    }

    void folderWithOthersFiles_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("answered Yes") << true;
        QTest::newRow("answered No") << false;
    }
    // A folder opened in the folder list that holds files the program did not put there asks
    // first, naming them; No touches nothing, Yes confirms it for good. A read-only file is
    // kept, so it is not counted.
    void folderWithOthersFiles() {
        QFETCH(bool, yes);
        Window w(server);
        const QString x = w.dir.filePath("x");
        for (const char* name : {"a.pdf", "b.txt", "c.doc", "d.odt", "e.csv", "f.xls", "notes.txt"})
            touch(x + "/" + name, "the lab's");
        touch(x + "/kept.wav", "read-only");
        QFile::setPermissions(x + "/kept.wav", QFile::ReadOwner);
        w.open();
        QVERIFY(w.get<TDirectoryListBox>("DirectoryListBox1")->setDirectory(x));
        w.modal.answerYes = [&](const SeenBox&) { return yes; };
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(w.modal.boxes[0].objectName, "foreignFilesQuestion");
        QCOMPARE(
            w.modal.boxes[0].text,
            "The next update deletes the 7 files in " + QDir::toNativeSeparators(x) +
                " (a.pdf, b.txt, c.doc, d.odt, e.csv, \u2026). Use it as the playback folder?");
        if (!yes) {
            QCOMPARE(filesIn(x).size(), 8);
            QVERIFY(!QFile::exists(w.logPath()));
            w.press("btnStartEngine"); // asks again, and starts nothing
            QCOMPARE(w.modal.boxes.size(), 2);
            QVERIFY(!w.form->engine().timer()->isActive());
            return;
        }
        QCOMPARE(filesIn(x), QStringList({".trillmate-record", "kept.wav", "new.wav"}));
        QCOMPARE(readCsv(w.logPath()).last()[13], "a.pdf|b.txt|c.doc|d.odt|e.csv|f.xls|notes.txt");
        // Confirmed for good: a new file of the lab's there is not asked about again.
        touch(x + "/later.txt");
        w.get<TFileListBox>("sound_folder")->Update();
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(filesIn(x), QStringList({".trillmate-record", "kept.wav", "new.wav"}));
    }

    // A folder the program filled itself is not asked about; a timed update into a chosen
    // folder that holds others' files and was never confirmed fails, touching nothing.
    void ownFilesAndTimedUpdates() {
        Window w(server);
        const QString y = w.dir.filePath("y");
        QDir().mkpath(y);
        w.open();
        QVERIFY(w.get<TDirectoryListBox>("DirectoryListBox1")->setDirectory(y));
        w.press("update"); // empty: nothing to ask
        w.press("update"); // its own files only
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(filesIn(y), QStringList({".trillmate-record", "new.wav"}));

        touch(y + "/notes.txt", "the lab's");
        w.get<TFileListBox>("sound_folder")->Update();
        w.form->engine().countdown().tick_count = 1800;
        w.tick();
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(filesIn(y), QStringList({".trillmate-record", "new.wav", "notes.txt"}));
        const QStringList last = readCsv(w.logPath()).last();
        QCOMPARE(last[5], "error");
        QVERIFY2(last[9].contains("never confirmed"), qPrintable(last[9]));
        QCOMPARE(w.text("counter"), "15s");
    }

    // With no acceptable folder in use (the settings' one refused under --resume), "Update
    // sounds" and "Start" say so and touch nothing.
    void noFolderNoUpdate() {
#ifdef Q_OS_WIN
        QSKIP("Windows takes the home folder from the user's profile, not from HOME");
#endif
        Window w(server);
        writeProgramSettings(server.settings(), lab.path()); // the home folder
        QVERIFY(writeSession(Profile().sessionPath(), Session{"b1", ""}).isEmpty());
        w.profile.resume = true;
        w.start();
        QCOMPARE(w.form->engine().folderInUse(), QString());
        const QMap<QString, QByteArray> before = snapshot(lab.path());
        for (const char* button : {"update", "btnStartEngine"}) {
            w.modal.boxes.clear();
            w.press(button);
            QCOMPARE(w.modal.boxes.size(), 1);
            QVERIFY2(w.modal.boxes[0].text.startsWith("No playback folder is in use"),
                     qPrintable(w.modal.boxes[0].text));
        }
        QVERIFY(!w.form->engine().timer()->isActive());
        QCOMPARE(snapshot(lab.path()), before);
        QVERIFY(!QFile::exists(w.logPath()));
    }
};

TRILLMATE_TEST_MAIN(FoldersTest)
#include "test_folders.moc"
