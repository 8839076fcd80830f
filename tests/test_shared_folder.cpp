// A playback folder that other accounts can write: a folder swapped mid-update, links, FIFOs
// and other users' files at the program's own names, a forged marker, a setgid folder. What
// another user does there never makes the program delete, overwrite or reveal a lab's file.
#include "platform/durable_file.h"
#include "platform/native_dir.h"
#include "playback/playback_update.h"
#include "playback/update_marker.h"
#include "runtime/errors.h"
#include "runtime/file_listing.h"
#include "second_user.h"
#include "test_main.h"
#include "window_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace trillmate;
using namespace trillmate::test;

namespace {

struct stat statOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

void chown(const QString& path, uid_t uid, gid_t gid) {
    QVERIFY(::lchown(QFile::encodeName(path).constData(), uid, gid) == 0);
}

void chmod(const QString& path, mode_t mode) {
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

// The folders' parents are open to the second user, as a shared folder's are.
QString sharedFolder(const QTemporaryDir& root, mode_t mode) {
    chmod(root.path(), 0755);
    const QString folder = root.filePath("out");
    QDir().mkpath(folder);
    if (SecondUser::get().available())
        chown(folder, 0, SecondUser::get().shareGroup());
    chmod(folder, mode);
    return folder;
}

// Runs the replacement as an update would, and returns its error, if any.
QString replaceWith(const QString& folder, const QStringList& sources,
                    const std::function<void(const QString&)>& onStep = {}) {
    FileListing list;
    list.applyFilePath(folder);
    try {
        replacePlaybackList(
            list, sources, [] {}, UpdateMarker{}, onStep);
    } catch (const Exception& e) {
        return e.message();
    }
    return QString();
}

} // namespace

class SharedFolderTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir recordings;

private slots:
    void initTestCase() {
        chmod(recordings.path(), 0755);
        touch(recordings.filePath("new.wav"), "new");
    }

    // The other user swaps the playback folder for a link to the bird's recordings the moment
    // the update's marker appears: the update goes on in the folder it opened, and not one
    // recording is touched.
    void folderSwappedMidUpdate() {
        QTemporaryDir root;
        const QString folder = sharedFolder(root, 02775);
        const QString birdFolder = root.filePath("b1/45");
        for (const char* name : {"old1.wav", "old2.wav"}) {
            touch(folder + "/" + name, "old");
            touch(birdFolder + "/" + name, "recording");
        }
        const QString link = root.filePath("swap");
        QVERIFY(QFile::link(birdFolder, link));
        bool swapped = false;
        const QString error =
            replaceWith(folder, {recordings.filePath("new.wav")}, [&](const QString& step) {
                if (swapped || !step.startsWith("staged"))
                    return;
                QVERIFY(QFileInfo::exists(folder + "/.trillmate-update"));
                swapped = ::renameat2(AT_FDCWD, QFile::encodeName(folder), AT_FDCWD,
                                      QFile::encodeName(link), RENAME_EXCHANGE) == 0;
            });
        QVERIFY(swapped);
        QCOMPARE(error, QString());
        QCOMPARE(filesIn(birdFolder), QStringList({"old1.wav", "old2.wav"}));
        QCOMPARE(contentOf(birdFolder + "/old1.wav"), QByteArray("recording"));
        // The real folder, now at the link's old name, holds the new set.
        QCOMPARE(filesIn(link), QStringList({"new.wav"}));
        QVERIFY(QFileInfo(folder).isSymLink());

        // The next update meets the link where the folder was chosen, and refuses it.
        try {
            FolderHandle(folder, fileIdentity(link), false);
            QFAIL("a link in the folder's place was followed");
        } catch (const EInOutError& e) {
            QCOMPARE(e.message(), "The playback folder " + folder +
                                      " is a symbolic link now; nothing was changed");
        }
    }

    // Whatever stands at the marker's or the record's name that is not the program's own is
    // never followed, opened or trusted: the update fails naming it, and nothing changes.
    void foreignEntriesAtOwnNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        for (const QString name : {".trillmate-update", ".trillmate-record"}) {
            for (const char* kind : {"dangling link", "link to a lab file", "FIFO", "folder",
                                     "other user's file", "file others may write"})
                QTest::newRow(qPrintable(QString("%1, %2").arg(name, kind))) << name << kind;
        }
    }
    void foreignEntriesAtOwnNames() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        const SecondUser& other = SecondUser::get();
        if (kind == "other user's file" && !other.available())
            QSKIP("needs a second user, which the test makes only when run as root");
        QTemporaryDir root;
        const QString folder = sharedFolder(root, 02775);
        touch(folder + "/old.wav", "old");
        const QString labFile = root.filePath("lab-notes.txt");
        touch(labFile, "notes");
        const QString entry = folder + "/" + name;
        QString words;
        if (kind == "dangling link") {
            QVERIFY(QFile::link(root.filePath("made-outside"), entry));
            words = "a symbolic link owned by user " + QString::number(::geteuid());
        } else if (kind == "link to a lab file") {
            QVERIFY(QFile::link(labFile, entry));
            words = "a symbolic link owned by user " + QString::number(::geteuid());
        } else if (kind == "FIFO") {
            QVERIFY(::mkfifo(QFile::encodeName(entry).constData(), 0666) == 0);
            chmod(entry, 0666);
            words = "a FIFO owned by user " + QString::number(::geteuid());
        } else if (kind == "folder") {
            QDir().mkpath(entry);
            words = "a folder owned by user " + QString::number(::geteuid());
        } else if (kind == "other user's file") {
            QCOMPARE(other.run(QString("printf '{}' > '%1'; chmod 600 '%1'").arg(entry)), 0);
            words = "a file owned by user " + QString::number(other.uid());
        } else {
            touch(entry, "{}");
            chmod(entry, 0666);
            words = "a file that others may write";
        }
        const QString error = replaceWith(folder, {recordings.filePath("new.wav")});
        QVERIFY2(error.startsWith(entry + " is " + words + ": not the program's own"),
                 qPrintable(error));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                            QDir::NoDotAndDotDot,
                                        QDir::Name),
                 QStringList({name, "old.wav"}));
        QCOMPARE(contentOf(labFile), QByteArray("notes"));
        QVERIFY(!QFileInfo::exists(root.filePath("made-outside")));
    }

    // In a sticky folder the other user cannot delete the lab's files; a marker of theirs that
    // lists them, with a temporary of theirs to put in place of another, is not acted on.
    void forgedMarkerDeletesNothing() {
        const SecondUser& other = SecondUser::get();
        if (!other.available())
            QSKIP("needs a second user, which the test makes only when run as root");
        QTemporaryDir root;
        const QString folder = sharedFolder(root, 03775);
        touch(folder + "/keep-ro.wav", "keep");
        chmod(folder + "/keep-ro.wav", 0444);
        touch(folder + "/lab-notes.txt", "notes");
        touch(folder + "/other-ro.wav", "lab's");
        chmod(folder + "/other-ro.wav", 0444);
        const QJsonObject forged{
            {"bird", QString("b1\u0000x")},
            {"phase", "replacing"},
            {"started", "2026-12-01T10:00:00+00:00"},
            {"delete", QJsonArray{"keep-ro.wav", "lab-notes.txt"}},
            {"place", QJsonArray{QJsonArray{".trillmate-stage-EVIL01", "other-ro.wav"}}},
            {"selected", 10},
            {"copied", QJsonArray{"/x/a.wav"}}};
        const QString text = QJsonDocument(forged).toJson(QJsonDocument::Compact);
        QCOMPARE(other.run(QString("cd '%1' && printf 'theirs' > .trillmate-stage-EVIL01 && "
                                   "cat > .trillmate-update <<'END'\n%2\nEND")
                               .arg(folder, text)),
                 0);
        const QString log = root.filePath("log.csv");
        PlaybackUpdater updater{PlaybackLog(log)};
        try {
            updater.recover(folder);
            QFAIL("a marker of another user's was recovered");
        } catch (const EForeignEntry& e) {
            QVERIFY2(e.message().contains(".trillmate-update is a file owned by user " +
                                          QString::number(other.uid())),
                     qPrintable(e.message()));
        }
        QCOMPARE(contentOf(folder + "/keep-ro.wav"), QByteArray("keep"));
        QCOMPARE(contentOf(folder + "/lab-notes.txt"), QByteArray("notes"));
        QCOMPARE(contentOf(folder + "/other-ro.wav"), QByteArray("lab's"));
        QVERIFY(QFileInfo::exists(folder + "/.trillmate-update"));
        QVERIFY(!QFileInfo::exists(log));

        // A marker of the program's own is carried on, but only as far as the program itself
        // would have gone: a read-only file stays, another user's temporary is not placed.
        QFile::remove(folder + "/.trillmate-update"); // as root: the sticky bit binds others
        QJsonObject own = forged;
        own["bird"] = "b1";
        own["id"] = "own-1"; // one that this user began
        update_marker::noteBegun(
            UpdateMarker{"b1", 500, 4000, Trigger::Timer, QDateTime::currentDateTime(), "own-1"},
            fileIdentity(folder));
        own["delete"] = QJsonArray{"keep-ro.wav"};
        own["place"] = QJsonArray{QJsonArray{".trillmate-stage-EVIL01", "lab-notes.txt"}};
        touch(folder + "/.trillmate-update", QJsonDocument(own).toJson());
        chmod(folder + "/.trillmate-update", 0600);
        QVERIFY(updater.recover(folder));
        QCOMPARE(contentOf(folder + "/keep-ro.wav"), QByteArray("keep"));
        QCOMPARE(contentOf(folder + "/lab-notes.txt"), QByteArray("notes"));
        QVERIFY(QFileInfo::exists(folder + "/.trillmate-stage-EVIL01"));
        QVERIFY(!QFileInfo::exists(folder + "/.trillmate-update"));
        const QList<QStringList> rows = readCsv(log);
        QCOMPARE(rows.size(), 2);
        QVERIFY(!rows[1].join(",").contains(QChar(0)));
    }

    // A copy in a setgid folder takes the folder's group, which gets what the source gives
    // others: it reads what anyone may, never what only the source's group could.
    void setgidFolderCopy_data() {
        QTest::addColumn<bool>("sameGroup");
        QTest::addColumn<int>("sourceMode");
        QTest::addColumn<int>("mode");
        QTest::newRow("another group, 0640") << false << 0640 << 0600;
        QTest::newRow("another group, 0644") << false << 0644 << 0644;
        QTest::newRow("the folder's group") << true << 0640 << 0640;
        QTest::newRow("read-only source") << true << 0440 << 0640;
    }
    void setgidFolderCopy() {
        QFETCH(bool, sameGroup);
        QFETCH(int, sourceMode);
        QFETCH(int, mode);
        const SecondUser& other = SecondUser::get();
        if (!other.available())
            QSKIP("needs groups of its own, which the test makes only when run as root");
        QTemporaryDir root;
        const QString folder = sharedFolder(root, 02775);
        const QString source = root.filePath("private.wav");
        touch(source, "private");
        const struct group* shadow = ::getgrnam("shadow");
        const gid_t sourceGroup = sameGroup ? other.shareGroup() : (shadow ? shadow->gr_gid : 42);
        chown(source, 0, sourceGroup);
        chmod(source, mode_t(sourceMode));
        const mode_t mask = ::umask(022);
        QCOMPARE(replaceWith(folder, {source}), QString());
        ::umask(mask);
        const struct stat st = statOf(folder + "/private.wav");
        QCOMPARE(st.st_gid, other.shareGroup());
        QCOMPARE(int(st.st_mode & 07777), mode);
        if (!sameGroup && !(sourceMode & S_IROTH))
            QVERIFY(other.run(QString("cat '%1/private.wav' 2>/dev/null").arg(folder)) != 0);
        // The copy is the program's to remove, however the source was kept.
        QCOMPARE(replaceWith(folder, {recordings.filePath("new.wav")}), QString());
        QCOMPARE(filesIn(folder), QStringList({"new.wav"}));
    }

    // Through the window: a FIFO at the marker's name holds the folder with a standing
    // warning, and no update waits on it; once it is gone, the next update works.
    void fifoHoldsTheFolderWithoutHanging() {
        NEEDS_OWN_SERVER();
        server.start();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
        server.addBout("b1", 1000, recordings.filePath("new.wav"));
        Window w(server);
        w.open();
        const QString fifo = w.playback + "/.trillmate-update";
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0666) == 0);
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QVERIFY2(w.modal.boxes[0].text.contains(fifo + " is a FIFO owned by user"),
                 qPrintable(w.modal.boxes[0].text));
        const QStringList lines = w.text("status").split('\n');
        QVERIFY2(lines.size() == 2 && lines[1].startsWith(fifo + " is a FIFO"),
                 qPrintable(w.text("status")));
        QFile::remove(fifo);
        w.press("update");
        QCOMPARE(filesIn(w.playback), QStringList({"new.wav"}));
        QCOMPARE(w.text("status").split('\n').size(), 1);
    }
};

TRILLMATE_TEST_MAIN(SharedFolderTest)
#include "test_shared_folder.moc"
