// The engine as its observers hear it, without a window or a server: a database port that
// nobody listens on, a temporary playback folder, and a script of what happens (ticks, a
// folder that appears, another box's record). The stream of events each script brings is
// checked, with what is left in the folder, the log and the session file.
#include "dead_port.h"
#include "engine/training_engine.h"
#include "runtime/session.h"
#include "synthetic_songs.h"
#include "test_main.h"
#include "window_fixture.h"
#include "yoke_logs.h"

#include <QTcpServer>

using namespace trillmate;
using namespace trillmate::test;

namespace {

// A port that nobody listens on: taken from the system, then given back.
const char* kindWord(EngineEvent::Kind k) {
    using Kind = EngineEvent::Kind;
    switch (k) {
    case Kind::UpdateRunning:
        return "running";
    case Kind::UpdateEnded:
        return "ended";
    case Kind::TimedUpdateFailed:
        return "timedFailed";
    case Kind::UpdateWorked:
        return "worked";
    case Kind::RefreshingSwitched:
        return "switched";
    case Kind::StatusChanged:
        return "status";
    case Kind::ResultShown:
        return "result";
    case Kind::WarningRaised:
        return "raised";
    case Kind::WarningCleared:
        return "cleared";
    case Kind::CounterChanged:
        return "counter";
    case Kind::ConnectFailed:
        return "connectFailed";
    case Kind::Controlled:
        return "controlled";
    case Kind::NextSetChanged:
        return "nextSet";
    case Kind::SettingsReloaded:
        return "reloaded";
    case Kind::LightsSwitched:
        return "lights";
    }
    return "?";
}

// One engine of a profile, its settings written first, and everything it says.
struct Box {
    QTemporaryDir dir;
    QString folder = dir.filePath("playback");
    std::unique_ptr<TrainingEngine> engine;
    QList<EngineEvent> heard;
    std::function<QDateTime()> clock; // the lights' clock, when the test sets one

    explicit Box(const QByteArray& ownSettings = {},
                 const QString& profile = QStringLiteral("box1")) {
        writeFile(settingsFilePath(),
                  "[database]\nhost=127.0.0.1\nport=" + QByteArray::number(deadPort()) +
                      "\nread_timeout=2\nwrite_timeout=2\n");
        const Profile p{profile};
        for (const QString& f : {p.sessionPath(), p.logPath(), sessionLogBeside(p.logPath())})
            QFile::remove(f);
        writeFile(p.settingsPath(),
                  "[playback]\ndefault_folder=" + folder.toUtf8() + "\n" + ownSettings);
    }
    void start(const Session* saved = nullptr) {
        Profile p{QStringLiteral("box1")};
        if (saved) {
            QVERIFY(writeSession(p.sessionPath(), *saved).isEmpty());
            p.resume = true;
        }
        engine = std::make_unique<TrainingEngine>(p);
        QObject::connect(engine.get(), &TrainingEngine::happened, engine.get(),
                         [this](const EngineEvent& e) { heard.append(e); });
        if (clock)
            engine->setClock(clock);
        // As the window starts: the folder list opens the settings' folder when it is there.
        if (engine->startFolder(false) == StartFolder::Open && QFileInfo(folder).isDir())
            engine->useFolder(folder, QDir(folder).entryList(QDir::Files), FolderOrigin::StartUp);
        engine->start(false);
    }
    // The words of what was heard since the last call, of the kinds that a script follows.
    QStringList said() {
        using Kind = EngineEvent::Kind;
        QStringList words;
        for (const EngineEvent& e : std::exchange(heard, {})) {
            switch (e.kind) {
            case Kind::UpdateRunning:
            case Kind::RefreshingSwitched:
            case Kind::LightsSwitched:
                words << QStringLiteral("%1 %2%3").arg(kindWord(e.kind), e.on ? "on" : "off",
                                                       e.by.isEmpty() ? QString() : " by " + e.by);
                break;
            case Kind::TimedUpdateFailed:
                words << QStringLiteral("timedFailed retry %1").arg(e.retryIn);
                break;
            case Kind::UpdateEnded:
                words << QStringLiteral("ended ") + outcomeWord(e.report->outcome);
                break;
            case Kind::ConnectFailed:
            case Kind::UpdateWorked:
                words << kindWord(e.kind);
                break;
            case Kind::WarningRaised:
            case Kind::WarningCleared:
                if (e.warning == Warning::NotConnected)
                    words << kindWord(e.kind) + QStringLiteral(" not connected");
                break;
            default:
                break;
            }
        }
        return words;
    }
    // Ticks until a timed update starts; how many ticks that took.
    int ticksToUpdate(int most) {
        for (int n = 1; n <= most; ++n) {
            engine->tick();
            if (engine->updateRunning())
                return n;
        }
        return -1;
    }
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(engine->idle(), 30000); }
};

} // namespace

class EngineEventsTest : public QObject {
    Q_OBJECT

private slots:
    // A server that stays away: each timed update fails, and the retries wait 15 s, then
    // twice as long up to the interval. "Stop" ends them, and the folder keeps its files.
    void retriesOfATimedUpdate() {
        Box box;
        QVERIFY(QDir().mkpath(box.folder));
        writeFile(box.folder + "/kept.wav", "the set before");
        box.start();
        box.waitIdle();
        QCOMPARE(box.said(), QStringList({"raised not connected", "connectFailed"}));

        box.engine->setInterval(1);
        box.engine->startRefreshing(QStringLiteral("control"));
        box.engine->countdown().tick_count = 60;
        QCOMPARE(box.ticksToUpdate(1), 1);
        box.waitIdle();
        QCOMPARE(box.said(), QStringList({"switched on by control", "running on", "running off",
                                          "timedFailed retry 15", "ended error"}));
        for (const int wait : {15, 30, 60, 60}) {
            QCOMPARE(box.ticksToUpdate(wait + 1), wait);
            box.waitIdle();
            const int next = std::min(2 * wait, 60);
            QCOMPARE(box.said(),
                     QStringList({"running on", "running off",
                                  QString("timedFailed retry %1").arg(next), "ended error"}));
        }
        box.engine->stopRefreshing();
        QCOMPARE(box.said(), QStringList({"switched off by person"}));
        QVERIFY(!box.engine->timer()->isActive());
        QCOMPARE(QDir(box.folder).entryList(QDir::Files), QStringList({"kept.wav"}));
        QCOMPARE(readCsv(Profile{"box1"}.logPath()).size(), 1 + 5); // the header, each failure
    }

    // With lights-on hours, the night holds no timed update and no retry: the counter says
    // "lights off", the next due time is the lights-on, and then an update runs at once. The
    // session log has each lights-on and lights-off with the rule.
    void lightsGateTheTimer() {
        Box box("[schedule]\nlights=07:00-21:00\n");
        QDateTime now(QDate(2026, 6, 1), QTime(20, 58, 0));
        box.clock = [&now] { return now; };
        box.start();
        box.waitIdle();
        box.engine->setInterval(1);
        box.engine->startRefreshing();
        box.said();
        const auto tickAt = [&](const QDateTime& t) {
            now = t;
            box.engine->tick();
        };
        // 20:58 to 20:59: the count runs by day; its failed update retries after 15 s.
        for (int i = 1; i <= 61; ++i)
            tickAt(QDateTime(QDate(2026, 6, 1), QTime(20, 58, 0)).addSecs(i));
        QVERIFY(box.engine->updateRunning());
        box.waitIdle();
        QCOMPARE(box.said(),
                 QStringList({"running on", "running off", "timedFailed retry 15", "ended error"}));
        QString counter;
        box.engine->hear(box.engine.get(), {EngineEvent::Kind::CounterChanged},
                         [&counter](const EngineEvent& e) { counter = e.text; });
        tickAt(QDateTime(QDate(2026, 6, 1), QTime(21, 0, 0)));
        QCOMPARE(box.said(), QStringList({"lights off"}));
        QCOMPARE(counter, QStringLiteral("lights off"));
        QVERIFY(!box.engine->countdown().retrying());
        for (int i = 1; i < 600; ++i)
            tickAt(QDateTime(QDate(2026, 6, 1), QTime(21, 0, 0)).addSecs(i));
        tickAt(QDateTime(QDate(2026, 6, 2), QTime(3, 0, 0)));
        QVERIFY(!box.engine->updateRunning());
        const EngineSnapshot night = box.engine->snapshot();
        QCOMPARE(night.nextDue, QDateTime(QDate(2026, 6, 2), QTime(7, 0, 0)));
        QCOMPARE(night.lightsOnAt, QDateTime(QDate(2026, 6, 2), QTime(7, 0, 0)));
        // "Update sounds" still works at night.
        box.engine->requestUpdate(Trigger::Button);
        QVERIFY(box.engine->updateRunning());
        box.waitIdle();
        box.said();
        tickAt(QDateTime(QDate(2026, 6, 2), QTime(7, 0, 0)));
        QVERIFY(box.engine->updateRunning());
        box.waitIdle();
        QCOMPARE(box.said(), QStringList({"lights on", "running on", "running off",
                                          "timedFailed retry 15", "ended error"}));
        QVERIFY(!box.engine->snapshot().lightsOnAt.isValid());

        QStringList lights;
        const QList<QStringList> rows = readCsv(sessionLogBeside(Profile{"box1"}.logPath()));
        const CsvColumns c(rows.value(0));
        for (const QStringList& r : rows.mid(1))
            if (csvAt(r, c[QLatin1StringView("event")]).startsWith("lights"))
                lights << csvAt(r, c[QLatin1StringView("event")]) + " " +
                              csvAt(r, c[QLatin1StringView("note")]);
        QCOMPARE(lights, QStringList({"lights_on 07:00-21:00", "lights_off 07:00-21:00",
                                      "lights_on 07:00-21:00"}));
    }

    // A resumed session waits for what it needs (its folder, the server) and loses none of
    // it meanwhile: the session file keeps its bird, folder and refreshing, and refreshing
    // is not switched on until the birds are read.
    void resumeWaitsAndKeepsTheSession() {
        Box box;
        Session saved;
        saved.birdId = QStringLiteral("b7");
        saved.playbackFolder = box.dir.filePath("later");
        saved.minDuration = 800, saved.maxDuration = 2500, saved.interval = 5;
        saved.refreshing = true;
        box.start(&saved);
        box.waitIdle();
        for (int retry = 0; retry < 2; ++retry) {
            if (retry == 1)
                QVERIFY(QDir().mkpath(saved.playbackFolder)); // the share came back
            QMetaObject::invokeMethod(box.engine->resumeTimer(), "timeout");
            box.waitIdle();
            const QStringList said = box.said();
            QVERIFY2(!said.contains("switched on by resume"), qPrintable(said.join(", ")));
            QVERIFY(!box.engine->refreshing());
            const std::optional<Session> file = readSession(Profile{"box1"}.sessionPath());
            QVERIFY(file);
            QCOMPARE(file->birdId, saved.birdId);
            QCOMPARE(file->playbackFolder, saved.playbackFolder);
            QCOMPARE(file->refreshing, true);
            QCOMPARE(file->interval, 5);
        }
        QCOMPARE(box.engine->limits(), (TrainingLimits{800, 2500, 5}));
        QVERIFY(box.engine->status().has(Warning::NotConnected));
    }

    // A yoked box places the other box's set with no server at all: an update of its own in
    // the stream, the set's files in its folder, and its record naming the source. The guard
    // against re-recorded playback is not its to apply: a set that holds a re-recording of
    // what it placed before is placed as it stands.
    void yokedSourcePlacesWithoutAServer() {
        QTemporaryDir other;
        const QString sourceLog = other.filePath("playback-log.csv");
        QStringList files;
        const test::Bird bird = test::makeBird(5);
        std::vector<std::vector<float>> songs;
        for (int i = 0; i < 3; ++i) {
            files << other.filePath(QStringLiteral("b1_%1.wav").arg(i));
            songs.push_back(test::sing(bird, 2.0, 44100, unsigned(i)));
            QVERIFY(test::writeWav(files.last(), songs.back(), 44100));
        }
        writeFile(sourceLog, logHeader());
        // The recorder's folder is a [paths] folder: no database confirms its files.
        const QByteArray recorder = other.path().toUtf8() + "/";
        Box box("[yoke]\nlog=" + sourceLog.toUtf8() + "\n[paths]\nmap=" + recorder + " => " +
                recorder + "\n");
        QVERIFY(QDir().mkpath(box.folder));
        box.start();
        box.waitIdle();
        box.engine->startRefreshing();
        QVERIFY(box.engine->yoke());
        box.said();
        writeFile(sourceLog, logLine(replaced(QDateTime::currentDateTime(), files, 5)), true);
        box.engine->yoke()->poll();
        QStringList said;
        QTRY_VERIFY_WITH_TIMEOUT((said += box.said()).contains("ended replaced"), 30000);
        QCOMPARE(said, QStringList({"running on", "running off", "worked", "ended replaced"}));
        // The set came from the other box, not the server: it is still away, and said so.
        QVERIFY(box.engine->status().has(Warning::NotConnected));
        QCOMPARE(QDir(box.folder).entryList(QDir::Files),
                 QStringList({"b1_0.wav", "b1_1.wav", "b1_2.wav"}));
        const QList<QStringList> rows = readCsv(Profile{"box1"}.logPath());
        QCOMPARE(rows.size(), 2);
        const CsvColumns c(rows[0]);
        QCOMPARE(csvAt(rows[1], c[QLatin1StringView("trigger")]), QStringLiteral("yoked"));
        QCOMPARE(csvAt(rows[1], c[QLatin1StringView("yoked_to")]),
                 QDir::toNativeSeparators(sourceLog));

        const QString echo = other.filePath("b1_echo.wav");
        test::Room room;
        QVERIFY(test::writeWav(echo, test::rerecord(songs[0], 44100, room, 1), room.rate));
        writeFile(sourceLog,
                  logLine(replaced(QDateTime::currentDateTime().addSecs(1),
                                   {echo, files[1], files[2]}, 5)),
                  true);
        box.engine->yoke()->poll();
        said.clear();
        QTRY_VERIFY_WITH_TIMEOUT((said += box.said()).contains("ended replaced"), 30000);
        QCOMPARE(QDir(box.folder).entryList(QDir::Files),
                 QStringList({"b1_1.wav", "b1_2.wav", "b1_echo.wav"}));
        const QList<QStringList> after = readCsv(Profile{"box1"}.logPath());
        QCOMPARE(after.size(), 3);
        QCOMPARE(csvAt(after[2], c[QLatin1StringView("echo_excluded")]), QString());
    }
};

TRILLMATE_TEST_MAIN(EngineEventsTest)
#include "test_engine_events.moc"
