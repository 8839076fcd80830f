#pragma once

#include "bird_records/database.h"
#include "engine/bird_roster.h"
#include "engine/database_link.h"
#include "engine/engine_event.h"
#include "engine/playback_folder.h"
#include "engine/refresh_scheduler.h"
#include "engine/resume.h"
#include "engine/session_keeper.h"
#include "engine/set_source.h"
#include "engine/update_runner.h"
#include "engine/yoke.h"
#include "record/play_watch.h"
#include "record/session_log.h"
#include "runtime/instance_lock.h"
#include "runtime/profile.h"
#include "runtime/program_settings.h"
#include "runtime/status_line.h"

#include <QList>
#include <QObject>
#include <functional>
#include <optional>

class QTimer;

namespace trillmate {

// The limits and the interval that the sliders set.
struct TrainingLimits {
    int min = 0, max = 0, interval = 0;

    bool operator==(const TrainingLimits&) const = default;
};

// What observers (the status file, the metrics, the service's status line) tell of the engine
// now, computed in one place.
struct EngineSnapshot {
    bool refreshing = false, retrying = false, updateRunning = false;
    QStringList warnings;
    // When the next timed update falls due; invalid while not refreshing, and for a yoked box,
    // which follows when the other box offers and has no time of its own.
    QDateTime nextDue;
    // A yoked box's source: its name, whether it is followed, the newest set it offered and
    // the one placed last (invalid: none known).
    struct Yoke {
        QString source;
        bool following = false;
        QDateTime offered, followed;
    };
    std::optional<Yoke> yoke;
    // While the lights are off: when they come on. Invalid by day and without a light cycle.
    QDateTime lightsOnAt;
};

// The training of one profile, with or without a window. It owns one small part per concern
// (the connection, the birds, the playback folder, refreshing, the update job, the session's
// saves and the resume) and ties them together; each part answers on the thread that made
// it, and the work on the database and the folder runs on the one worker. It speaks through
// signals and plain values.
class TrainingEngine : public QObject {
    Q_OBJECT
public:
    // Locks the profile and reads its settings and, when it resumes, its saved session.
    // Throws EInOutError when another instance runs the profile, EConfigError for settings
    // it cannot use.
    explicit TrainingEngine(const Profile& profile, QObject* parent = nullptr);
    ~TrainingEngine() override;
    // The session saved and the exit recorded now, when the system is about to end the
    // process (Windows: a console closed, a log-off, a shutdown) and an update may still run.
    void recordEnd();

    const Profile& profile() const { return profile_; }
    const ProgramSettings& settings() const { return config_; }
    StatusLine& status() { return status_; }
    TrainingWorker& worker() { return link_.worker(); }
    // The `settings` table: the birds, as read.
    MyTable* birds() const { return roster_.table(); }
    QString currentBirdId() const { return roster_.currentBirdId(); }
    // The folder lists' side of the playback folder: whether one may be opened (the rule that
    // refuses it), its lock as it is opened, a refused one only browsed, the list as the
    // file list shows it, and why the folder in use cannot take an update.
    std::optional<QString> folderRefusal(const QString& folder) const {
        return folder_.refusal(folder);
    }
    void lockFolder(const QString& folder) { folder_.lock(folder); }
    void browsedRefused(const QString& folder, const QString& rule) {
        folder_.browsedRefused(folder, rule);
    }
    void folderListed(const QString& folder, const QStringList& items) {
        folder_.setListed(folder, items);
    }
    std::optional<QString> folderProblem() const { return folder_.problem(); }
    // Timer1's ticks go through `handler` (the window's guard), or the engine's own tick when
    // it is empty.
    void tickThrough(std::function<void()> handler);
    QTimer* timer() const { return scheduler_.timer(); }
    RefreshCountdown& countdown() { return scheduler_.countdown(); }
    // The clock that the lights are read by; a test sets its own.
    void setClock(std::function<QDateTime()> now) { scheduler_.setClock(std::move(now)); }
    bool lit() const { return scheduler_.lit(); }
    // Retries what a resume waits for (the server, the playback folder), every 15 s.
    QTimer* resumeTimer() const { return resume_.timer(); }
    const std::optional<Session>& resumedSession() const { return resume_.saved(); }
    // Why a saved session that is there could not be read; empty when none was there.
    const QString& sessionUnreadable() const { return resume_.unreadable(); }
    // Whether the resumed session's folder was taken at once, before any other.
    bool holdsResumedFolder() const { return resume_.heldFolder(); }

    // What the window shows and sets.
    void setLimits(int minDuration, int maxDuration);
    void setInterval(int minutes);
    // --set: the limits and interval, shown by the window's sliders, and saved.
    void setLimitsFromOutside(int minDuration, int maxDuration, int minutes);
    // --set bird=: makes that bird current, as a navigator click would; false when the
    // birds' table does not hold it.
    bool placeBird(const QString& birdId);
    // What the controls show at start-up: no one's change, so nothing is saved.
    void showLimits(int minDuration, int maxDuration, int minutes);
    const TrainingLimits& limits() const { return limits_; }
    int interval() const { return limits_.interval; }
    // The folder in use from now on. One that was chosen (by a person, or the lab's) ends
    // what a resume waits for, and is first cleaned of an update that a kill ended there.
    void useFolder(const QString& folder, const QStringList& items, FolderOrigin origin);
    const QString& folderInUse() const { return folder_.path(); }
    // What the settings' folder is at start-up: `headless` lists none.
    StartFolder startFolder(bool headless);
    // The question to ask before a person's first update into a folder that holds files the
    // program did not put there, read on the worker; `answer` gets it, or nothing when there
    // is none to ask.
    void askAboutFolder(std::function<void(const std::optional<QString>&)> answer);
    // The person answered yes: kept in the folder's record, on the worker.
    void confirmFolder();
    // A person stepped to another bird.
    void birdStepped();
    // Raises the standing warning for a bout's path that no [paths] rule maps; empty clears.
    void warnUnmapped(const QString& path);

    // The first show: connects and reads the birds, or resumes the saved session. The
    // session log records the launch.
    void start(bool headless);
    bool connected() const { return link_.connected(); }
    // Reads the birds when they are not read yet; a failure is an event, ConnectFailed.
    void readBirdsForPerson();
    void tryLogin(const ConnectionSettings& login, std::function<void(const QString&)> answer) {
        link_.tryLogin(login, std::move(answer));
    }
    ConnectionSettings loginToOffer() const { return link_.loginToOffer(); }
    const QString& connectionText() const { return link_.connectionText(); }

    // "Update sounds".
    void requestUpdate(Trigger trigger);
    bool updateRunning() const { return runner_.running(); }
    // Switched on or off by a person, or by `by` ("resume").
    void startRefreshing(const QString& by = QStringLiteral("person"));
    void stopRefreshing(const QString& by = QStringLiteral("person"));
    bool refreshing() const { return scheduler_.on(); }
    // One tick of the refresh timer.
    void tick();

    // Reads the settings files again (SIGHUP under the service) and uses them from the next
    // update on; the session stays. Settings that no longer read are a standing warning,
    // and the earlier ones stay. Returns what was said.
    QString reloadSettings();

    // Drops the running update unless it has touched the playback folder, so that the
    // program may end now; false while one finishes.
    bool tryDrop();

    // How long the worker's running job (a statement, an update) has run, in ms; 0 when idle.
    qint64 workerBusyFor() const { return link_.worker().busyFor(); }
    // Longer than any sound job runs: a statement waits at most its timeouts, an update
    // copies ten bouts. A worker stuck longer waits on a hung share or server.
    static constexpr qint64 stuckWorkerMs = 5 * 60 * 1000;

    // Nothing in flight: no job on the worker, no answer unhandled.
    bool idle() const;

    void setPauseBeforeCopy(std::function<void()> pause) { runner_.setPause(std::move(pause)); }
    // The session log goes beside it.
    void setPlaybackLog(const PlaybackLog& log);
    const SessionLog& sessionLog() const { return recorder_.log(); }
    const QString& playbackLogPath() const { return runner_.log().path(); }

    // What the session file gets: the current state, with what a resume still waits for. A
    // window that did not resume a refreshing session and saves it not refreshing has
    // switched it off: "saved", from now on.
    Session currentSession();
    // What the window shows and uses now, without what a resume waits for.
    Session shownSession() const;
    // When a person ("Stop", --stop) switched refreshing off, while it stays off; else invalid.
    QDateTime stoppedByPersonAt() const {
        const SwitchedOff& off = keeper_.switchedOff();
        return !refreshing() && off.by == QLatin1String("person") ? off.at : QDateTime();
    }

    EngineSnapshot snapshot() const;
    // Where the next set comes from: the box's own selection, or the source it follows.
    const SetSource& setSource() const { return *source_; }

    // A yoked profile's follower of the other box's log; null for a profile of its own.
    YokeFollower* yoke() const { return source_->follower(); }

    // Calls `f` with each event of those kinds, while `context` lives.
    template <class F>
    QMetaObject::Connection hear(const QObject* context,
                                 std::initializer_list<EngineEvent::Kind> kinds, F f) const {
        return connect(
            this, &TrainingEngine::happened, context,
            [kinds = QList<EngineEvent::Kind>(kinds), f = std::move(f)](const EngineEvent& e) {
                if (kinds.contains(e.kind))
                    f(e);
            });
    }
    // What a request through the control socket did, for whoever hears the engine.
    void tellControlled(const QString& what) {
        publish({EngineEvent::Kind::Controlled, false, what});
    }

signals:
    // Everything observers hear of the training, in one stream.
    void happened(const trillmate::EngineEvent& event);
    // What the views are told to show, beside the stream:
    // once an interrupted update was found and finished or undone: the folder changed;
    void folderRecovered(const QString& folder);
    // a resume made the saved bird current, as a navigator click would;
    void birdPlaced();
    void limitsRestored(int minDuration, int maxDuration, int interval);
    // the engine took the lab's folder (a resume's): a view shows it, without choosing it.
    void folderTaken(const QString& folder);
    // The start runs (before its first read of the birds): what a running instance hangs on
    // the engine joins now.
    void starting(bool headless);

private:
    enum class ReadFor { Start, Person, Resume };
    void readBirds(ReadFor why);
    // What in the settings may explain a connect error.
    QString settingsHints(const Fault& fault) const;
    void folderChosen(const QString& folder);
    void updateEnded(const UpdateReport& report, const QString& described);
    // What an update takes from the controls, read as it starts; and the update run with it.
    UpdateRequest requestNow(Trigger trigger) const;
    void runUpdate(UpdateRequest request, std::function<void(MyConnection&)> before);
    // A yoked profile's update: the record's set, placed as any update places its set.
    void followRecord(const SourceRecord& record, Trigger trigger);
    void recoverFolder(const QString& folder);
    void continueResume();
    // Takes one step's actions; true when they changed what the next step knows.
    bool takeResumeActions(const ResumeActions& a);
    void endResume(const ResumeActions& a);
    // Counts other programs' opens in the folder in use, where the system tells.
    void watchFolder();
    void recordOpens();
    void publish(EngineEvent event) { emit happened(event); }
    void runningChanged(bool running);
    // The lights now and their rule into the session log.
    void recordLights();

    Profile profile_;
    InstanceLocks locks_;
    ProgramSettings config_;
    StatusLine status_;
    TrainingLimits limits_;
    DatabaseLink link_;
    BirdRoster roster_;
    PlaybackFolder folder_;
    RefreshScheduler scheduler_;
    UpdateRunner runner_;
    Resume resume_;
    SessionKeeper keeper_;
    SessionRecorder recorder_;
    PlayWatch watch_;
    std::unique_ptr<SetSource> source_;
};

} // namespace trillmate
