// What the program trusts, and what another user of the lab's group can no longer make it do:
// a link of the lab's re-aimed, a state folder others may write, a socket another user serves,
// a link at the metrics file's name, and requests that no control could make.
#include "bird_records/database.h"
#include "engine/training_engine.h"
#include "platform/durable_file.h"
#include "playback/folder_files.h"
#include "playback/update_marker.h"
#include "playback/update_report.h"
#include "runtime/errors.h"
#include "runtime/file_listing.h"
#include "runtime/folder_rules.h"
#include "runtime/folder_trust.h"
#include "second_user.h"
#include "service/remote_control.h"
#include "test_main.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QLocalSocket>
#include <QThread>
#include <sys/stat.h>
#include <unistd.h>

using namespace trillmate;
using namespace trillmate::test;

Q_DECLARE_METATYPE(trillmate::FolderOwnership)

namespace {

struct Run {
    int exitCode = -1;
    QString out, err;
};

Run runProgram(const QStringList& args, const QMap<QString, QString>& env = {}) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    p.start(TRILLMATE_BINARY, args);
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

void chmod(const QString& path, mode_t mode) {
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

void lchown(const QString& path, uid_t uid, gid_t gid) {
    QVERIFY(::lchown(QFile::encodeName(path).constData(), uid, gid) == 0);
}

// One line to the running instance's control socket, and its answer.
QByteArray ask(const Profile& profile, const QByteArray& request) {
    QLocalSocket s;
    s.connectToServer(controlSocketName(profile));
    if (!s.waitForConnected(3000))
        return "<no connection>";
    s.write(request);
    s.flush();
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    // The window's own loop answers: wait through it.
    while (!answer.contains('\n') && waited.elapsed() < 15000 &&
           s.state() == QLocalSocket::ConnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        s.waitForReadyRead(10);
        answer += s.readAll();
    }
    return answer.trimmed();
}

// Puts an environment variable for as long as it lives.
class EnvSet {
public:
    EnvSet(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvSet() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

} // namespace

class TrustTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir recordings;

    void addBirdWithBout() {
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
        server.addBout("b1", 1000, recordings.filePath("new.wav"));
    }

private slots:
    void initTestCase() {
        chmod(recordings.path(), 0755);
        touch(recordings.filePath("new.wav"), "new");
        server.start();
    }

    // The rule over the facts, as ssh judges its own folders.
    void folderTrust_data() {
        QTest::addColumn<QList<FolderOwnership>>("chain");
        QTest::addColumn<QString>("problem"); // a part of it; empty: trusted
        const FolderOwnership root{"/", 0, 0, 0755};
        const FolderOwnership tmp{"/tmp", 0, 0, 01777};
        QTest::newRow("own, under root's")
            << QList<FolderOwnership>{{"/s", 1000, 1000, 0700}, root} << QString();
        QTest::newRow("own, under a sticky folder")
            << QList<FolderOwnership>{{"/tmp/s", 1000, 1000, 0700}, tmp, root} << QString();
        QTest::newRow("another user's") << QList<FolderOwnership>{{"/s", 1001, 1000, 0700}, root}
                                        << "/s (owner 1001, mode 0700) belongs to another user";
        QTest::newRow("group may write") << QList<FolderOwnership>{{"/s", 1000, 50, 02770}, root}
                                         << "/s (owner 1000, mode 2770) may be written by others";
        QTest::newRow("the user's private group may write")
            << QList<FolderOwnership>{{"/s", 1000, 1000, 0770}, root} << QString();
        QTest::newRow("others may write")
            << QList<FolderOwnership>{{"/s", 1000, 1000, 0707}, root} << "may be written by others";
        QTest::newRow("a group folder above")
            << QList<FolderOwnership>{{"/g/s", 1000, 1000, 0700}, {"/g", 0, 50, 02775}, root}
            << "The folder /g (owner 0, mode 2775) above the program's folder /g/s may be written";
        QTest::newRow("another user's folder above")
            << QList<FolderOwnership>{{"/m/s", 1000, 1000, 0700}, {"/m", 1001, 1001, 0755}, root}
            << "The folder /m (owner 1001, mode 0755) above the program's folder /m/s belongs";
    }
    void folderTrust() {
        QFETCH(QList<FolderOwnership>, chain);
        QFETCH(QString, problem);
        const auto found = folderTrustProblem(chain, RunningUser{1000, 1000u});
        if (problem.isEmpty())
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
        else
            QVERIFY2(found && found->contains(problem), qPrintable(found.value_or("<trusted>")));
    }

    // A state folder that others may write ends start-up before anything in it is used: a
    // session planted there names the user's files, and nothing of them is touched.
    void foreignStateFolderRefused() {
        QTemporaryDir root;
        chmod(root.path(), 0755);
        const QString state = root.filePath("state");
        const QString docs = root.filePath("docs");
        touch(docs + "/notes.txt", "the lab's");
        const QString planted = state + "/trillmate/session-p.json";
        touch(planted, QJsonDocument(QJsonObject{{"bird_ID", "b1"},
                                                 {"playback_folder", docs},
                                                 {"min_duration_ms", 0},
                                                 {"max_duration_ms", 5000},
                                                 {"interval_minutes", 5},
                                                 {"refreshing", true}})
                           .toJson());
        const SecondUser& other = SecondUser::get();
        QString expected;
        if (other.available()) {
            for (const QString& path : {state, state + "/trillmate", planted})
                lchown(path, other.uid(), other.shareGroup());
            chmod(state, 02777);
            chmod(state + "/trillmate", 02777);
            expected = QString("%1/trillmate (owner %2, mode 2777) belongs to another user")
                           .arg(state)
                           .arg(other.uid());
        } else {
            chmod(state + "/trillmate", 0777); // the user's own, but open to all
            expected = state + "/trillmate (owner";
        }
        const Run run =
            runProgram({"--headless", "--profile", "p", "--resume"}, {{"XDG_STATE_HOME", state}});
        QCOMPARE(run.exitCode, 78);
        QVERIFY2(run.err.contains(expected), qPrintable(run.err));
        QCOMPARE(contentOf(docs + "/notes.txt"), QByteArray("the lab's"));
        QVERIFY(!QFile::exists(state + "/trillmate/profile-p.lock"));
    }

    // A socket that another user's process serves at the control socket's name is not
    // believed: --stop says so, and fails.
    void plantedSocketNotBelieved() {
        const SecondUser& other = SecondUser::get();
        if (!other.available())
            QSKIP("needs a second account, which the test makes only when run as root");
        QTemporaryDir root;
        chmod(root.path(), 0755);
        const QString state = root.filePath("state");
        QDir().mkpath(state + "/trillmate");
        chmod(state, 0700);
        chmod(state + "/trillmate", 0700);
        const QString drop = root.filePath("drop");
        QDir().mkpath(drop);
        chmod(drop, 0777);
        // The other user's listener answers as an instance would.
        QProcess listener;
        listener.start("runuser", {"-u", SecondUser::name, "--", "/usr/bin/python3", "-c",
                                   "import socket, sys\n"
                                   "s = socket.socket(socket.AF_UNIX)\n"
                                   "s.bind(sys.argv[1]); s.listen(5)\n"
                                   "print('ready', flush=True)\n"
                                   "while True:\n"
                                   "    c, _ = s.accept(); c.recv(4096)\n"
                                   "    c.sendall(b'refreshing stopped\\n'); c.close()\n",
                                   drop + "/sock"});
        QVERIFY(listener.waitForReadyRead(10000));
        QVERIFY(QFile::rename(drop + "/sock", state + "/trillmate/control-p"));
        const Run run = runProgram({"--profile", "p", "--stop"}, {{"XDG_STATE_HOME", state}});
        listener.kill();
        listener.waitForFinished();
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("served by another user's process; nothing was changed"),
                 qPrintable(run.err));
    }

    // A link planted at the metrics file's name is replaced by the file, and what it led to
    // keeps its bytes and its mode.
    void metricsLinkReplaced() {
        QTemporaryDir dir;
        const QString textfiles = dir.filePath("textfiles");
        QDir().mkpath(textfiles);
        const QString notes = dir.filePath("notes.txt");
        touch(notes, "private notes");
        chmod(notes, 0600);
        QVERIFY(QFile::link(notes, textfiles + "/trillmate_default.prom"));
        addBirdWithBout();
        Window w(server);
        writeProgramSettings(server.settings(), w.playback, {{"metrics/textfile_dir", textfiles}});
        w.start();
        QTRY_VERIFY(!QFileInfo(textfiles + "/trillmate_default.prom").isSymLink());
        QVERIFY(contentOf(textfiles + "/trillmate_default.prom").contains("trillmate_up"));
        QCOMPARE(contentOf(notes), QByteArray("private notes"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(notes).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    // The control socket takes what the command line's --set takes, and nothing else.
    void controlValues_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer"); // its start
        QTest::newRow("a whole interval")
            << QByteArray(R"({"action":"set","interval":7})") << QByteArray("set");
        QTest::newRow("an interval of 0")
            << QByteArray(R"({"action":"set","interval":0})")
            << QByteArray("error: --set interval takes a whole number from 5 to 200: \"0\"");
        QTest::newRow("an interval of 40000000")
            << QByteArray(R"({"action":"set","interval":40000000})")
            << QByteArray("error: --set interval takes a whole number from 5 to 200");
        QTest::newRow("text") << QByteArray(R"({"action":"set","min":"abc"})")
                              << QByteArray("error: --set min takes a whole number from 0 to "
                                            "5000: \"\"abc\"\"");
        QTest::newRow("a fraction") << QByteArray(R"({"action":"set","max":1500.5})")
                                    << QByteArray("error: --set max takes a whole number");
        QTest::newRow("a bird that is no text")
            << QByteArray(R"({"action":"set","bird":7})") << QByteArray("error: not a request");
        QTest::newRow("no request")
            << QByteArray(R"({"action":"reboot"})") << QByteArray("error: not a request");
    }
    void controlValues() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        addBirdWithBout();
        Window w(server);
        w.open();
        const int before = w.form->engine().interval();
        const QByteArray said = ask(w.profile, request + '\n');
        QVERIFY2(said.startsWith(answer), said.constData());
        if (answer != "set")
            QCOMPARE(w.form->engine().interval(), before);
        else
            QCOMPARE(w.form->engine().interval(), 7);
    }

    // A request with no line end is refused once it passes 4 KB, not kept without limit.
    void controlRequestBounded() {
        addBirdWithBout();
        Window w(server);
        w.open();
        // The instance ends the connection; its answer may be lost with the bytes it left
        // unread, as a peer that does not stop writing deserves.
        const QByteArray said = ask(w.profile, QByteArray(300 * 1024, 'x'));
        QVERIFY2(said.isEmpty() || said.startsWith("error: a request is at most 4096 bytes"),
                 said.constData());
        QCOMPARE(ask(w.profile, R"({"action":"stop"})"
                                "\n"),
                 QByteArray("refreshing stopped"));
    }

    // A state folder whose path leaves no room for a socket's name: the socket goes to the
    // runtime folder, or, without one, the window says that nothing reaches it.
    void longSocketPath_data() {
        QTest::addColumn<bool>("runtimeFolder");
        QTest::newRow("a runtime folder") << true;
        QTest::newRow("none") << false;
    }
    void longSocketPath() {
        QFETCH(bool, runtimeFolder);
        QTemporaryDir root;
        const QString state = root.filePath(QString(90, 'l'));
        QTemporaryDir runtime;
        EnvSet stateHome("XDG_STATE_HOME", state.toUtf8());
        EnvSet runtimeDir("XDG_RUNTIME_DIR",
                          runtimeFolder ? runtime.path().toUtf8() : QByteArray());
        addBirdWithBout();
        Window w(server);
        w.open();
        if (runtimeFolder) {
            QVERIFY(
                controlSocketName(w.profile).startsWith(runtime.path() + "/trillmate-control-"));
            QCOMPARE(ask(w.profile, R"({"action":"stop"})"
                                    "\n"),
                     QByteArray("refreshing stopped"));
        } else {
            QVERIFY2(w.text("status").contains("is longer than the system allows (107 bytes): "
                                               "--stop, --start and --set reach no running "
                                               "instance"),
                     qPrintable(w.text("status")));
        }
    }

    // The lab chose its folder through a link in a group folder; another member re-aims the
    // link at a private folder, or puts a link of theirs to the same place: the next update
    // changes nothing there.
    void reaimedLinkRefused_data() {
        QTest::addColumn<bool>("sameTarget");
        QTest::newRow("re-aimed") << false;
        QTest::newRow("the same target, another owner") << true;
    }
    void reaimedLinkRefused() {
        QFETCH(bool, sameTarget);
        const SecondUser& other = SecondUser::get();
        if (sameTarget && !other.available())
            QSKIP("needs a second account, which the test makes only when run as root");
        QTemporaryDir share;
        chmod(share.path(), 02775);
        if (other.available())
            lchown(share.path(), 0, other.shareGroup());
        const QString out = share.filePath("out1");
        const QString secret = share.filePath("private");
        QDir().mkpath(out);
        touch(secret + "/rec1.wav", "recording");
        touch(secret + "/secret.txt", "secret");
        const QString link = share.filePath("cur");
        QVERIFY(QFile::link(out, link));
        addBirdWithBout();
        Window w(server);
        writeProgramSettings(server.settings(), link);
        w.start();
        w.press("update");
        QVERIFY(filesIn(out).contains("new.wav"));
        const QString target = sameTarget ? out : secret;
        const QString replace =
            QString("ln -sfn '%1' '%2.new' && mv -T '%2.new' '%2'").arg(target, link);
        if (other.available())
            QCOMPARE(other.run(replace), 0);
        else
            QCOMPARE(QProcess::execute("/bin/sh", {"-c", replace}), 0);
        w.modal.boxes.clear();
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QVERIFY2(w.modal.boxes[0].text.contains("is no longer the folder that was chosen"),
                 qPrintable(w.modal.boxes[0].text));
        QCOMPARE(filesIn(secret), QStringList({"rec1.wav", "secret.txt"}));
        QCOMPARE(contentOf(secret + "/secret.txt"), QByteArray("secret"));
        QVERIFY(filesIn(out).contains("new.wav"));
    }

    // The drive list reads the mount table as text, asking no volume.
    void mountTableRoots() {
        const QByteArray mounts = "/dev/vda / ext4 rw 0 0\n"
                                  "proc /proc proc rw 0 0\n"
                                  "tmpfs /run/user/1000 tmpfs rw 0 0\n"
                                  "server:/lab /mnt/lab\\040share nfs4 rw 0 0\n"
                                  "bindfs /srv/rec fuse rw 0 0\n"
                                  "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n";
        QCOMPARE(mountRootsFrom(mounts), QStringList({"/", "/mnt/lab share", "/srv/rec"}));
    }

    // A share of the PC that hangs (its FUSE server stopped) holds no window: it opens, and
    // its drive list names the share without asking it.
    void windowOpensWhileAShareHangs() {
        if (!FuseShare::possible())
            QSKIP("needs root and bindfs to mount a share that can be made to hang");
        QTemporaryDir dir;
        FuseShare share(dir.path());
        QVERIFY(share.mount());
        share.hang();
        addBirdWithBout();
        QElapsedTimer opening;
        opening.start();
        Window w(server);
        w.open();
        QVERIFY2(opening.elapsed() < 20000, qPrintable(QString::number(opening.elapsed())));
        QVERIFY(w.get<QComboBox>("DriveComboBox1")->findData(share.mounted()) >= 0);
        w.press("update");
        QVERIFY(filesIn(w.playback).contains("new.wav"));
    }

    // Another bird's base folder on a share that hangs holds only that bird: this box reads
    // its birds and updates, and the next read of the birds does not wait on it again.
    void otherBirdsFolderHangs() {
        if (!FuseShare::possible())
            QSKIP("needs root and bindfs to mount a share that can be made to hang");
        QTemporaryDir dir;
        FuseShare share(dir.path());
        QVERIFY(share.mount());
        QDir().mkpath(share.source() + "/b9");
        addBirdWithBout();
        server.addBird("b9", QDateTime(QDate(2026, 1, 1), QTime()), share.mounted() + "/b9");
        share.hang();
        QElapsedTimer took;
        took.start();
        Window w(server);
        w.open();
        w.press("update");
        QVERIFY(filesIn(w.playback).contains("new.wav"));
        w.press("update");
        QVERIFY(filesIn(w.playback).contains("new.wav"));
        QVERIFY2(took.elapsed() < 30000, qPrintable(QString::number(took.elapsed())));
        const QStringList resolved =
            canonicalFolders({recordings.path(), share.mounted() + "/b9", "/"}, 500);
        QCOMPARE(resolved, QStringList({QFileInfo(recordings.path()).canonicalFilePath(),
                                        share.mounted() + "/b9", "/"}));
    }

    // An exit while an update waits on a hung share, before it wrote anything, drops it: when
    // the share answers, the update ends untouched and unrecorded.
    void exitDropsAnUpdateBeforeItsMarker() {
        if (!FuseShare::possible())
            QSKIP("needs root and bindfs to mount a share that can be made to hang");
        QTemporaryDir dir;
        FuseShare share(dir.path());
        QVERIFY(share.mount());
        touch(share.source() + "/hung.wav", "bout");
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
        server.addBout("b1", 1000, share.mounted() + "/hung.wav");
        const QString folder = dir.filePath("out");
        touch(folder + "/old.wav", "old");
        const QString log = dir.filePath("log.csv");
        UpdateGate gate;
        UpdateReport report;
        share.hang();
        QThread* worker = QThread::create([&] {
            MyConnection connection;
            connection.setSettings(server.settings());
            MyQuery query(&connection);
            UpdateRequest request;
            request.birdId = "b1";
            request.maxDuration = 5000;
            request.folder = folder;
            request.listed = {"old.wav"};
            request.confirmed = true;
            report = PlaybackUpdater(PlaybackLog(log))
                         .run(
                             query, request, [] {}, &gate);
        });
        worker->start();
        QTest::qWait(1500); // the update now waits on the share
        QVERIFY(!worker->isFinished());
        QVERIFY(gate.drop());
        share.answer();
        QVERIFY(worker->wait(30000));
        delete worker;
        QCOMPARE(report.outcome, UpdateReport::Outcome::Dropped);
        QCOMPARE(filesIn(folder), QStringList({"old.wav"}));
        QVERIFY(!QFileInfo::exists(log));
    }

    // A name whose bytes are not UTF-8 is logged as \xNN and read back as the same bytes, so
    // a yoked box finds the file; a control character stays as the log always wrote it.
    void nonUtf8NamesLoggedReversibly() {
        const QString path = decodePath(QByteArray("/rec/caf\xe9 \xff.wav"));
        const QString logged = printable(path);
        QCOMPARE(logged, QString("/rec/caf\\xe9 \\xff.wav"));
        QCOMPARE(encodePath(unprintable(logged)), QByteArray("/rec/caf\xe9 \xff.wav"));
        QCOMPARE(unprintable(printable(QString("b1") + QChar(0) + "x")), QString("b1\\x00x"));
    }

    // --status on a PC where no profile has run says so, rather than nothing.
    void statusWithNoProfiles() {
        QTemporaryDir state;
        const Run run = runProgram({"--status"}, {{"XDG_STATE_HOME", state.path()}});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith("no profiles yet: none has been started on this PC"),
                 qPrintable(run.out + run.err));
        QCOMPARE(
            runProgram({"--status", "--json"}, {{"XDG_STATE_HOME", state.path()}}).out.trimmed(),
            QString("[\n]"));
    }

    // A placed bout is the user's own file: renamed to the marker's name by another member of
    // a group folder, it names no update that this user began, and nothing is acted on.
    void renamedBoutIsNoMarker() {
        QTemporaryDir root;
        const QString folder = root.filePath("out");
        QDir().mkpath(folder);
        FileListing list;
        list.applyFilePath(folder);
        const QByteArray forged = R"({"phase":"replacing","delete":["lab.wav"],"place":[],)"
                                  R"("selected":1,"copied":[],"id":"made-up"})";
        touch(recordings.filePath("forged.wav"), forged);
        replacePlaybackList(list, QStringList{recordings.filePath("forged.wav")}, [] {});
        touch(folder + "/lab.wav", "the lab's");
        QVERIFY(QFile::rename(folder + "/forged.wav", folder + "/.trillmate-update"));
        PlaybackUpdater updater{PlaybackLog(root.filePath("log.csv"))};
        try {
            updater.recover(folder);
            QFAIL("a renamed bout was taken for the marker");
        } catch (const EForeignEntry& e) {
            QVERIFY2(e.message().contains("names no update that this user began"),
                     qPrintable(e.message()));
        }
        QVERIFY(QFileInfo::exists(folder + "/lab.wav"));
        QVERIFY(!QFileInfo::exists(root.filePath("log.csv")));
    }

    // Another profile that recovers an update writes its record to the log of the profile
    // whose update it was, once: neither that profile nor a second look writes another.
    void recoveryByAnotherProfile() {
        QTemporaryDir root;
        const QString folder = root.filePath("out");
        QDir().mkpath(folder);
        touch(folder + "/new.wav", "new");
        UpdateMarker m{"b1",          500,   4000, Trigger::Timer, QDateTime::currentDateTime(),
                       "recovered-1", "box1"};
        update_marker::noteBegun(m, fileIdentity(folder));
        UpdateReport done;
        done.outcome = UpdateReport::Outcome::Replaced;
        done.finished = QDateTime::currentDateTime();
        done.selected = 1;
        done.copied = {recordings.filePath("new.wav")};
        touch(folder + "/" + folder_files::markerName, update_marker::doneMarkerText(m, done));
        chmod(folder + "/" + folder_files::markerName, 0600);
        const QString own = root.filePath("box2-log.csv");
        QFile::remove(Profile{"box1"}.logPath());
        PlaybackUpdater box2{PlaybackLog(own), "box2"};
        QVERIFY(box2.recover(folder));
        QVERIFY(!QFileInfo::exists(own));
        QList<QStringList> rows = readCsv(Profile{"box1"}.logPath());
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows[1].contains("recovered-1"));
        QVERIFY(rows[1].contains("box1"));
        QVERIFY(!QFileInfo::exists(folder + "/" + folder_files::markerName));
        QVERIFY(!update_marker::begunUpdate("recovered-1", QString()));
        QVERIFY(!PlaybackUpdater(PlaybackLog(Profile{"box1"}.logPath()), "box1").recover(folder));
        QCOMPARE(readCsv(Profile{"box1"}.logPath()).size(), 2);
    }

    // A record that the log does not take (a full disk) is kept in the user's state, and
    // written before the next record once the log takes it: the folder's next update is not
    // held for it, and no update of a changed folder goes unrecorded.
    void unwrittenRecordKept() {
        addBirdWithBout();
        QTemporaryDir root;
        const QString folder = root.filePath("out");
        QDir().mkpath(folder);
        const QString logs = root.filePath("logs");
        touch(logs, "a file where the log's folder should be");
        MyConnection connection;
        connection.setSettings(server.settings());
        MyQuery query(&connection);
        PlaybackUpdater updater{PlaybackLog(logs + "/log.csv")};
        UpdateRequest request;
        request.birdId = "b1";
        request.maxDuration = 5000;
        request.folder = folder;
        request.confirmed = true;
        const UpdateReport lost = updater.run(query, request, [] {});
        QCOMPARE(lost.outcome, UpdateReport::Outcome::Replaced);
        QVERIFY(!lost.logError.isEmpty());
        QCOMPARE(filesIn(folder), QStringList({"new.wav"}));
        const UpdateReport second = updater.run(query, request, [] {});
        QCOMPARE(second.outcome, UpdateReport::Outcome::Replaced);

        QFile::remove(logs);
        const UpdateReport third = updater.run(query, request, [] {});
        QVERIFY(third.logError.isEmpty());
        const QList<QStringList> rows = readCsv(logs + "/log.csv");
        QCOMPARE(rows.size(), 4);
        const qsizetype id = PlaybackLog::header().indexOf("update_id");
        QCOMPARE(rows[1][id], lost.updateId);
        QCOMPARE(rows[2][id], second.updateId);
        QCOMPARE(rows[3][id], third.updateId);
        QVERIFY(update_marker::pendingRecords("default").isEmpty());
    }
};

TRILLMATE_TEST_MAIN(TrustTest)
#include "test_trust.moc"
