#include "training_engine.h"

#include "bird_records/bout_durations.h"
#include "engine/alerts.h"
#include "engine/database_worker.h"
#include "runtime/errors.h"
#include "runtime/file_listing.h"
#include "runtime/regional_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace trillmate {

namespace {

// What a read of the birds brings back.
struct BirdsRead {
    std::vector<QSqlRecord> rows;
    QList<BirdFolder> folders; // resolved on the worker
    QString error;             // empty: read
    std::optional<bool> indexLed;
    QString hostInUse;
    QString described;
};

// "db1" of "db1,db2:3307", as the connection names an entry: with its port.
QString firstHost(const ConnectionSettings& c) {
    const QString first = tcpHosts(c.host).section(QLatin1Char(','), 0, 0);
    return first.contains(QLatin1Char(':')) ? first : first + QStringLiteral(":%1").arg(c.port);
}

// Reading from a later host of the list: every 5 minutes, before an update, the first one is
// tried again, and used as soon as it answers.
void returnToFirstHost(MyConnection& c, qint64& lastTried) {
    const ConnectionSettings s = c.settings();
    if (!s.socket.isEmpty() || !s.host.contains(QLatin1Char(',')) || !c.connected() ||
        c.hostInUse() == firstHost(s))
        return;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now - lastTried < 300)
        return;
    lastTried = now;
    MyConnection trial;
    ConnectionSettings only = s;
    only.host = s.host.section(QLatin1Char(','), 0, 0);
    trial.setSettings(only);
    try {
        trial.open();
    } catch (...) {
        return; // still away
    }
    c.reopen();
}

struct DurationsRead {
    QString birdId;
    std::optional<QList<int>> durations; // read only when the bird changed
    QList<SelectedBout> selection;
    int min = 0, max = 0;
    QString error;
};

struct LoginAnswer {
    QString error;
    QString hostInUse;
    QString described;
};

} // namespace

TrainingEngine::TrainingEngine(const Profile& profile, QObject* parent)
    : QObject(parent), profile_(profile), locks_(profile.name), log_(profile.logPath()) {
    locks_.lockProfile();
    config_ = loadProgramSettings(settingsFilePath(), profile.settingsPath());
    status_.setOnChange([this] { emit statusChanged(); });
    for (const QString& file : config_.readableByOthers)
        status_.setWarning(
            QStringLiteral("permissions ") + file,
            QStringLiteral("chmod 600 %1: others can read %2")
                .arg(QDir::toNativeSeparators(file), file == config_.connection.sslKey
                                                         ? QStringLiteral("the TLS key")
                                                         : QStringLiteral("its password")));
    for (qsizetype i = 0; i < config_.unknownSettings.size(); ++i)
        status_.setWarning(QStringLiteral("unknown setting %1").arg(i), config_.unknownSettings[i]);
    const Session defaults;
    min_ = defaults.minDuration;
    max_ = defaults.maxDuration;
    interval_ = defaults.interval;
    // Read before anything can save over it.
    if (profile.resume || config_.resume) {
        QString why;
        QStringList adjusted;
        resumed_ = readSession(profile.sessionPath(), &why, &adjusted);
        for (qsizetype i = 0; i < adjusted.size(); ++i)
            status_.setWarning(QStringLiteral("session value %1").arg(i), adjusted[i]);
        if (!resumed_ && QFileInfo::exists(profile.sessionPath()))
            sessionUnreadable_ = why;
        if (resumed_) {
            // Until they are restored, saves keep these from the saved session.
            birdPending_ = !resumed_->birdId.isEmpty();
            folderPending_ = !resumed_->playbackFolder.isEmpty();
            min_ = resumed_->minDuration;
            max_ = resumed_->maxDuration;
            interval_ = resumed_->interval;
        } else {
            status_.setWarning(
                QStringLiteral("session"),
                QStringLiteral("No saved session to resume (%1): started afresh").arg(why));
        }
    }
    // One instance writes a playback folder. A resumed session's folder is taken at once, so
    // that the default folder of another instance is not in the way.
    if (folderPending_ && QFileInfo(resumed_->playbackFolder).isDir()) {
        locks_.lockFolder(resumed_->playbackFolder);
        heldResumedFolder_ = true;
    }

    new Alerts(*this, config_.onFailure, config_.onRecovery);
    login_ = config_.connection;
    worker_ = std::make_unique<DatabaseWorker>(login_, this);
    birds_ = new MyTable(this);
    birds_->setObjectName(QStringLiteral("settings"));
    pause_ = [] { QThread::msleep(200); };
    setFolderMover(nullptr);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("Timer1"));
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &TrainingEngine::tick);

    saveTimer_ = new QTimer(this);
    saveTimer_->setSingleShot(true);
    saveTimer_->setInterval(1000);
    connect(saveTimer_, &QTimer::timeout, this, [this] {
        if (std::exchange(savePending_, false)) {
            saveSession();
            saveTimer_->start();
        }
    });
    resumeTimer_ = new QTimer(this);
    resumeTimer_->setInterval(15000);
    connect(resumeTimer_, &QTimer::timeout, this, [this] {
        readFailed_ = false;
        folderRefused_ = false;
        continueResume();
    });
    liveFolderTimer_ = new QTimer(this);
    liveFolderTimer_->setSingleShot(true);
    connect(liveFolderTimer_, &QTimer::timeout, this, [this] {
        const QDateTime now = wallClockNow();
        if (ageInDays(liveHatched_, now) != liveAge_)
            emit liveFolderDue();
        else
            armLiveFolderTimer(now);
    });
    settleTimer_ = new QTimer(this);
    settleTimer_->setSingleShot(true);
    settleTimer_->setInterval(300);
    connect(settleTimer_, &QTimer::timeout, this, &TrainingEngine::readDurations);
    connect(birds_, &MyTable::changed, this, [this] {
        if (!durationsWanted_)
            return;
        if (!birds_->active() || birds_->isEmpty()) {
            readDurations(); // says why there is nothing
            return;
        }
        emit durationsReading();
        durationsStale_ = true;
        settleTimer_->start(); // read once the navigator rests on a bird
    });
}

TrainingEngine::~TrainingEngine() {
    // Only a person's choices and what was restored: a resume still waiting keeps its file.
    saveSession();
}

void TrainingEngine::setLimits(int minDuration, int maxDuration) {
    if (minDuration == min_ && maxDuration == max_)
        return;
    min_ = minDuration;
    max_ = maxDuration;
    requestSave();
    if (durationsWanted_ && birds_->active() && !birds_->isEmpty())
        settleTimer_->start(); // what the next update selects, once the slider rests
}

void TrainingEngine::setInterval(int minutes) {
    if (minutes == interval_)
        return;
    interval_ = minutes;
    requestSave();
}

void TrainingEngine::setPlaybackList(const QString& folder, const QStringList& items) {
    if (folder == folder_)
        listed_ = items;
}

void TrainingEngine::useFolder(const QString& folder, const QStringList& items, bool chosen,
                               bool labsChoice) {
    folder_ = folder;
    listed_ = items;
    folderConfirmed_ = labsChoice;
    status_.clearWarning(QStringLiteral("refused"));
    checkFolderInUse();
    if (!chosen)
        return;
    folderPending_ = false;
    if (started_)
        recoverFolder(folder);
    requestSave();
}

QList<BirdFolder> TrainingEngine::birdFolders() const {
    return birdFolders_;
}

std::optional<QString> TrainingEngine::refusal(const QString& folder) const {
    return refusedPlaybackFolder(folder, birdFolders());
}

void TrainingEngine::browsedRefused(const QString& folder, const QString& rule) {
    status_.setWarning(
        QStringLiteral("refused"),
        QStringLiteral("playback folder stays %1: %2 is refused (%3)")
            .arg(folder_.isEmpty() ? QStringLiteral("none") : QDir::toNativeSeparators(folder_),
                 QDir::toNativeSeparators(folder), rule));
}

std::optional<QString> TrainingEngine::folderProblem() const {
    return playbackFolderProblem(folder_, birdFolders());
}

void TrainingEngine::checkFolderInUse() {
    // The birds are known only once read: a folder in use may turn out to be one of theirs.
    const std::optional<QString> rule = folder_.isEmpty() ? std::nullopt : refusal(folder_);
    status_.setWarning(QStringLiteral("folder refused"),
                       rule ? QStringLiteral("The playback folder %1 is refused (%2): updates "
                                             "are held until another one is opened")
                                  .arg(QDir::toNativeSeparators(folder_), *rule)
                            : QString());
}

std::optional<QString> TrainingEngine::confirmationQuestion() const {
    if (folder_.isEmpty() || folderConfirmed_)
        return std::nullopt;
    const FolderRecord record = readFolderRecord(folder_);
    if (record.confirmed)
        return std::nullopt;
    const QStringList foreign = foreignFiles(folder_, listed_, record);
    if (foreign.isEmpty())
        return std::nullopt;
    return foreignFilesQuestion(folder_, foreign);
}

void TrainingEngine::confirmFolder() {
    folderConfirmed_ = true;
    FolderRecord record = readFolderRecord(folder_);
    record.confirmed = true;
    writeFolderRecord(folder_, record); // if it cannot be kept, the next run asks again
}

void TrainingEngine::setFolderMover(std::function<void(const QString&)> mover) {
    if (mover) {
        moveFolder_ = std::move(mover);
        return;
    }
    moveFolder_ = [this](const QString& folder) {
        lockFolder(folder);
        if (const auto rule = refusal(folder))
            throw EInOutError(QStringLiteral("The playback folder %1 is refused (%2)")
                                  .arg(QDir::toNativeSeparators(folder), *rule));
        lockFolder(folder);
        FileListing listing;
        listing.applyFilePath(folder);
        useFolder(listing.directory(), listing.items(), true, true);
    };
}

void TrainingEngine::liveFolderShown(const QString& hatchedText) {
    const QDateTime now = wallClockNow();
    try {
        liveHatched_ = strToDateTime(hatchedText, RegionalSettings::system(), now.date());
    } catch (...) {
        liveFolderTimer_->stop(); // no age: nothing to follow
        return;
    }
    liveAge_ = ageInDays(liveHatched_, now);
    armLiveFolderTimer(now);
}

void TrainingEngine::armLiveFolderTimer(const QDateTime& now) {
    constexpr qint64 day = 86'400'000;
    const qint64 lived = liveHatched_.msecsTo(now);
    // The age counts whole days towards zero; it changes when `lived` passes the next one.
    const qint64 untilChange =
        lived >= 0 ? (liveAge_ + 1) * day - lived : liveAge_ * day - lived + 1;
    // Looked at once a minute as well, so that a clock set forward or back is followed.
    liveFolderTimer_->start(int(std::clamp<qint64>(untilChange, 1, 60'000)));
}

void TrainingEngine::awaitFolder(const QString& folder) {
    if (!resumed_ || folderPending_)
        return;
    resumed_->playbackFolder = folder;
    folderPending_ = true;
}

void TrainingEngine::lockFolder(const QString& folder) {
    locks_.lockFolder(folder);
}

void TrainingEngine::birdStepped() {
    birdPending_ = false; // a person chose
    requestSave();
}

QString TrainingEngine::currentBirdId() const {
    return birds_->fieldValue(QStringLiteral("bird_ID")).toString();
}

void TrainingEngine::start() {
    started_ = true;
    recoverFolder(folder_);
    if (resumed_) {
        resuming_ = true;
        emit limitsRestored(min_, max_, interval_);
        continueResume();
    } else {
        readBirds(ReadFor::Start);
    }
}

bool TrainingEngine::connected() const {
    return worker_->connected();
}

void TrainingEngine::readBirdsForPerson() {
    if (!birds_->active())
        readBirds(ReadFor::Person);
}

void TrainingEngine::readBirds(ReadFor why) {
    if (readRunning_)
        return;
    readRunning_ = true;
    const bool checkIndex = !indexChecked_;
    worker_->post<BirdsRead>(
        [checkIndex, paths = config_.paths](MyConnection& c) {
            BirdsRead r;
            try {
                c.ensureOpen();
                if (checkIndex) {
                    try {
                        r.indexLed = hasBirdNameIndex(c);
                    } catch (...) {
                        // read again at the next connection
                    }
                }
                r.rows = readTable(c, QStringLiteral("settings"));
                QList<BirdFolder> folders;
                folders.reserve(qsizetype(r.rows.size()));
                for (const QSqlRecord& row : r.rows)
                    folders.append({row.value(QStringLiteral("bird_ID")).toString(),
                                    row.value(QStringLiteral("output_folder_sound")).toString(),
                                    QString()});
                r.folders = resolvedBirdFolders(std::move(folders), paths);
            } catch (...) {
                r.error = currentExceptionMessage();
            }
            r.hostInUse = c.hostInUse();
            r.described = c.describe();
            return r;
        },
        [this, why](const BirdsRead& r) {
            readRunning_ = false;
            if (r.indexLed) {
                indexChecked_ = true;
                if (!*r.indexLed)
                    status_.setWarning(
                        QStringLiteral("index"),
                        QStringLiteral("No index of bouts is led by bird_name, so updates may be "
                                       "slow: ALTER TABLE bouts ADD INDEX bird_recnum "
                                       "(bird_name, recnum);"));
            }
            // One standing warning until a connection works, whoever asked.
            status_.setWarning(QStringLiteral("database"),
                               r.error.isEmpty() ? QString()
                                                 : QStringLiteral("not connected: ") + r.error);
            if (r.error.isEmpty()) {
                noteHost(r.hostInUse, r.described);
                birds_->open(r.rows);
                birdFolders_ = r.folders;
                checkFolderInUse();
            }
            if (why == ReadFor::Resume) {
                readFailed_ = !r.error.isEmpty();
                continueResume();
            } else if (!r.error.isEmpty()) {
                emit connectFailed(r.error);
            }
        });
}

void TrainingEngine::noteHost(const QString& hostInUse, const QString& described) {
    if (!described.isEmpty() && described != connectionText_) {
        connectionText_ = described;
        emit statusChanged();
    }
    const ConnectionSettings& c = login_;
    const QString first = firstHost(c);
    status_.setWarning(QStringLiteral("host"),
                       hostInUse.isEmpty() || !c.socket.isEmpty() || hostInUse == first
                           ? QString()
                           : QStringLiteral("reading from %1: %2 did not answer")
                                 .arg(hostInUse, c.host.section(QLatin1Char(','), 0, 0)));
}

void TrainingEngine::tryLogin(const ConnectionSettings& typed,
                              std::function<void(const QString&)> answer) {
    // The dialog asks for the account and the server only: how it is reached stays the lab's.
    ConnectionSettings login = typed;
    const ConnectionSettings& lab = config_.connection;
    login.tls = lab.tls;
    login.sslCa = lab.sslCa;
    login.sslCert = lab.sslCert;
    login.sslKey = lab.sslKey;
    login.socket = lab.socket;
    login.readTimeout = lab.readTimeout;
    login.writeTimeout = lab.writeTimeout;
    worker_->post<LoginAnswer>(
        [login](MyConnection& c) {
            // Tried on a connection of its own: a login that fails leaves the one in use.
            LoginAnswer a;
            MyConnection trial;
            trial.setSettings(login);
            try {
                trial.open();
                c.setSettings(login);
                c.reopen();
                a.hostInUse = c.hostInUse();
                a.described = c.describe();
            } catch (...) {
                a.error = currentExceptionMessage();
            }
            return a;
        },
        [this, login, answer = std::move(answer)](const LoginAnswer& a) {
            if (a.error.isEmpty()) {
                login_ = login;
                noteHost(a.hostInUse, a.described);
                loggedIn_ = true;
                ConnectionSettings remembered = login;
                remembered.password.clear();
                const QString error = state_.saveLastLogin(remembered);
                status_.setWarning(
                    QStringLiteral("state"),
                    error.isEmpty() ? QString()
                                    : QStringLiteral("The last login was not remembered (%1): %2")
                                          .arg(QDir::toNativeSeparators(state_.path()), error));
            }
            answer(a.error);
        });
}

ConnectionSettings TrainingEngine::loginToOffer() const {
    if (loggedIn_)
        return login_;
    return state_.lastLogin().value_or(login_);
}

void TrainingEngine::requestUpdate(Trigger trigger) {
    if (updateRunning_)
        return;
    // The values are read now, when the update starts; the controls that set them take no
    // input until it ends.
    UpdateRequest request{
        currentBirdId(),  min_, max_,  folder_,      listed_, trigger, birdFolders(),
        folderConfirmed_, {},   false, config_.paths};
    try {
        locks_.relockFolder(folder_);
    } catch (const Exception&) {
        // Another instance holds the folder made again: the update refuses it, as one that
        // is not the folder chosen.
    }
    request.folderIdentity = locks_.folderIdentity(folder_);
    request.folderViaLink = locks_.folderViaLink();
    updateRunning_ = true;
    gate_ = std::make_shared<UpdateGate>();
    emit updateRunningChanged(true);
    PlaybackUpdater updater(log_, profile_.name);
    worker_->post<std::pair<UpdateReport, QString>>(
        [updater, request, gate = gate_, pause = pause_,
         tried = firstHostTried_](MyConnection& c) mutable {
            returnToFirstHost(c, *tried);
            MyQuery query(&c);
            UpdateReport report = updater.run(query, request, pause, gate.get());
            return std::make_pair(report, c.describe());
        },
        [this](const std::pair<UpdateReport, QString>& done) {
            if (!done.first.dbHost.isEmpty())
                noteHost(done.first.dbHost, done.second);
            updateEnded(done.first);
        });
}

void TrainingEngine::updateEnded(const UpdateReport& report) {
    updateRunning_ = false;
    gate_.reset();
    if (report.dropped) {
        emit updateRunningChanged(false);
        return;
    }
    const bool failed = report.outcome == UpdateReport::Outcome::Error;
    QString result = statusText(report);
    // A timed update that ends after "Stop" schedules nothing: refreshing is off.
    const bool stopped =
        report.trigger == Trigger::Timer && std::exchange(stoppedMeanwhile_, false);
    if (report.trigger == Trigger::Timer && !stopped) {
        emit counterChanged(countdown_.timedUpdateEnded(!failed, interval_));
        if (failed)
            result += QStringLiteral(" (trying again in %1 s)").arg(countdown_.retryIn());
    } else if (!failed && countdown_.retrying()) {
        // Retries run only while refreshing is on: back to the normal countdown.
        countdown_.finishedElsewhere();
        emit counterChanged(QString::number(interval_));
    }
    status_.setResult(result, failed);
    if (!failed)
        status_.clearWarning(QStringLiteral("database")); // it answered
    if (report.playbackFolder == folder_) {
        status_.setWarning(QStringLiteral("recovery"),
                           report.folderHeld ? report.error : QString());
    }
    if (report.playbackFolder == folder_)
        listed_ = report.listing;
    if (!failed || !report.unmapped.isEmpty())
        warnUnmapped(report.unmapped);
    emit updateRunningChanged(false);
    if (failed && report.trigger == Trigger::Timer)
        emit timerFailed(report, stopped ? 0 : countdown_.retryIn());
    if (!failed)
        emit updateWorked();
    emit updateFinished(report);
}

void TrainingEngine::warnUnmapped(const QString& path) {
    status_.setWarning(QStringLiteral("paths"),
                       path.isEmpty() ? QString() : unmappedWarning(path, settingsFilePath()));
}

void TrainingEngine::recoverFolder(const QString& folder) {
    if (folder.isEmpty())
        return;
    PlaybackUpdater updater(log_, profile_.name);
    using Found = std::pair<std::optional<UpdateReport>, QString>;
    worker_->post<Found>(
        [updater, folder](MyConnection&) mutable -> Found {
            try {
                return {updater.recover(folder), QString()};
            } catch (const Exception& e) {
                return {std::nullopt, e.message()}; // a marker that is not ours holds the folder
            }
        },
        [this, folder](const Found& found) {
            status_.setWarning(QStringLiteral("recovery"), found.second);
            if (!found.first)
                return;
            status_.setResult(statusText(*found.first), false);
            emit folderRecovered(folder);
        });
}

void TrainingEngine::startRefreshing() {
    stoppedMeanwhile_ = false;
    timer_->start();
    emit refreshingChanged(true);
    requestSave();
}

void TrainingEngine::stopRefreshing() {
    stoppedMeanwhile_ = updateRunning_;
    timer_->stop();
    countdown_.endRetries();
    emit refreshingChanged(false);
    requestSave();
}

bool TrainingEngine::refreshing() const {
    return timer_->isActive();
}

void TrainingEngine::tick() {
    const RefreshCountdown::Tick t = countdown_.tick(interval_, updateRunning_);
    if (!t.caption.isEmpty())
        emit counterChanged(t.caption);
    if (t.startUpdate)
        requestUpdate(Trigger::Timer); // a timed update opens no box: nobody may be there
}

bool TrainingEngine::tryDrop() {
    if (!updateRunning_ || gate_->drop())
        return true;
    status_.setWarning(QStringLiteral("closing"), QStringLiteral("finishing the update…"));
    return false;
}

void TrainingEngine::setDurationsWanted(bool wanted) {
    durationsWanted_ = wanted;
    if (!wanted) {
        settleTimer_->stop();
        return;
    }
    emit durationsReading();
    durationsStale_ = true;
    readDurations();
}

void TrainingEngine::readDurations() {
    settleTimer_->stop();
    if (!durationsWanted_)
        return;
    if (!birds_->active()) {
        emit durationsFailed(QStringLiteral("Not connected to the database"));
        return;
    }
    if (birds_->isEmpty()) {
        emit durationsFailed(QStringLiteral("The settings table holds no bird"));
        return;
    }
    const QString bird = currentBirdId();
    const int limit = config_.durationBouts;
    const bool withDurations = std::exchange(durationsStale_, false);
    worker_->post<DurationsRead>(
        [bird, limit, withDurations, min = min_, max = max_,
         paths = config_.paths](MyConnection& c) {
            DurationsRead r{bird, {}, {}, min, max, {}};
            try {
                MyQuery query(&c);
                if (withDurations)
                    r.durations = recentBoutDurations(query, bird, limit);
                r.selection = selectBouts(query, bird, min, max);
                applyPathRules(r.selection, paths);
            } catch (...) {
                r.error = currentExceptionMessage();
            }
            return r;
        },
        [this](const DurationsRead& r) {
            if (r.birdId != currentBirdId() || settleTimer_->isActive())
                return; // the navigator or a slider has moved on: its own read follows
            if (!r.error.isEmpty()) {
                durationsStale_ = true;
                emit durationsFailed(
                    QStringLiteral("The durations of %1's bouts could not be read: %2")
                        .arg(r.birdId, r.error));
                return;
            }
            if (r.durations)
                emit durationsRead(r.birdId, *r.durations);
            if (const QString unmapped = firstUnmapped(r.selection); !unmapped.isEmpty())
                warnUnmapped(unmapped);
            emit selectionRead(r.birdId, r.min, r.max, r.selection);
        });
}

qint64 TrainingEngine::workerBusyFor() const {
    return worker_ ? worker_->busyFor() : 0;
}

bool TrainingEngine::idle() const {
    return worker_->pending() == 0 && !settleTimer_->isActive() && !updateRunning_;
}

Session TrainingEngine::currentSession() const {
    Session s;
    const bool pending = resumed_ && (birdPending_ || folderPending_);
    s.birdId = birdPending_ && resumed_ ? resumed_->birdId : currentBirdId();
    s.playbackFolder = folderPending_ && resumed_ ? resumed_->playbackFolder : folder_;
    s.minDuration = min_;
    s.maxDuration = max_;
    s.interval = interval_;
    s.refreshing = pending ? resumed_->refreshing : timer_->isActive();
    return s;
}

void TrainingEngine::requestSave() {
    // At most once a second while a slider moves: the last change is saved when it ends.
    if (saveTimer_->isActive()) {
        savePending_ = true;
        return;
    }
    saveSession();
    saveTimer_->start();
}

void TrainingEngine::saveSession() {
    const QString error = writeSession(profile_.sessionPath(), currentSession());
    status_.setWarning(QStringLiteral("session save"),
                       error.isEmpty()
                           ? QString()
                           : QStringLiteral("The session was not saved (%1): %2")
                                 .arg(QDir::toNativeSeparators(profile_.sessionPath()), error));
}

ResumeFacts TrainingEngine::resumeFacts() const {
    ResumeFacts f;
    f.birdsRead = birds_->active();
    f.readRunning = readRunning_;
    f.readFailed = readFailed_;
    f.birdPending = birdPending_;
    f.birdGone = birdGone_;
    // Found by its identifier, never by a row number.
    f.birdInTable = birdPending_ && birds_->contains(QStringLiteral("bird_ID"), resumed_->birdId);
    f.folderPending = folderPending_;
    f.folderThere = folderPending_ && QFileInfo(resumed_->playbackFolder).isDir();
    f.folderRefused = folderRefused_;
    f.refreshingSaved = resumed_ && resumed_->refreshing;
    f.refreshing = timer_->isActive();
    return f;
}

void TrainingEngine::continueResume() {
    if (!resuming_)
        return;
    for (;;) {
        const ResumeActions a = resumeStep(resumeFacts());
        bool changed = false;
        if (a.placeBird) {
            birdPending_ = false;
            birds_->locate(QStringLiteral("bird_ID"), resumed_->birdId);
            emit birdPlaced();
            changed = true;
        }
        if (a.birdGone) {
            birdPending_ = false;
            birdGone_ = true;
            status_.setWarning(QStringLiteral("bird"),
                               QStringLiteral("The saved bird \"%1\" is no longer in the settings "
                                              "table: on the first bird, refreshing not started")
                                   .arg(resumed_->birdId));
            changed = true;
        }
        if (a.useFolder) {
            try {
                moveFolder_(resumed_->playbackFolder);
                folderPending_ = false;
                status_.clearWarning(QStringLiteral("folder"));
                changed = true;
            } catch (...) {
                folderRefused_ = true;
                status_.setWarning(QStringLiteral("folder"),
                                   currentExceptionMessage() +
                                       QStringLiteral(": refreshing held, tried again every 15 s"));
                continue;
            }
        } else if (folderPending_ && !folderRefused_) {
            status_.setWarning(QStringLiteral("folder"),
                               QStringLiteral("The playback folder %1 is missing: refreshing "
                                              "held, checked again every 15 s")
                                   .arg(QDir::toNativeSeparators(resumed_->playbackFolder)));
        }
        if (changed)
            continue;
        if (a.readBirds)
            readBirds(ReadFor::Resume);
        if (a.retryLater) {
            if (!resumeTimer_->isActive())
                resumeTimer_->start();
            return;
        }
        if (a.state == ResumeState::Restored || a.state == ResumeState::BirdGone) {
            resumeTimer_->stop();
            resuming_ = false;
            // A folder that turned out to be refused holds refreshing; its warning says so.
            if (a.startRefreshing && !folderProblem()) {
                countdown_.tick_count = 0; // a fresh countdown
                startRefreshing();
            }
            saveSession(); // what was awaited is in place: the file says so at once
        }
        return;
    }
}

} // namespace trillmate
