// The program run as a service: --headless with no display, its exit statuses, the notify
// protocol, SIGTERM during an update, and --status and --check from a second process.
#include "runtime/instance_lock.h"
#include "runtime/session.h"
#include "test_main.h"
#include "window_fixture.h"

#include <QJsonArray>
#include <csignal>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

using namespace trillmate;
using namespace trillmate::test;

namespace {

// The child inherits the test's own environment minus the three variables that could lead Qt to a
// display. QT_QPA_PLATFORM goes too, or a platform forced on the test run would reach the program
// and hide a start that fails without one.
QProcessEnvironment noDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    return env;
}

// What a finished process left behind: its status and both streams, decoded in the locale's
// encoding.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};
// Returns once the process has ended, so it suits commands such as --status and --check. A service
// that has to stay up while the test goes on gets a QProcess of its own instead.
Run run(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(noDisplay());
    p.start(TRILLMATE_BINARY, args);
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

// A Unix datagram socket where the program's notify messages arrive, read all the time, as a
// service manager reads it: a full queue would block the sender.
class NotifySocket {
public:
    // The socket is bound when the constructor returns, so build this object before starting the
    // program. Otherwise the first message, READY=1, could find no receiver.
    explicit NotifySocket(const QString& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // At most size - 1 bytes are copied into a zeroed struct, so the path stays terminated. A
        // Unix socket path has room for only about a hundred bytes, which is why the tests use
        // short names directly in the temporary folder.
        std::strncpy(a.sun_path, QFile::encodeName(path).constData(), sizeof a.sun_path - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Wakes recv every 100 ms. Without this limit the reader would sleep in recv once messages
        // stop, and the join in the destructor would never return.
        timeval wait{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // Started last, in the constructor's body, when the mutex and the list exist although they
        // are declared after the thread.
        reader_ = std::thread([this] {
            char buffer[4096];
            while (!done_) {
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                // Covers the timeout as well as an empty datagram: both go back to look at done_.
                if (n <= 0)
                    continue;
                std::lock_guard<std::mutex> hold(mutex_);
                // One datagram may carry several assignments, one to a line:
                // "RELOADING=1\nMONOTONIC_USEC=5" becomes two entries. Empty pieces, as after a
                // final line end, are dropped.
                for (const QByteArray& st : QByteArray(buffer, n).split('\n'))
                    if (!st.isEmpty())
                        states_ << QString::fromUtf8(st);
            }
        });
    }
    // The order matters: the flag lets the loop end, the join waits for it, and only then is the
    // descriptor closed. Closed earlier, its number could be reused while the thread still reads
    // from it.
    ~NotifySocket() {
        done_ = true;
        reader_.join();
        ::close(fd_);
        QFile::remove(path_);
    }
    // Returns a copy taken under the lock, so a caller can walk through it while the reader thread
    // goes on appending.
    QStringList received() {
        std::lock_guard<std::mutex> hold(mutex_);
        return states_;
    }
    // Looks through everything received so far, since the list is never emptied: true means that
    // the state was sent at some time, not that it is the latest. The prefix leaves out parts that
    // vary, such as the time after "STATUS=next update ".
    bool has(const QString& prefix) {
        for (const QString& st : received())
            if (st.startsWith(prefix))
                return true;
        return false;
    }

private:
    QString path_;
    int fd_ = -1;
    // Written by the destructor and read by the reader thread, hence atomic and not under the
    // mutex.
    std::atomic<bool> done_{false};
    std::thread reader_;
    std::mutex mutex_;
    QStringList states_;
};

} // namespace

// Runs the built program as a child process against one test database with the bird b1. The tests
// share that database and the temporary folder but mostly use a profile each, because sessions,
// locks, settings and logs belong to a profile. Where two tests use the same profile, as with
// "stopped", each saves the session it needs first.
class ServiceTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir dir;

    // The playback folder that the sessions from saveSession name. initTestCase creates it, so a
    // service started on such a session finds it there.
    QString folder() const { return dir.filePath("box1"); }

    // Saves a session for b1 with 500 to 4000 ms and a 5 minute interval, the values that
    // headlessService later looks for in the --status line. Only the refreshing flag differs
    // between callers, and it decides whether a headless start is accepted. An empty result from
    // writeSession means success.
    void saveSession(const QString& profile, bool refreshing) {
        Session s{"b1", folder(), 500, 4000, 5, refreshing};
        QVERIFY(writeSession(Profile{profile}.sessionPath(), s).isEmpty());
    }

private slots:
    void initTestCase() {
        server.start();
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
        // Large enough that an update takes a while to stage.
        const QByteArray sound(8 * 1024 * 1024, 's');
        // Six files of 8 MiB make 48 MiB to copy. The same six are counted later, in "6 bouts, 6
        // copied", in the files left in the folder and in copied=6.
        for (int i = 0; i < 6; ++i) {
            const QString path = dir.filePath(QString("rec/bout%1.wav").arg(i));
            touch(path, sound);
            server.addBout("b1", 1000, path);
        }
        QDir().mkpath(folder());
        writeProgramSettings(server.settings(), folder());
    }

    // The setup column is empty or names the profile to prepare, and exitStatuses acts on that
    // name. The statuses differ by cause: 2 for the command line, 78 where the session or the
    // settings must be put right first, and 1 where another instance holds the profile.
    void exitStatuses_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stderr");
        QTest::newRow("bad command line")
            << QStringList{"--headless", "--bogus"} << "" << 2 << "Unknown option 'bogus'";
        QTest::newRow("no saved session") << QStringList{"--headless", "--profile", "fresh"} << ""
                                          << 78 << "there is no saved session of fresh";
        QTest::newRow("not refreshing")
            << QStringList{"--headless", "--profile", "stopped"} << "stopped" << 78
            << "the saved session of stopped is not refreshing: press Start in the window "
               "before closing it";
        QTest::newRow("unreadable settings") << QStringList{"--headless", "--profile", "typo"}
                                             << "typo" << 78 << "cannot be read: line 1";
        // The test process takes this lock itself, so the message has to name the test's own
        // process number.
        QTest::newRow("profile held by another instance")
            << QStringList{"--headless", "--profile", "held"} << "held" << 1
            << "already runs the profile \"held\" (process " +
                   QString::number(QCoreApplication::applicationPid());
        QTest::newRow("window mode, bad settings")
            << QStringList{"--profile", "typo"} << "typo" << 78 << "cannot be read: line 1";
    }
    // Each start-up error ends with its status and one line on stderr, and with no display
    // no box is waited for.
    void exitStatuses() {
        QFETCH(QStringList, args);
        QFETCH(QString, setup);
        QFETCH(int, status);
        QFETCH(QString, stderr);
        // Every prepared profile but "stopped" is saved as refreshing. The rows "typo" and "held"
        // therefore have a session that could run, and fail only for the reason under test.
        if (!setup.isEmpty())
            saveSession(setup, setup != "stopped");
        // Built in each row but locked only for "held". It has to live until the child has ended,
        // or the profile would be free when the program tries to take it.
        InstanceLocks held("held");
        if (setup == "held")
            held.lockProfile();
        if (setup == "typo")
            touch(Profile{"typo"}.settingsPath(), "just words\n");
        QProcessEnvironment env = noDisplay();
        // Window mode needs some Qt platform in order to start, and offscreen supplies one without
        // a display. The headless rows are given none, which shows that they need none.
        if (!args.contains("--headless"))
            env.insert("QT_QPA_PLATFORM", "offscreen"); // where a box would hang the process
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(TRILLMATE_BINARY, args);
        // A process that waits for an answer instead of ending fails here after 30 seconds.
        QVERIFY(p.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitCode(), status);
        QVERIFY2(err.contains(stderr), qPrintable(err));
        QFile::remove(Profile{"typo"}.settingsPath());
    }

    // systemctl reload sends SIGHUP: the settings are read again and the service goes on; a
    // file that no longer reads leaves the earlier settings, said as a warning.
    void reloadOnHangup() {
        saveSession("reload", true);
        const QString socketPath = dir.filePath("notify-reload");
        // Made before the service starts and kept to the end of the test, so that the whole
        // sequence from the first READY=1 is recorded.
        NotifySocket notify(socketPath);
        QProcessEnvironment env = noDisplay();
        env.insert("NOTIFY_SOCKET", socketPath);
        QProcess service;
        service.setProcessEnvironment(env);
        service.start(TRILLMATE_BINARY, {"--headless", "--profile", "reload"});
        QVERIFY(service.waitForStarted());
        // Reading drains the pipe, and the waits below evaluate their expression again and again.
        // Adding each piece to one string keeps a message whole that arrives in two reads.
        QString err;
        // SIGHUP ends a process that has not set up a handler, so the signal is sent only after
        // the program has said that it runs headless.
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += QString::fromLocal8Bit(service.readAllStandardError())).contains("headless"),
            20000);
        // A line that is neither a section nor key=value, which makes the whole file unreadable.
        touch(Profile{"reload"}.settingsPath(), "just words\n");
        ::kill(pid_t(service.processId()), SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += QString::fromLocal8Bit(service.readAllStandardError()))
                .contains("warning: The settings were not read again, so the earlier ones stay: "),
            10000);
        QCOMPARE(service.state(), QProcess::Running);
        // A readable file again, after the failed reload: the earlier failure must not stop a
        // later one from succeeding.
        touch(Profile{"reload"}.settingsPath(), "[database]\nread_timeout=20\n");
        ::kill(pid_t(service.processId()), SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += QString::fromLocal8Bit(service.readAllStandardError()))
                .contains("the settings were read again from " + settingsFilePath() + " and " +
                          Profile{"reload"}.settingsPath() + "; the session stays"),
            10000);
        QCOMPARE(service.state(), QProcess::Running);
        // Each reload is announced, and ready again after it.
        const QStringList states = notify.received();
        // Both reloads are counted, the one that failed and the one that succeeded.
        QCOMPARE(states.count("RELOADING=1"), 2);
        QVERIFY(notify.has("MONOTONIC_USEC="));
        // Drops the other states and compares the order of what is left. The READY=1 after the
        // failed reload matters as much as the other, since a service manager that follows the
        // reload waits for it.
        QCOMPARE(states.filter(QRegularExpression("^(READY|RELOADING)=1$")),
                 QStringList({"READY=1", "RELOADING=1", "READY=1", "RELOADING=1", "READY=1"}));
        ::kill(pid_t(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(20000));
        QCOMPARE(service.exitCode(), 0);
        QFile::remove(Profile{"reload"}.settingsPath());
    }

    // A saved session runs headless: the notify protocol, --status and --check from another
    // process while it runs, a timed update that SIGTERM lets finish, and CRITICAL once no
    // instance runs the refreshing profile.
    void headlessService() {
        saveSession("box1", true);
        // Stands for an earlier set in the folder. The update has to replace it, which the count
        // of exactly six files shows at the end.
        touch(folder() + "/old.wav");
        const QString socketPath = dir.filePath("notify");
        NotifySocket notify(socketPath);
        QProcessEnvironment env = noDisplay();
        env.insert("NOTIFY_SOCKET", socketPath);
        // In microseconds, so 0.4 s. At least two keep-alive messages must then arrive well within
        // the 5 seconds allowed below.
        env.insert("WATCHDOG_USEC", "400000");
        QProcess service;
        service.setProcessEnvironment(env);
        service.start(TRILLMATE_BINARY, {"--headless", "--profile", "box1"});
        QVERIFY(service.waitForStarted());
        env.insert("WATCHDOG_PID", QString::number(service.processId()));
        QTRY_VERIFY_WITH_TIMEOUT(notify.has("READY=1"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(notify.received().count("WATCHDOG=1") >= 2, 5000);
        // systemctl status says from the start what the box waits for.
        QTRY_VERIFY_WITH_TIMEOUT(notify.has("STATUS=next update "), 5000);

        // Asks from a second process. The output has a line for each profile, hence the multiline
        // pattern that picks out the one of box1.
        const Run running = run({"--status"});
        QCOMPARE(running.exitCode, 0);
        QVERIFY2(running.out.contains(QRegularExpression(
                     "^box1: running \\(process \\d+, headless\\), bird b1, folder " + folder() +
                         ", 500-4000 ms every 5 min, refreshing, next \\d\\d:\\d\\d$",
                     QRegularExpression::MultilineOption)),
                 qPrintable(running.out));
        const Run json = run({"--status", "--json"});
        const QJsonArray all = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QVERIFY(!all.isEmpty());
        // Other profiles may be in the array as well, so box1 is looked up by name. Without this
        // flag the loop would pass even if no entry matched.
        bool found = false;
        for (const QJsonValue& v : all)
            if (v["profile"] == "box1") {
                found = true;
                QCOMPARE(v["running"].toBool(), true);
                QCOMPARE(v["mode"].toString(), "headless");
                QCOMPARE(v["bird"].toString(), "b1");
            }
        QVERIFY(found);
        const Run fresh = run({"--check", "--profile", "box1"});
        QCOMPARE(fresh.exitCode, 0); // counted from its start
        QVERIFY2(fresh.out.startsWith("OK box1 b1"), qPrintable(fresh.out));

        // The first timed update, five minutes in: ended by SIGTERM while it stages.
        const QString marker = folder() + "/.trillmate-update";
        QElapsedTimer waited;
        waited.start();
        // Allows 330 s: the five minute interval and 30 s to spare. The marker exists only while
        // an update is under way, so it is polled every 10 ms to leave time for the signal to land
        // during the copying.
        while (!QFile::exists(marker) && waited.elapsed() < 330000) {
            QTest::qWait(10);
        }
        // The assertion below ends the test, so what the service said is printed first.
        if (!QFile::exists(marker))
            qInfo("%s", service.readAllStandardError().constData());
        QVERIFY(QFile::exists(marker));
        ::kill(pid_t(service.processId()), SIGTERM);
        // The service finishes its update before it ends, and the time allowed covers that
        // copying.
        QVERIFY(service.waitForFinished(30000));
        // NormalExit tells that the program ended by itself after SIGTERM and was not killed by
        // the signal.
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        const QString err = QString::fromLocal8Bit(service.readAllStandardError());
        QVERIFY2(err.contains(QRegularExpression("\\d\\d:\\d\\d:\\d\\d  6 bouts, 6 copied")),
                 qPrintable(err));
        QVERIFY(!QFile::exists(marker));
        // Six and not seven: old.wav is gone and nothing from the staging is left beside the new
        // set.
        QCOMPARE(filesIn(folder()).size(), 6);
        // Two rows mean that exactly one update was logged, in the row after the first. It was
        // started by the timer and it replaced the set, although SIGTERM came in the middle.
        const QList<QStringList> rows = readCsv(Profile{"box1"}.logPath());
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1][1], "timer");
        QCOMPARE(rows[1][5], "replaced");
        QVERIFY(notify.has("STATUS="));
        QVERIFY(notify.has("STOPPING=1"));
        // Ending by SIGTERM leaves the session marked as refreshing. Both the CRITICAL below and
        // the resumed start rely on that.
        QVERIFY(readSession(Profile{"box1"}.sessionPath())->refreshing);

        const Run stopped = run({"--check", "--profile", "box1"});
        QCOMPARE(stopped.exitCode, 2);
        QVERIFY2(stopped.out.startsWith("CRITICAL box1 b1: the session says refreshing, but no "
                                        "instance runs the profile"),
                 qPrintable(stopped.out));
        // A profile that no longer runs is still listed, with the time and result of its last
        // update.
        const Run after = run({"--status"});
        QVERIFY2(after.out.contains(QRegularExpression("^box1: not running, .* last \\d\\d:\\d\\d "
                                                       "replaced$",
                                                       QRegularExpression::MultilineOption)),
                 qPrintable(after.out));

        // Resumed, before its first update: the counts are of the set in the folder.
        QProcess resumed;
        // No notify socket is given this time, so the test learns that the service is up by
        // repeating --check until it answers OK.
        resumed.setProcessEnvironment(noDisplay());
        resumed.start(TRILLMATE_BINARY, {"--headless", "--profile", "box1"});
        QVERIFY(resumed.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(run({"--check", "--profile", "box1"}).out.startsWith("OK box1"),
                                 20000);
        // The next update is minutes away, so these six can only have been counted from what the
        // earlier process left in the folder.
        const Run resumedCheck = run({"--check", "--profile", "box1"});
        QVERIFY2(resumedCheck.out.contains(" copied=6 missing=0 "), qPrintable(resumedCheck.out));
        ::kill(pid_t(resumed.processId()), SIGTERM);
        // Waits for the end, so that no service is left running on box1 when the test returns.
        QVERIFY(resumed.waitForFinished(30000));
    }

    // A state folder on a full disk: the lock cannot be made, which a restart may mend once
    // there is room, so the exit status lets the service manager try again.
    // Under systemd, stderr is the journal's stream: each line carries its priority for
    // `journalctl -p`, and no time of its own, which the journal adds.
    void journalPriorities() {
        const QString journal = dir.filePath("journal");
        // Runs the program with stderr going to a file that plays the journal, and returns the
        // lines written. A process still running after waitMs is ended by SIGTERM, so this serves
        // both a start that fails and a service that stays up.
        const auto runInto = [&](const QStringList& args, int waitMs) {
            // A new file for each run, so the second result holds no lines of the first. It must
            // exist before the start, because its device and inode go into the environment.
            QFile::remove(journal);
            QFile(journal).open(QIODevice::WriteOnly);
            struct stat st;
            if (::stat(journal.toLocal8Bit().constData(), &st) != 0)
                return QStringList();
            QProcessEnvironment env = noDisplay();
            // By systemd's convention this variable holds device:inode of the stream. A program
            // compares it with its own stderr to learn whether that leads to the journal.
            env.insert("JOURNAL_STREAM",
                       QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino)));
            QProcess p;
            p.setProcessEnvironment(env);
            // Appends to the file just measured, so the child's stderr has the very inode that
            // JOURNAL_STREAM names.
            p.setStandardErrorFile(journal, QIODevice::Append);
            p.start(TRILLMATE_BINARY, args);
            if (!p.waitForFinished(waitMs)) {
                ::kill(pid_t(p.processId()), SIGTERM);
                p.waitForFinished(20000);
            }
            QFile f(journal);
            f.open(QIODevice::ReadOnly);
            return QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
        };
        // The prefixes are syslog priorities: 3 is an error, 4 a warning and 6 information. This
        // start fails, so the error has to be the first line.
        const QStringList fatal = runInto({"--headless", "--profile", "nobody"}, 20000);
        QVERIFY2(fatal.value(0).startsWith("<3>trillmate: there is no saved session of nobody"),
                 qPrintable(fatal.join('\n')));
        // A folder that does not exist, unlike a missing session, does not end the service: it
        // starts, warns and goes on until it is stopped after 4 seconds.
        QVERIFY(writeSession(Profile{"late"}.sessionPath(),
                             Session{"b1", dir.filePath("not-mounted"), 500, 4000, 5, true})
                    .isEmpty());
        const QStringList lines = runInto({"--headless", "--profile", "late"}, 4000);
        QVERIFY2(lines.value(0).startsWith("<6>Trillmate control runs the profile late headless"),
                 qPrintable(lines.join('\n')));
        // Exactly one warning in the whole run: the missing folder is not repeated while the
        // service waits.
        QVERIFY2(lines.filter(QRegularExpression("^<4>warning: The playback folder .*not-mounted "
                                                 "is missing"))
                         .size() == 1,
                 qPrintable(lines.join('\n')));
        // A priority followed by something other than a digit. A line such as "<6>12:30:01 text",
        // with its own time, would fail.
        for (const QString& line : lines)
            QVERIFY2(QRegularExpression("^<[3-6]>\\D").match(line).hasMatch(), qPrintable(line));
    }

    // Points the state folder at a filesystem of 64 KiB and fills it, so that the program fails
    // with the system's own "No space left on device". Status 1 sets this apart from the 78 of a
    // bad session or bad settings.
    void fullStateFolderExitsForARestart() {
        Mount full(dir.filePath("state"));
        QDir().mkpath(dir.filePath("state"));
        if (!full.tmpfs("64k"))
            QSKIP("needs root to mount a small filesystem");
        // Made while there is still room, so what fails later is writing inside this folder and
        // not creating it.
        QDir().mkpath(dir.filePath("state/trillmate"));
        QFile filler(dir.filePath("state/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        // The condition does all the work: 4 KiB blocks are written until one no longer fits.
        // QFile buffers its writes, so the flush after each is what brings the full disk to light.
        while (filler.write(QByteArray(4096, 'f')) == 4096 && filler.flush()) {
        }
        filler.close();
        QProcess p;
        QProcessEnvironment env = noDisplay();
        env.insert("XDG_STATE_HOME", dir.filePath("state"));
        p.setProcessEnvironment(env);
        p.start(TRILLMATE_BINARY, {"--headless", "--profile", "full"});
        QVERIFY(p.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(err.contains("(No space left on device)"), qPrintable(err));
    }

    // The program's own files, as they may be found: a damaged session is said to be one, and
    // a FIFO at a session's or a status file's name is never waited on.
    void ownFilesAsFound() {
        // JSON that breaks off before its value, as a file cut short would. The message has to
        // name the file, and the status is 78, as for other sessions that cannot be used.
        touch(Profile{"damaged"}.sessionPath(), "{\"interval_minutes\": ");
        const Run damaged = run({"--headless", "--profile", "damaged"});
        QCOMPARE(damaged.exitCode, 78);
        QVERIFY2(damaged.err.contains("the saved session of damaged cannot be read (" +
                                      Profile{"damaged"}.sessionPath() + " is damaged)"),
                 qPrintable(damaged.err));

        InstanceLocks held("fifo"); // a live holder: its status file is read
        held.lockProfile();
        // Opening a FIFO for reading normally blocks until someone opens it for writing, and
        // nobody does so here. A plain open in the program would never return.
        for (const QString& path : {Profile{"fifo"}.sessionPath(), Profile{"fifo"}.statusPath()})
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        QElapsedTimer t;
        t.start();
        // Which of the four plugin statuses comes back does not matter, only that one does. The
        // limit of 20 s lies below the 30 s that run waits, so a process that hangs is caught by
        // the elapsed time.
        const Run check = run({"--check", "--profile", "fifo"});
        QVERIFY2(check.exitCode >= 0 && check.exitCode <= 3 && t.elapsed() < 20000,
                 qPrintable(check.out + check.err));
        // The lock alone shows that the profile runs, even though its status file cannot be read.
        const Run status = run({"--status"});
        QCOMPARE(status.exitCode, 0);
        QVERIFY2(status.out.contains("fifo: running"), qPrintable(status.out));
        // Removed so that later commands that read these two names do not meet a FIFO.
        QFile::remove(Profile{"fifo"}.sessionPath());
        QFile::remove(Profile{"fifo"}.statusPath());
    }

    // The statuses are those of monitoring plugins, where 0 is OK and 3 is UNKNOWN. The line
    // column is only the beginning of the expected output.
    void checks_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("stopped on purpose")
            << QStringList{"--check", "--profile", "stopped"} << 0 << "OK stopped: not refreshing";
        QTest::newRow("no such profile") << QStringList{"--check", "--profile", "nobody"} << 3
                                         << "UNKNOWN nobody: no such profile";
        // A usage error is UNKNOWN, on the plugin's one line, never CRITICAL with nothing said.
        QTest::newRow("bad minutes") << QStringList{"--check", "--max-age", "soon"} << 3
                                     << "UNKNOWN trillmate: --max-age takes a whole number";
        QTest::newRow("a typo") << QStringList{"--check", "--profil", "box1"} << 3
                                << "UNKNOWN trillmate: Unknown option 'profil'";
    }
    void checks() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, line);
        saveSession("stopped", false);
        const Run r = run(args);
        QCOMPARE(r.exitCode, status);
        // Both streams are joined, so the line may come on either one. Nothing may precede it,
        // since startsWith compares from the first character.
        QVERIFY2((r.out + r.err).startsWith(line), qPrintable(r.out + r.err));
    }
};

TRILLMATE_TEST_MAIN(ServiceTest)
#include "test_service.moc"
