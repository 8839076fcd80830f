#pragma once

#include "bird_records/database.h"
#include "engine/resume_plan.h"
#include "playback/playback_update.h"
#include "playback/refresh_countdown.h"
#include "runtime/instance_lock.h"
#include "runtime/profile.h"
#include "runtime/program_settings.h"
#include "runtime/session.h"
#include "runtime/status_line.h"

#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace trillmate {

class DatabaseWorker;

// The training of one profile, with or without a window: the connection and its silent
// reconnects, the birds and the current bird, the limits, interval and playback folder, the
// countdown with its retries, the update job, the session with its saves, the resume, the
// status line, the index check and the durations data. Database work and updates run on its
// worker thread; everything here answers on the thread that made it. It speaks through
// signals and plain values.
class TrainingEngine : public QObject {
    Q_OBJECT
public:
    // Locks the profile and reads its settings and, when it resumes, its saved session.
    // Throws EInOutError when another instance runs the profile, EConfigError for settings
    // it cannot use.
    explicit TrainingEngine(const Profile& profile, QObject* parent = nullptr);
    ~TrainingEngine() override;

    const Profile& profile() const { return profile_; }
    const ProgramSettings& settings() const { return config_; }
    StatusLine& status() { return status_; }
    // The `settings` table: the birds, as read.
    MyTable* birds() const { return birds_; }
    QTimer* timer() const { return timer_; }
    // Retries what a resume waits for (the server, the playback folder), every 15 s.
    QTimer* resumeTimer() const { return resumeTimer_; }
    RefreshCountdown& countdown() { return countdown_; }
    const std::optional<Session>& resumedSession() const { return resumed_; }
    // Why a saved session that is there could not be read; empty when none was there.
    const QString& sessionUnreadable() const { return sessionUnreadable_; }

    // What the window shows and sets.
    void setLimits(int minDuration, int maxDuration);
    void setInterval(int minutes);
    int interval() const { return interval_; }
    // The playback folder's list as last shown; only the folder in use counts.
    void setPlaybackList(const QString& folder, const QStringList& items);
    // The folder in use from now on. One that was chosen (by a person, or restored) ends what
    // a resume waits for, and is first cleaned of an update that a kill ended there; the
    // start-up folder is no one's choice. The lab's own choices (the settings' folder, a
    // resumed session's) are taken as confirmed.
    void useFolder(const QString& folder, const QStringList& items, bool chosen, bool labsChoice);
    const QString& folderInUse() const { return folder_; }
    // Why a folder may never be the playback folder (with the birds as read), or nothing.
    std::optional<QString> refusal(const QString& folder) const;
    // A refused folder was opened only to pass through it: the folder in use stays.
    void browsedRefused(const QString& folder, const QString& rule);
    // Why no update can run now, or nothing.
    std::optional<QString> folderProblem() const;
    // The question to ask before a person's first update into a folder that holds files the
    // program did not put there, or nothing when there is none to ask.
    std::optional<QString> confirmationQuestion() const;
    // The person answered yes.
    void confirmFolder();
    QList<BirdFolder> birdFolders() const;
    // Whether the resumed session's folder was taken at once, before any other.
    bool holdsResumedFolder() const { return heldResumedFolder_; }
    // Takes a folder's lock before it is used; throws EInOutError when another instance
    // writes there.
    void lockFolder(const QString& folder);
    // How a resume moves to its saved folder; throws when it cannot. By default (and given
    // nothing) the lock is taken and the folder read.
    void setFolderMover(std::function<void(const QString&)> mover);
    // Under a resume, a start-up folder that is missing is waited for as the saved session's
    // folder is, unless that one is awaited already.
    void awaitFolder(const QString& folder);
    // The bird's live processing folder was shown for this hatching time (as the window shows
    // it): `liveFolderDue` comes when the bird's age in days changes, at the hatching time of
    // day, or after a clock jump changed it.
    void liveFolderShown(const QString& hatchedText);
    // A person stepped to another bird.
    void birdStepped();

    // The first show: connects and reads the birds, or resumes the saved session.
    void start();
    // Whether the worker holds an open connection, as of its last answer.
    bool connected() const;
    // Reads the birds when they are not read yet; a failure is said by `connectFailed`.
    void readBirdsForPerson();
    // Tries a login on the worker; `answer` gets an empty text when it worked (the worker
    // then uses it for every later connect), or the error. Answers on this thread.
    void tryLogin(const ConnectionSettings& login, std::function<void(const QString&)> answer);
    // The connection settings the login dialog starts from.
    ConnectionSettings loginToOffer() const;
    // How the last connection that worked was made: "encrypted (TLSv1.3) to db2:3306".
    const QString& connectionText() const { return connectionText_; }

    // "Update sounds".
    void requestUpdate(Trigger trigger);
    bool updateRunning() const { return updateRunning_; }
    void startRefreshing();
    void stopRefreshing();
    bool refreshing() const;
    // One tick of the refresh timer.
    void tick();

    // Drops the running update unless it has touched the playback folder, so that the
    // program may end now; false while one finishes.
    bool tryDrop();

    // The durations view is open: the current bird's durations are read when the navigator
    // settles on it.
    void setDurationsWanted(bool wanted);

    // How long the worker's running job (a statement, an update) has run, in ms; 0 when idle.
    qint64 workerBusyFor() const;
    // Longer than any sound job runs: a statement waits at most its timeouts, an update
    // copies ten bouts. A worker stuck longer waits on a hung share or server.
    static constexpr qint64 stuckWorkerMs = 5 * 60 * 1000;

    // Nothing in flight: no job on the worker, no answer unhandled, no read waiting to settle.
    bool idle() const;

    void setPauseBeforeCopy(std::function<void()> pause) { pause_ = std::move(pause); }
    void setPlaybackLog(const PlaybackLog& log) { log_ = log; }

    // What the session file gets: the current state, with what a resume still waits for.
    Session currentSession() const;
    QString currentBirdId() const;

signals:
    void updateRunningChanged(bool running);
    // Every update's end, with the playback folder's new list.
    void updateFinished(const trillmate::UpdateReport& report);
    // Once an interrupted update was found and finished or undone: the folder changed.
    void folderRecovered(const QString& folder);
    void counterChanged(const QString& caption);
    void refreshingChanged(bool on);
    // A timed update failed; a retry is due in `retryIn` seconds (0: none, refreshing is off).
    void timerFailed(const trillmate::UpdateReport& report, int retryIn);
    // An update worked: a notice of a failed one may go.
    void updateWorked();
    // The start's or a person's read of the birds failed.
    void connectFailed(const QString& message);
    // A resume made the saved bird current, as a navigator click would.
    void birdPlaced();
    // The live processing folder shown is no longer the bird's: work it out again.
    void liveFolderDue();
    void limitsRestored(int minDuration, int maxDuration, int interval);
    void durationsReading();
    void durationsRead(const QString& birdId, const QList<int>& durations);
    // The bouts that the next update selects with these limits, as it would select them.
    void selectionRead(const QString& birdId, int minDuration, int maxDuration,
                       const QList<trillmate::SelectedBout>& bouts);
    // Why there is nothing to show.
    void durationsFailed(const QString& text);
    void statusChanged();

private:
    enum class ReadFor { Start, Person, Resume };
    void readBirds(ReadFor why);
    // The host list's entry that answered: a standing warning while it is not the first.
    void noteHost(const QString& hostInUse, const QString& described);
    void updateEnded(const UpdateReport& report);
    // Raises the standing warning for a bout's path that no [paths] rule maps; empty clears.
    void warnUnmapped(const QString& path);
    void recoverFolder(const QString& folder);
    void readDurations();
    void checkFolderInUse();

    void requestSave();
    void saveSession();
    void continueResume();
    ResumeFacts resumeFacts() const;

    Profile profile_;
    ProgramSettings config_;
    InstanceLocks locks_;
    ProgramState state_;
    StatusLine status_;
    std::unique_ptr<DatabaseWorker> worker_;
    ConnectionSettings login_; // the last login that worked, or the settings'
    QString connectionText_;
    // When the worker last tried the first host of the list while reading from another.
    std::shared_ptr<qint64> firstHostTried_ = std::make_shared<qint64>(0);
    bool loggedIn_ = false; // a login through the dialog worked
    MyTable* birds_;
    QList<BirdFolder> birdFolders_; // as of the last read of the birds
    bool readRunning_ = false;
    bool started_ = false;
    bool heldResumedFolder_ = false;
    bool indexChecked_ = false;

    int min_ = 0, max_ = 0, interval_ = 0;
    QString folder_;
    QStringList listed_;
    bool folderConfirmed_ = false;
    std::function<void(const QString&)> moveFolder_;

    QTimer* timer_;
    RefreshCountdown countdown_;
    bool updateRunning_ = false;
    bool stoppedMeanwhile_ = false; // "Stop" came while the running update ran
    std::shared_ptr<UpdateGate> gate_;
    std::function<void()> pause_;
    PlaybackLog log_;

    std::optional<Session> resumed_;
    QString sessionUnreadable_;
    bool resuming_ = false;
    bool birdPending_ = false;
    bool folderPending_ = false;
    bool birdGone_ = false;
    bool readFailed_ = false;
    bool folderRefused_ = false;
    QTimer* resumeTimer_;
    QTimer* saveTimer_;
    bool savePending_ = false;

    void armLiveFolderTimer(const QDateTime& now);
    QTimer* liveFolderTimer_;
    QDateTime liveHatched_;
    int liveAge_ = 0;

    bool durationsWanted_ = false;
    bool durationsStale_ = true; // the bird changed since its durations were read
    QTimer* settleTimer_;
};

} // namespace trillmate
