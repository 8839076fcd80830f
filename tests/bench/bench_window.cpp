// The window thread's longest stall (the largest gap of a 10 ms timer on that thread) while
// the real window runs an update, meets a hung server, selects for the bird whose bouts are
// the oldest, opens the durations view, and retries a resume against a stopped server.
//   bench_window PORT SERVER_PID
#include "bird_records/database.h"
#include "runtime/session.h"
#include "tform6.h"
#include "widgets/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <functional>

using namespace trillmate;

namespace {

// The largest gap between two ticks of a 10 ms timer on this thread.
class StallMonitor {
public:
    StallMonitor() {
        // The interval sets the floor of the result: even an idle thread shows a gap of about 10
        // ms. The precise timer type keeps the timer's own slack out of the figure.
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
    }
    // Begins a new measure, so one monitor serves them all. The first gap counts from here, not
    // from the first tick.
    void start() {
        worst_ = 0;
        clock_.start();
        ran_ = 0;
        last_ = 0;
        timer_.start();
    }
    qint64 stop() {
        // One more beat by hand, for a stall that no tick has ended yet: with the last tick at 20
        // ms and stop() at 95 ms, the gap of 75 ms still counts.
        beat();
        ran_ = clock_.elapsed();
        timer_.stop();
        return worst_;
    }
    // How long the last measure ran, in ms.
    qint64 ran() const { return ran_; }

private:
    void beat() {
        const qint64 now = clock_.elapsed();
        worst_ = std::max(worst_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, worst_ = 0, ran_ = 0;
};

// Root's connection to the benchmark's server, with no timeout for the long statements.
ConnectionSettings adminSettings(int port) {
    ConnectionSettings cs;
    cs.host = QStringLiteral("127.0.0.1");
    cs.port = port;
    cs.password = qEnvironmentVariable("MYSQL_PWD");
    cs.readTimeout = cs.writeTimeout = 3600;
    return cs;
}

// The second field of statm is the resident size in pages, taken here as 4 kB each: 1200 pages
// give 4800 kB. An unreadable file gives 0.
long residentKb() {
    QFile f(QStringLiteral("/proc/self/statm"));
    f.open(QIODevice::ReadOnly);
    return f.readAll().split(' ').value(1).toLong() * 4;
}

// A failed statement ends the whole program with status 1, as the measures would mean nothing on
// half-prepared tables.
void sql(QSqlDatabase db, const QString& statement) {
    QSqlQuery q(db);
    if (!q.exec(statement)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(statement), qPrintable(q.lastError().text()));
        std::exit(1);
    }
}

// `name` is the button's object name and must exist in the form. The click runs the button's slots
// before it returns; work handed to the engine may go on after it, hence the waitUntil that
// follows each call.
void click(TForm6& form, const char* name) {
    form.findChild<QAbstractButton*>(QLatin1String(name))->click();
}

// Runs this thread's events until done() holds, which also keeps the monitor's timer ticking.
// After ten minutes it returns even if done() is still false.
void waitUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_window PORT SERVER_PID\n");
        return 2;
    }
    const int port = QString(argv[1]).toInt();
    const pid_t serverPid = pid_t(QString(argv[2]).toLongLong());
    QTemporaryDir home;
    // Settings, sessions and logs go to the temporary home, away from the user's own. The
    // variables are set before anything looks up these paths.
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
        qputenv(var, QFile::encodeName(home.filePath(QString::fromLatin1(var))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("trillmate"));
    // Message boxes are answered with OK at once, since nobody is there to close one and a modal
    // box would hold up the run.
    setBoxAnswerer([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });

    const QString sounds = home.filePath("sounds"), playback = home.filePath("playback");
    QDir().mkpath(sounds);
    QDir().mkpath(playback);
    const int readTimeout = 5; // the hung server's wait; a lab's default is 30 s
    {
        MyConnection setup;
        setup.setSettings(adminSettings(port));
        setup.open();
        QSqlDatabase db = setup.database();
        // This empties the whole settings table, not just the rows of the two birds used here, so
        // the server must be one kept for benchmarks.
        sql(db, "DELETE FROM settings");
        sql(db, "INSERT INTO settings (bird_ID, hatching_date, output_folder_sound) VALUES "
                "('bench-bird', '2026-01-01', '/data/bench'), "
                "('early-bird', '2026-01-01', '/data/early')");
        // Only bench-bird's bouts are replaced. Those of early-bird are neither added nor removed
        // here: its measure runs on what the table already holds.
        sql(db, "DELETE FROM bouts WHERE bird_name = 'bench-bird'");
        for (int i = 0; i < 10; ++i) {
            const QString path = QStringLiteral("%1/bench%2.wav").arg(sounds).arg(i);
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(512 * 1024, char(i)));
            sql(db, QStringLiteral("INSERT INTO bouts (bird_name, bout_duration, file) VALUES "
                                   "('bench-bird', 1500, '%1')")
                        .arg(path));
        }
        // The index is looked up first because dropping one that does not exist is an error, and
        // sql() would then end the run.
        QSqlQuery has(db);
        has.exec("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA='orn' "
                 "AND TABLE_NAME='bouts' AND INDEX_NAME='bird_recnum'");
        if (has.next() && has.value(0).toInt() > 0)
            sql(db, "ALTER TABLE bouts DROP INDEX bird_recnum"); // the primary key alone
    }
    QDir().mkpath(home.filePath("XDG_CONFIG_HOME/trillmate"));
    {
        // The inner block closes the file, and so writes it out, before any form is made. `%3`
        // stands twice in the text, and one arg() fills both timeouts.
        QFile ini(home.filePath("XDG_CONFIG_HOME/trillmate/trillmate.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral("[database]\nhost=127.0.0.1\nport=%1\npassword=%2\n"
                                 "read_timeout=%3\nwrite_timeout=%3\n[playback]\n"
                                 "default_folder=%4\n")
                      .arg(port)
                      .arg(qEnvironmentVariable("MYSQL_PWD"))
                      .arg(readTimeout)
                      .arg(playback)
                      .toUtf8());
        // The file holds the database password, so only its owner may read it.
        ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    StallMonitor monitor;
    // Callers pass monitor.stop() as an argument, so it has run before this body and ran() already
    // belongs to the same measure.
    auto report = [&](const char* what, qint64 ms) {
        std::printf("%-62s %6lld ms  (of %.1f s)\n", what, static_cast<long long>(ms),
                    double(monitor.ran()) / 1000);
        std::fflush(stdout);
    };
    std::printf("the window thread's longest stall (largest gap of a 10 ms timer), goal 50 ms\n");
    {
        auto form = std::make_unique<TForm6>();
        TrainingEngine& engine = form->engine();
        form->show();
        // The form's first read of the birds finishes before the monitor starts, so it does not
        // count in the update's figure.
        waitUntil([&] { return engine.idle(); });
        auto settled = [&] { return engine.idle(); };

        engine.birds()->locate(QStringLiteral("bird_ID"), QStringLiteral("bench-bird"));
        monitor.start();
        click(*form, "update");
        waitUntil(settled);
        report("a normal update (10 x 0.5 MB, the 200 ms pause)", monitor.stop());

        ::kill(serverPid, SIGSTOP);
        // A stopped process keeps its connections open but answers nothing, so the client waits
        // for its timeout instead of getting an error at once. The sleep gives the signal time to
        // take effect.
        QThread::msleep(200);
        monitor.start();
        // Puts the countdown at the full interval in seconds, 300 for an interval of 5, so that
        // the next timerTick starts an update.
        engine.countdown().tick_count = engine.interval() * 60;
        form->timerTick(); // timed: it opens no box
        waitUntil(settled);
        // Taken before the server goes on, so the figure covers only the wait on the hung server.
        const qint64 hung = monitor.stop();
        ::kill(serverPid, SIGCONT);
        report(qPrintable(QStringLiteral("an update against a hung server, until its %1 s timeout")
                              .arg(readTimeout)),
               hung);
        click(*form, "update"); // reconnects
        waitUntil(settled);

        engine.birds()->locate(QStringLiteral("bird_ID"), QStringLiteral("early-bird"));
        monitor.start();
        click(*form, "update");
        waitUntil(settled);
        report("the oldest-bouts bird, primary key alone", monitor.stop());

        monitor.start();
        click(*form, "durations");
        waitUntil(settled);
        report("the durations view opening", monitor.stop());
    }
    {
        // A soak: what a month of updates by hand would leave held.
        auto form = std::make_unique<TForm6>();
        TrainingEngine& engine = form->engine();
        // The pause before copying is replaced by nothing; at 200 ms each, 1000 updates would
        // spend 200 s in it.
        form->engine().setPauseBeforeCopy([] {});
        form->show();
        waitUntil([&] { return engine.idle(); });
        engine.birds()->locate(QStringLiteral("bird_ID"), QStringLiteral("bench-bird"));
        const int updates = 1000;
        long startKb = 0;
        for (int i = 0; i < updates; ++i) {
            click(*form, "update");
            waitUntil([&] { return engine.idle(); });
            // i is 49 at the 50th update, so the growth printed is that of the last 950.
            if (i == 49)
                startKb = residentKb(); // once the caches have filled
        }
        std::printf("resident size over %d updates by hand: %ld kB after the first 50, %ld kB "
                    "at the end (goal: flat)\n",
                    updates, startKb, residentKb());
        std::fflush(stdout);
    }
    {
        // A lab with 100,000 birds, their base folders compared by every folder rule.
        MyConnection setup;
        setup.setSettings(adminSettings(port));
        setup.open();
        // seq_1_to_100000 is a virtual table of MariaDB's Sequence engine, which the server must
        // have. The rows are many1 to many100000, a prefix the cleanup below relies on.
        sql(setup.database(),
            "INSERT INTO settings (bird_ID, hatching_date, output_folder_sound) SELECT "
            "CONCAT('many', seq), '2026-01-01', CONCAT('/data/many/bird', seq) "
            "FROM seq_1_to_100000");
        // Started before the form is built, unlike in the first block, so that its constructor
        // counts too.
        monitor.start();
        auto form = std::make_unique<TForm6>();
        TrainingEngine& engine = form->engine();
        form->show();
        waitUntil([&] { return engine.idle(); });
        report("100,000 birds: start to window, the birds read", monitor.stop());
        engine.birds()->locate(QStringLiteral("bird_ID"), QStringLiteral("bench-bird"));
        monitor.start();
        click(*form, "update");
        waitUntil([&] { return engine.idle(); });
        report("100,000 birds: \"Update sounds\"", monitor.stop());
        // The form goes before its birds are deleted, and the deletion leaves the next measure
        // with the two birds of the setup.
        form.reset();
        sql(setup.database(), "DELETE FROM settings WHERE bird_ID LIKE 'many%'");
    }
    {
        Session s;
        s.birdId = QStringLiteral("bench-bird");
        s.playbackFolder = playback;
        // The session is written at the default profile's path, and `resuming` differs from that
        // profile only in its resume flag, so the new form finds this session.
        writeSession(Profile().sessionPath(), s);
        Profile resuming;
        resuming.resume = true;
        ::kill(serverPid, SIGSTOP);
        QThread::msleep(200);
        auto form = std::make_unique<TForm6>(resuming);
        // Here the form is built before the clock starts: the figure begins with show().
        monitor.start();
        form->show(); // its read of the birds waits for the connect timeout
        waitUntil([&] { return form->idle(); });
        const qint64 resume = monitor.stop();
        ::kill(serverPid, SIGCONT);
        report("a resume's try against a stopped server (connect timeout)", resume);
    }
    // The goals are only printed, not checked: a slow run also ends with 0.
    return 0;
}
