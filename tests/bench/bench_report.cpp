// The time of the real `trillmate --report` (and --csv, --json, --plot) on a year of a box
// refreshed every 5 minutes, written at the program's own rates: an update record each
// time, its opens after it and every hour, a restart each week, an outage now and then.
// And --export of that year, its stimuli's copying left out (their files are not there).
// Also the same year with an older program's opens (after each update and every 10
// minutes), which still reads. Prints the median of a few runs of each command.
#include "playback/log_csv.h"
#include "playback/update_report.h"
#include "record/session_log.h"
#include "runtime/profile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace trillmate;

namespace {

const QDateTime yearStart(QDate(2025, 12, 1), QTime(0, 0));
constexpr int updates = 365 * 24 * 12;

QByteArray record(const QStringList& fields) {
    return csvLine(fields).toUtf8() + "\r\n";
}

// The playback log: a set of ten each time, the one before deleted, a failed update every
// eight hours, and one day of a database outage.
QByteArray playbackLog() {
    QByteArray all = record(PlaybackLog::header());
    UpdateReport r;
    r.trigger = Trigger::Timer;
    r.birdId = QStringLiteral("b101");
    r.minDuration = 500, r.maxDuration = 4000, r.interval = 5;
    r.profile = QStringLiteral("box1"), r.playbackFolder = QStringLiteral("/home/lab/orn/out1");
    r.dbHost = QStringLiteral("db:3306");
    QStringList shown;
    for (int i = 0; i < updates; ++i) {
        r.finished = yearStart.addSecs(qint64(i) * 300 + 2);
        const bool down = i % 96 == 0 || (i / 288 == 200 && i % 288 < 100);
        r.outcome = down ? UpdateReport::Outcome::Error : UpdateReport::Outcome::Replaced;
        r.fault = down ? std::optional<Fault>(
                             Fault{Fault::Kind::Unreachable, 2003,
                                   QStringLiteral("Can't connect to server on 'db' (115)")})
                       : std::nullopt;
        r.copied.clear(), r.factsOf.clear(), r.deleted.clear(), r.sha256Of.clear();
        if (!down) {
            r.deleted = shown;
            shown.clear();
            for (int b = 0; b < 10; ++b) {
                const qint64 recnum = 1000000 + i / 3 + b;
                const QString name = QStringLiteral("b101_%1.wav").arg(recnum);
                r.copied.append(QStringLiteral("/data/b101/%1/%2").arg(i / 288).arg(name));
                r.factsOf.insert(r.copied.last(), {recnum, 500 + int(recnum % 3500)});
                r.sha256Of.insert(r.copied.last(),
                                  QString::fromLatin1(QCryptographicHash::hash(
                                                          name.toUtf8(), QCryptographicHash::Sha256)
                                                          .toHex()));
                shown.append(name);
            }
        }
        r.selected = int(r.copied.size());
        r.birdAgeDays = 40 + i / 288;
        r.updateId = QStringLiteral("8c1f4a52-7d0e-4a2b-9b7e-%1").arg(i, 12, 10, QLatin1Char('0'));
        all += record(PlaybackLog::fields(r));
    }
    return all;
}

// The session log, with opens after each update and every `opensEvery` seconds between.
QByteArray sessionLog(int opensEvery) {
    SessionLog log(QString{});
    log.setProfile(QStringLiteral("box1"));
    const Session s{
        QStringLiteral("b101"), QStringLiteral("/home/lab/orn/out1"), 500, 4000, 5, true};
    QByteArray all = record(SessionLog::header());
    auto add = [&](const QDateTime& at, const char* event, const QString& note = {},
                   int opens = 0) {
        all += record(
            log.fields({at, QLatin1String(event), QStringLiteral("headless"), s, note, opens}));
    };
    for (int i = 0; i < updates; ++i) {
        const QDateTime at = yearStart.addSecs(qint64(i) * 300);
        // Half of the set's files opened since the last record, by their names.
        QStringList each;
        for (int b = 0; b < 10; b += 2)
            each.append(QStringLiteral("b101_%1.wav=%2").arg(1000000 + i / 3 + b).arg(1 + b % 3));
        const QString counts = each.join(QLatin1Char('|'));
        if (i % (7 * 288) == 0) {
            if (i > 0)
                add(at, "exit");
            add(at, "launch");
            add(at, "start", QStringLiteral("resume"));
            add(at, "watching", QStringLiteral("/home/lab/orn/out1"));
        }
        add(at.addSecs(3), "opened", counts, 9);
        // The timer's records that fall before the next update.
        const qint64 from = qint64(i) * 300, to = from + 300;
        for (qint64 t = (from + opensEvery - 1) / opensEvery * opensEvery; t < to; t += opensEvery)
            add(yearStart.addSecs(t), "opened", counts, 9);
    }
    return all;
}

qint64 median(QList<qint64> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Runs the command a few times; the median in ms, or -1 when it failed.
qint64 timeCommand(const QStringList& args) {
    QList<qint64> ms;
    for (int run = 0; run < 5; ++run) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral(TRILLMATE_BINARY), args);
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            return -1;
        ms.append(t.elapsed());
        p.readAllStandardOutput();
    }
    return median(ms);
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && f.open(QIODevice::WriteOnly) &&
           f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char* argv[]) {
    QTemporaryDir dir;
    // The program reads the logs of this home's profile.
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        qputenv(v, (dir.path() + "/" + v).toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("trillmate"));
    Profile box1;
    box1.name = QStringLiteral("box1");
    const QString playback = box1.logPath(), sessions = sessionLogBeside(playback);
    if (!write(playback, playbackLog()))
        return 1;
    const QStringList report{"--report", "--profile", "box1"};
    const QString plot = dir.filePath("year.png");
    struct Run {
        const char* what;
        QStringList args;
        qint64 goal;
    };
    const QList<Run> runs{
        {"--report", report, 1000},
        {"--report --csv", report + QStringList{"--csv"}, 1000},
        {"--report --json", report + QStringList{"--json"}, 1000},
        {"--report --plot FILE.png", report + QStringList{"--plot", plot}, 2000},
        // The bouts' files are not there: the time less the stimuli's copying.
        {"--export DIR", {"--export", dir.filePath("export"), "--profile", "box1"}, 10000}};
    for (const auto& [opensEvery, whose] :
         {std::pair{3600, "this program's"}, std::pair{600, "an older program's"}}) {
        const QByteArray log = sessionLog(opensEvery);
        if (!write(sessions, log))
            return 1;
        std::printf("A year of 5-minute updates with %s opens: %d updates, %.1f MB of playback "
                    "log, %lld session records (%.1f MB)\n",
                    whose, updates, double(QFile(playback).size()) / 1e6,
                    qint64(log.count('\n')) - 1, double(log.size()) / 1e6);
        for (const Run& r : runs) {
            const qint64 ms = timeCommand(r.args);
            if (ms < 0) {
                std::printf("  %s failed\n", r.what);
                return 1;
            }
            std::printf("  trillmate %-26s median of 5 runs: %5lld ms; goal: under %lld ms\n",
                        r.what, ms, r.goal);
        }
    }
    return 0;
}
