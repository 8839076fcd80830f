/*
 * Runs one training box: it holds the limits, bird, folder and refresh timer together, starts
 * updates and reports what happens as published events. An update goes from requestUpdate or a
 * source's offer through requestNow and runUpdate to the runner, and comes back in updateEnded.
 * The constructor takes the locks, reads the settings and any session to resume; start() must
 * follow before birds are read or a resume goes on. A resume advances in continueResume, called
 * again whenever a read ends or a retry is due. Changes worth keeping go to the session keeper,
 * which composes the session when it saves.
 */
#include "training_engine.h"

#include "runtime/errors.h"
#include "runtime/regional_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace trillmate {

// The comma expression for config_ locks the profile before its settings are loaded. The keeper
// gets a callback instead of a session, so each save is composed from the values of that moment.
TrainingEngine::TrainingEngine(const Profile& profile, QObject* parent)
    : QObject(parent), profile_(profile), locks_(profile.name),
      config_(
          (locks_.lockProfile(), loadProgramSettings(settingsFilePath(), profile.settingsPath()))),
      link_(config_.connection, status_), roster_(link_, status_, config_.paths),
      folder_(locks_, roster_, status_),
      runner_(link_.worker(), PlaybackLog(profile.logPath()), profile.name),
      keeper_(profile.sessionPath(), status_, [this] { return currentSession(); }),
      recorder_(SessionLog(sessionLogBeside(profile.logPath())), status_) {
    const auto statusChanged = [this] { publish({EngineEvent::Kind::StatusChanged}); };
    connect(&status_, &StatusLine::changed, this, statusChanged);
    connect(&link_, &DatabaseLink::connectionTextChanged, this, statusChanged);
    connect(&status_, &StatusLine::resultChanged, this, [this](const QString& text, bool failed) {
        publish({EngineEvent::Kind::ResultShown, failed, text});
    });
    connect(&status_, &StatusLine::raised, this, [this](Warning w, const QString& text) {
        publish({.kind = EngineEvent::Kind::WarningRaised, .text = text, .warning = w});
    });
    connect(&status_, &StatusLine::cleared, this, [this](Warning w, const QString& text) {
        publish({.kind = EngineEvent::Kind::WarningCleared, .text = text, .warning = w});
    });
    // The index keeps the warnings of several files apart, as it does for the unknown settings
    // below, which reloadSettings clears again by the same numbers.
    for (qsizetype i = 0; i < config_.readableByOthers.size(); ++i) {
        const QString& file = config_.readableByOthers[i];
        status_.raise(Warning::Permissions,
                      {QDir::toNativeSeparators(file), file == config_.connection.sslKey
                                                           ? QStringLiteral("the TLS key")
                                                           : QStringLiteral("its password")},
                      int(i));
    }
    for (qsizetype i = 0; i < config_.unknownSettings.size(); ++i)
        status_.raise(Warning::UnknownSetting, {config_.unknownSettings[i]}, int(i));
    if (!QFileInfo::exists(settingsFilePath()) && !QFileInfo::exists(profile.settingsPath()))
        status_.raise(Warning::NoSettingsFile,
                      {QDir::toNativeSeparators(settingsFilePath()), exampleSettingsFile()});
    // The defaults come from an empty Session, so an unsaved box and a new session file start with
    // the same limits.
    const Session defaults;
    limits_ = {defaults.minDuration, defaults.maxDuration, defaults.interval};
    // A window opened while the profile's service waits for it goes on with the service's
    // session, not with the defaults a person might start at.
    if (profile.resume || config_.resume || waitingService(profile)) {
        resume_.read(profile.sessionPath(), status_);
        if (const std::optional<Session>& saved = resume_.saved())
            limits_ = {saved->minDuration, saved->maxDuration, saved->interval};
    }
    // One instance writes a playback folder. A resumed session's folder is taken at once, so
    // that the default folder of another instance is not in the way.
    if (resume_.folderPending() && QFileInfo(resume_.folder()).isDir()) {
        locks_.lockFolder(resume_.folder());
        resume_.setHeldFolder();
    }
    if (const std::optional<YokeSource> yoked = yokeSourceOf(profile_, config_))
        source_ = yokedSource(new YokeFollower(*yoked, status_, this), config_.paths);
    else
        source_ = ownSelection();
    source_->onOffer = [this](const SourceRecord& r) { followRecord(r, Trigger::Yoked); };
    source_->onChanged = [this] { publish({EngineEvent::Kind::NextSetChanged}); };
    connect(&folder_, &PlaybackFolder::taken, this, &TrainingEngine::folderTaken);

    // An empty handler installs the engine's own tick().
    tickThrough({});
    connect(&scheduler_, &RefreshScheduler::counterChanged, this, [this](const QString& caption) {
        publish(
            {EngineEvent::Kind::CounterChanged, false, source_->caption(caption, scheduler_.on())});
    });
    // Set before lightsSwitched is connected, so this first setting publishes no switch; start()
    // records the rule and its state itself.
    scheduler_.setLights(config_.lights);
    connect(&scheduler_, &RefreshScheduler::lightsSwitched, this, [this](bool on) {
        recorder_.lights(on, scheduler_.lights().text());
        publish({.kind = EngineEvent::Kind::LightsSwitched, .on = on});
    });
    connect(&resume_, &Resume::retryDue, this, &TrainingEngine::continueResume);
    connect(&roster_, &BirdRoster::tableRead, &folder_, &PlaybackFolder::checkInUse);
    // The bird shown once the birds are read is the one the window uses, logged as such even
    // when nothing saves the session.
    connect(
        &roster_, &BirdRoster::tableRead, this,
        [this] {
            // Being queued, this runs after the directly connected slots of tableRead, when the
            // bird they chose is current. A resumed session is left out, since endResume saves it
            // and each save reaches the recorder.
            if (recorder_.launched() && !resume_.saved())
                recorder_.saved(shownSession());
        },
        Qt::QueuedConnection);
    connect(&folder_, &PlaybackFolder::chosen, this, &TrainingEngine::folderChosen);
    connect(&keeper_, &SessionKeeper::saved, &recorder_, &SessionRecorder::saved);
    connect(&watch_, &PlayWatch::countDue, this, &TrainingEngine::recordOpens);
    // Both logs were given their paths above; this call also puts the profile's name into the
    // session log.
    setPlaybackLog(PlaybackLog(profile.logPath()));
}

TrainingEngine::~TrainingEngine() {
    recordEnd();
}

void TrainingEngine::recordEnd() {
    // Only a change that still waits for its second: a window opened and closed untouched
    // leaves the session as it was, and a resume still waiting keeps its file.
    keeper_.flush();
    // Opens counted since the last record are written before the exit, so they still belong to
    // this run.
    recordOpens();
    recorder_.exit();
}

void TrainingEngine::watchFolder() {
    // Before a folder is taken (a resume that waits for one) there is nothing to watch, nor
    // to say: the record comes with the folder.
    if (folder_.path().isEmpty()) {
        watch_.watch(QString());
        return;
    }
    // An empty answer means that the watch works; otherwise it is the reason why not, which is
    // recorded in place of the folder's path.
    const QString why = watch_.watch(folder_.path());
    recorder_.watching(why.isEmpty(),
                       why.isEmpty() ? QDir::toNativeSeparators(folder_.path()) : why);
}

// Runs when a count is due, before another folder is watched, when an update ends and at exit, so
// that opens are booked to the folder and set they belong to.
void TrainingEngine::recordOpens() {
    recorder_.opened(watch_.take());
}

void TrainingEngine::setPlaybackLog(const PlaybackLog& log) {
    runner_.setLog(log);
    SessionLog sessions(sessionLogBeside(log.path()));
    sessions.setProfile(profile_.name);
    recorder_.setLog(sessions);
}

void TrainingEngine::setLimits(int minDuration, int maxDuration) {
    // Equal values ask for no save, so controls that merely repeat what is set leave the session
    // file alone.
    if (minDuration == limits_.min && maxDuration == limits_.max)
        return;
    limits_.min = minDuration;
    limits_.max = maxDuration;
    keeper_.request();
}

void TrainingEngine::setLimitsFromOutside(int minDuration, int maxDuration, int minutes) {
    if (TrainingLimits{minDuration, maxDuration, minutes} == limits_)
        return;
    // Stored before the signal goes out: a control that answers limitsRestored by calling
    // setLimits with the same numbers finds them unchanged and causes no further request.
    limits_ = {minDuration, maxDuration, minutes};
    emit limitsRestored(minDuration, maxDuration, minutes);
    keeper_.request();
}

bool TrainingEngine::placeBird(const QString& birdId) {
    // False before the birds have been read as well as for an unknown identifier; in both cases
    // nothing has been told to the resume and no save is asked for.
    if (!birds()->active() || !birds()->locate(QStringLiteral("bird_ID"), birdId))
        return false;
    // The resume stops waiting for its saved bird, or it would later move the choice back to that
    // one.
    resume_.birdChosen();
    emit birdPlaced();
    keeper_.request();
    return true;
}

// Takes over the values without a signal or a save, unlike the setters around it.
void TrainingEngine::showLimits(int minDuration, int maxDuration, int minutes) {
    limits_ = {minDuration, maxDuration, minutes};
}

void TrainingEngine::setInterval(int minutes) {
    if (minutes == limits_.interval)
        return;
    limits_.interval = minutes;
    keeper_.request();
}

void TrainingEngine::useFolder(const QString& folder, const QStringList& items,
                               FolderOrigin origin) {
    folder_.use(folder, items, origin);
}

void TrainingEngine::folderChosen(const QString& folder) {
    resume_.folderChosen();
    // Before start() neither the watch nor the recovery runs here, because start() does both for
    // the folder in use by then. A folder chosen later needs them at once.
    if (recorder_.launched()) {
        recordOpens(); // of the folder before
        watchFolder();
    }
    if (recorder_.launched())
        recoverFolder(folder);
    keeper_.request();
}

StartFolder TrainingEngine::startFolder(bool headless) {
    const QString start = config_.defaultPlaybackFolder;
    const std::optional<Session>& saved = resume_.saved();
    // Holds the reason for a refusal, or nothing. The error text below dereferences it, so
    // startFolderPlan may answer Refuse only when its last argument was true.
    const std::optional<QString> rule = folder_.refusal(start);
    const StartFolder plan =
        startFolderPlan(headless, saved.has_value(), saved && !saved->playbackFolder.isEmpty(),
                        QFileInfo(start).isDir(), rule.has_value());
    if (plan == StartFolder::Refuse)
        throw EInOutError(QStringLiteral("The playback folder %1 is refused (%2)")
                              .arg(QDir::toNativeSeparators(start), *rule));
    if (plan == StartFolder::Await)
        resume_.await(start);
    return plan;
}

void TrainingEngine::askAboutFolder(std::function<void(const std::optional<QString>&)> answer) {
    const QString folder = folder_.path();
    // The answer is called at once when there is nothing to ask, otherwise after the worker has
    // looked into the folder, and not at all if another folder was chosen meanwhile.
    if (folder.isEmpty() || folder_.confirmed()) {
        answer(std::nullopt);
        return;
    }
    // The folder's record is read where the folder is written: on the worker.
    worker().post<std::optional<QString>>(
        [folder, listed = folder_.listed()](MyConnection&) -> std::optional<QString> {
            // The worker uses its own copies of the path and the listing, so the engine may change
            // folder_ while this job waits or runs.
            const FolderRecord record = readFolderRecord(folder);
            if (record.confirmed)
                return std::nullopt;
            const QStringList foreign = foreignFiles(folder, listed, record);
            if (foreign.isEmpty())
                return std::nullopt;
            return foreignFilesQuestion(folder, foreign);
        },
        [this, folder, answer = std::move(answer)](const std::optional<QString>& question) {
            if (folder == folder_.path()) // else the folder changed meanwhile: asked afresh
                answer(question);
        });
}

void TrainingEngine::confirmFolder() {
    // Set in memory first: this run stops asking whether or not the record can be written.
    folder_.setConfirmed();
    worker().post<bool>(
        [folder = folder_.path()](MyConnection&) {
            // The record is read again and changed in one field, so that whatever else it holds is
            // written back as it was.
            FolderRecord record = readFolderRecord(folder);
            record.confirmed = true;
            // If it cannot be kept, the next run asks again.
            return writeFolderRecord(folder, record).isEmpty();
        },
        [](bool) {});
}

void TrainingEngine::birdStepped() {
    resume_.birdChosen(); // a person chose
    keeper_.request();
}

void TrainingEngine::warnUnmapped(const QString& path) {
    status_.raiseIf(Warning::Unmapped,
                    path.isEmpty() ? QString() : unmappedWarning(path, settingsFilePath()));
}

// The launch is recorded before the birds are read or the resume goes on, because folderChosen and
// the handler of tableRead do their part only once launched() is true.
void TrainingEngine::start(bool headless) {
    // As the box stood: the saved session, whether or not this run takes it up.
    std::optional<Session> standing = resume_.saved();
    if (!standing)
        standing = readSession(profile_.sessionPath());
    if (standing) {
        // Carried over so that later saves keep who stopped and when. If the session stood
        // refreshing with no name and this run does not refresh, the first save marks it "saved";
        // a "person" already there stays.
        keeper_.switchedOff() = {standing->stoppedBy, standing->stoppedAt, standing->refreshing};
    }
    // What this run uses: the session it resumes, or else what the window shows (a window
    // that did not resume trains nothing of the saved session's).
    recorder_.launch(headless ? QStringLiteral("headless") : QStringLiteral("window"),
                     resume_.saved().value_or(shownSession()));
    recordLights();
    watchFolder();
    watch_.startHourly();
    emit starting(headless);
    recoverFolder(folder_.path());
    // The standing session is passed even when this run does not resume it, so that a yoked box
    // reads on from the saved offset instead of from 0.
    source_->start(standing);
    if (resume_.saved()) {
        // Must come before continueResume, which returns at once while the resume is not running.
        resume_.begin();
        // The constructor read these limits before anyone could be connected to the engine, so the
        // controls learn of them now.
        emit limitsRestored(limits_.min, limits_.max, limits_.interval);
        continueResume();
    } else {
        readBirds(ReadFor::Start);
    }
}

void TrainingEngine::readBirdsForPerson() {
    if (!birds()->active())
        readBirds(ReadFor::Person);
}

void TrainingEngine::readBirds(ReadFor why) {
    roster_.read([this, why](const std::optional<Fault>& fault) {
        if (why == ReadFor::Resume) {
            // The outcome is noted before the next step. After a failure resumeStep then gives
            // readBirds false and retryLater true, so the timer decides on the next read; without
            // the note it would be started again at once.
            resume_.readEnded(fault.has_value());
            continueResume();
        } else if (fault) {
            publish(
                {EngineEvent::Kind::ConnectFailed, false, fault->words + settingsHints(*fault)});
        }
    });
}

QString TrainingEngine::settingsHints(const Fault& fault) const {
    // A refused login most likely comes from the login's keys, or a mistyped key of
    // [database] (pasword=).
    if (fault.kind != Fault::Kind::LoginRefused || fault.code == 1044)
        return QString();
    QString hints;
    // Unknown keys of other sections are left out, as they cannot explain a refused login.
    for (const QString& unknown : config_.unknownSettings)
        if (unknown.contains(QLatin1String(" in [database]")))
            hints += QLatin1Char('\n') + unknown;
    QString files = QDir::toNativeSeparators(settingsFilePath());
    if (!profile_.isDefault() && QFileInfo::exists(profile_.settingsPath()))
        files += QStringLiteral(" or ") + QDir::toNativeSeparators(profile_.settingsPath());
    return hints + QStringLiteral("\nThe login is user= and password= under [database] in %1: "
                                  "correct them there, or press connect.")
                       .arg(files);
}

// A request that comes while an update runs is dropped and not queued; an offered set, in
// contrast, is reported back to its source by followRecord.
void TrainingEngine::requestUpdate(Trigger trigger) {
    if (runner_.running())
        return;
    const SetSource::Plan plan = source_->plan(trigger);
    switch (plan.kind) {
    case SetSource::Plan::Kind::Select:
        runUpdate(requestNow(trigger), link_.firstHostReturn());
        break;
    case SetSource::Plan::Kind::Place:
        // Relies on the source giving a record with every Plan of kind Place.
        followRecord(*plan.record, trigger);
        break;
    case SetSource::Plan::Kind::Nothing:
        // A button press that cannot be served shows its reason as a failed result; a plan with no
        // words, such as a yoked box's for the timer, leaves the last result standing.
        if (!plan.said.isEmpty())
            status_.setResult(plan.said, true);
        break;
    }
}

// Serves both ways of updating: a selection uses the request as it is, while for an offered set
// the source's prepare replaces the limits and interval and adds the fixed bouts.
UpdateRequest TrainingEngine::requestNow(Trigger trigger) const {
    // The values are read now, when the update starts; the controls that set them take no
    // input until it ends.
    UpdateRequest request;
    request.birdId = currentBirdId();
    request.minDuration = limits_.min;
    request.maxDuration = limits_.max;
    request.folder = folder_.path();
    request.listed = folder_.listed();
    request.trigger = trigger;
    request.birds = roster_.folders();
    request.confirmed = folder_.confirmed();
    request.paths = config_.paths;
    request.hatched = displayText(birds()->fieldValue(QStringLiteral("hatching_date")),
                                  RegionalSettings::system());
    request.interval = limits_.interval;
    request.echo = {config_.echoGuard, config_.echoThreshold, config_.echoWindowHours};
    return request;
}

void TrainingEngine::runUpdate(UpdateRequest request, std::function<void(MyConnection&)> before) {
    try {
        locks_.relockFolder(folder_.path());
    } catch (const Exception&) {
        // Another instance holds the folder made again: the update refuses it, as one that
        // is not the folder chosen.
    }
    // Read after the relock, so that the worker compares the folder with the one that is locked
    // now.
    request.folderIdentity = locks_.folderIdentity(folder_.path());
    request.folderViaLink = locks_.folderViaLink();
    request.folderLink = locks_.folderLink();
    watch_.setIgnoring(true); // before the worker touches the folder
    runner_.run(request, std::move(before),
                [this](const UpdateReport& report, const QString& described) {
                    updateEnded(report, described);
                });
    runningChanged(true);
}

void TrainingEngine::runningChanged(bool running) {
    // The opens of an update's time are its own; those before it count for the set it ends.
    if (!running) {
        // The watch counts again before the opens are taken, and the record is made before
        // observers hear that the update ended.
        watch_.setIgnoring(false);
        recordOpens();
    }
    publish({EngineEvent::Kind::UpdateRunning, running});
}

void TrainingEngine::followRecord(const SourceRecord& record, Trigger trigger) {
    // Reached while running only by an offer, since requestUpdate has returned by then. The source
    // is told, so the set is offered again and not lost.
    if (runner_.running()) {
        source_->busy();
        return;
    }
    UpdateRequest request = requestNow(trigger);
    source_->prepare(request, record);
    // No selection, so no database: the other box's set is placed while the server is away.
    runUpdate(request, [](MyConnection&) {});
}

void TrainingEngine::updateEnded(const UpdateReport& report, const QString& described) {
    // The source closes its record before anyEnded looks for a newer one; in the other order the
    // follower would still have this set open.
    if (source_->placed(report))
        keeper_.request();
    source_->anyEnded();
    // An update that asked no database, such as a placed offer, names no host.
    if (!report.dbHost.isEmpty())
        link_.noteHost(report.dbHost, described);
    // A dropped update never began: observers see running end, but there is no result, no change
    // to the countdown and no UpdateEnded event.
    if (report.outcome == UpdateReport::Outcome::Dropped) {
        runningChanged(false);
        return;
    }
    const bool failed = report.outcome == UpdateReport::Outcome::Error;
    // Asked before the result is shown, because its note is part of that text and its retry time
    // goes into the event below.
    const RefreshScheduler::Ended ended =
        scheduler_.updateEnded(report.trigger, failed, limits_.interval);
    status_.setResult(statusText(report) + ended.note, failed);
    // A yoked set can be placed while the server is away, so success alone does not prove a
    // connection.
    if (!failed && report.serverAnswered)
        status_.clear(Warning::NotConnected);
    // The folder may have been changed while the update ran; a report on the former one must not
    // touch the warning or the listing of the present one.
    if (report.playbackFolder == folder_.path()) {
        status_.raiseIf(Warning::Recovery, report.failedOn(Fault::Kind::ForeignEntry)
                                               ? report.errorText()
                                               : QString());
        folder_.setListed(report.playbackFolder, report.listing);
    }
    // A failure that names no unmapped path tells nothing about the mapping and leaves the warning
    // as it stands. A success passes its path on even when empty.
    if (!failed || !report.unmapped.isEmpty())
        warnUnmapped(report.unmapped);
    // Observers hear that the update has ended before they hear how, so a handler of the events
    // below may already treat the engine as free.
    runningChanged(false);
    if (failed && report.trigger == Trigger::Timer)
        publish({.kind = EngineEvent::Kind::TimedUpdateFailed,
                 .retryIn = ended.retryIn,
                 .report = report});
    if (!failed)
        publish({EngineEvent::Kind::UpdateWorked});
    publish({.kind = EngineEvent::Kind::UpdateEnded, .report = report});
}

void TrainingEngine::recoverFolder(const QString& folder) {
    runner_.recover(folder,
                    [this, folder](const std::optional<UpdateReport>& found, const QString& error) {
                        // Done before the test for a report, since an error can come without one
                        // and an earlier warning has to be updated in either case.
                        status_.raiseIf(Warning::Recovery, error);
                        if (!found)
                            return;
                        status_.setResult(statusText(*found), false);
                        emit folderRecovered(folder);
                    });
}

void TrainingEngine::startRefreshing(const QString& by) {
    // The scheduler is switched on first, so that observers of the event and currentSession()
    // below already find refreshing on.
    scheduler_.start();
    publish({.kind = EngineEvent::Kind::RefreshingSwitched, .on = true, .by = by});
    source_->switched(true);
    // A yoked box has no countdown whose ticks would bring a caption, so its own is shown here
    // without waiting for the next tick.
    if (!source_->timed())
        publish({EngineEvent::Kind::CounterChanged, false, source_->caption(QString(), true)});
    // Clears the former stop before currentSession() is composed, or the record of switching on
    // would still name who had switched off.
    keeper_.switchedOff().switchedOn();
    recorder_.switched(true, by, currentSession());
    keeper_.request();
}

void TrainingEngine::recordLights() {
    // The rule in force, for the record: each run says it, "always" included.
    scheduler_.checkLights();
    recorder_.lights(scheduler_.lit(), scheduler_.lights().text());
}

void TrainingEngine::stopRefreshing(const QString& by) {
    // Known before refreshing is seen to end: the service's status line says who and when.
    keeper_.switchedOff().byPerson(); // the window's "Stop", or --stop
    scheduler_.stop(runner_.running());
    publish({.kind = EngineEvent::Kind::RefreshingSwitched, .on = false, .by = by});
    source_->switched(false);
    // The name "person" is set by now, so the saved() call inside currentSession() finds it taken
    // and does not put "saved" in its place.
    recorder_.switched(false, by, currentSession());
    keeper_.request();
}

void TrainingEngine::tick() {
    // For a yoked box a tick merely renews the caption; its updates come from the source's offers.
    if (!source_->timed()) {
        if (scheduler_.on())
            publish({EngineEvent::Kind::CounterChanged, false, source_->caption(QString(), true)});
        return;
    }
    // A timed update opens no box: nobody may be there.
    if (scheduler_.tick(limits_.interval, runner_.running()))
        requestUpdate(Trigger::Timer);
}

QString TrainingEngine::reloadSettings() {
    ProgramSettings read;
    try {
        // Loaded into a local value: if a file cannot be read, config_ stays whole and the box
        // goes on with the settings it has.
        read = loadProgramSettings(settingsFilePath(), profile_.settingsPath());
    } catch (...) {
        status_.raise(Warning::SettingsNotReloaded, {currentExceptionMessage()});
        return warningText(Warning::SettingsNotReloaded, {currentExceptionMessage()});
    }
    status_.clear(Warning::SettingsNotReloaded);
    // The old warnings are cleared by the old count before the new ones are raised. With three
    // unknown settings before and one now, numbers 0 to 2 go and 0 comes back; otherwise 1 and 2
    // would remain.
    for (qsizetype i = 0; i < config_.unknownSettings.size(); ++i)
        status_.clear(Warning::UnknownSetting, int(i));
    for (qsizetype i = 0; i < read.unknownSettings.size(); ++i)
        status_.raise(Warning::UnknownSetting, {read.unknownSettings[i]}, int(i));
    // Compared before config_ is overwritten, so that the lights are set and recorded again only
    // when their rule differs.
    const bool lightsChanged = read.lights != config_.lights;
    // Assigned in place, because a yoked source holds a reference to config_.paths and thereby
    // sees the new rules. The link and the roster are told separately below.
    config_ = read;
    if (lightsChanged) {
        scheduler_.setLights(config_.lights);
        recordLights();
    }
    link_.useSettings(config_.connection);
    roster_.setPaths(config_.paths);
    publish({EngineEvent::Kind::SettingsReloaded});
    QStringList files;
    for (const QString& file : {settingsFilePath(), profile_.settingsPath()})
        if (QFileInfo::exists(file) && !files.contains(QDir::toNativeSeparators(file)))
            files << QDir::toNativeSeparators(file);
    return QStringLiteral("the settings were read again from %1; the session stays")
        .arg(files.isEmpty() ? QStringLiteral("none of their files (the defaults)")
                             : files.join(QStringLiteral(" and ")));
}

bool TrainingEngine::tryDrop() {
    if (runner_.tryDrop())
        return true;
    status_.raise(Warning::Closing);
    return false;
}

bool TrainingEngine::idle() const {
    // Both are asked, because the worker also gets jobs that are no updates, such as reading and
    // writing the folder's record.
    return link_.worker().pending() == 0 && !runner_.running();
}

// What is in use now, without the source's position, who stopped refreshing, or anything a resume
// still awaits; currentSession() adds those.
Session TrainingEngine::shownSession() const {
    Session now;
    now.birdId = currentBirdId();
    now.playbackFolder = folder_.path();
    now.minDuration = limits_.min;
    now.maxDuration = limits_.max;
    now.interval = limits_.interval;
    now.refreshing = scheduler_.on();
    return now;
}

void TrainingEngine::tickThrough(std::function<void()> handler) {
    if (handler)
        scheduler_.setOnTick(std::move(handler));
    else
        scheduler_.setOnTick([this] { tick(); });
}

EngineSnapshot TrainingEngine::snapshot() const {
    EngineSnapshot s;
    s.refreshing = refreshing();
    s.retrying = scheduler_.countdown().retrying();
    s.updateRunning = updateRunning();
    s.warnings = status_.warnings();
    const QDateTime now = scheduler_.now();
    // A yoked box has no due time, since its sets come when the other box offers them.
    if (s.refreshing && source_->timed())
        s.nextDue = now.addSecs(scheduler_.secondsLeft(limits_.interval));
    // Given only while the lights are off, when the next change of the rule is the one that
    // switches them on.
    if (source_->timed() && !scheduler_.lights().lit(now))
        s.lightsOnAt = scheduler_.lights().nextChange(now);
    // Null for a box with its own selection, whose snapshot then has no yoke part.
    if (const YokeFollower* yoke = source_->follower()) {
        EngineSnapshot::Yoke y{yoke->source().name, yoke->following(), {}, yoke->followed()};
        if (yoke->newest())
            y.offered = yoke->newest()->time;
        s.yoke = y;
    }
    return s;
}

Session TrainingEngine::currentSession() {
    Session now = shownSession();
    // Composing can change state, which is why this method is not const: the first session
    // composed without refreshing, after one that stood refreshing, notes "saved" and the time,
    // and the next two lines copy them.
    keeper_.switchedOff().saved(now.refreshing);
    now.stoppedBy = keeper_.switchedOff().by;
    now.stoppedAt = keeper_.switchedOff().at;
    source_->keep(now);
    // What the resume still awaits is handed over too, since the bird and folder shown now may not
    // yet be those of the saved session.
    return composeSession(now, resume_.saved(), resume_.birdPending(), resume_.folderPending(),
                          resume_.folder());
}

void TrainingEngine::continueResume() {
    if (!resume_.running())
        return;
    for (;;) {
        // The saved bird is found by its identifier, never by a row number.
        const bool birdInTable =
            resume_.birdPending() &&
            birds()->contains(QStringLiteral("bird_ID"), resume_.saved()->birdId);
        // Each pass gathers the facts afresh. With the birds read and both things pending, the
        // first pass places the bird and takes the folder if it is there; the next finds neither
        // pending, answers Restored and leads to endResume.
        const ResumeActions a = resumeStep(resume_.facts(
            birds()->active(), roster_.reading(), birdInTable,
            resume_.folderPending() && QFileInfo(resume_.folder()).isDir(), scheduler_.on()));
        if (takeResumeActions(a))
            continue;
        if (a.readBirds)
            readBirds(ReadFor::Resume);
        if (a.retryLater) {
            // A running timer is left alone: restarting it on a call 10 s into its 15 s would put
            // the retry off to 25 s.
            if (!resume_.timer()->isActive())
                resume_.timer()->start();
            return;
        }
        if (a.state == ResumeState::Restored || a.state == ResumeState::BirdGone)
            endResume(a);
        return;
    }
}

bool TrainingEngine::takeResumeActions(const ResumeActions& a) {
    bool changed = false;
    if (a.placeBird) {
        // The wait for the bird ends before the current row moves, so that a handler of that move
        // already finds the choice settled. It also keeps the next pass from placing the bird
        // again.
        resume_.birdChosen();
        birds()->locate(QStringLiteral("bird_ID"), resume_.saved()->birdId);
        emit birdPlaced();
        changed = true;
    }
    if (a.birdGone) {
        // Noted in the resume, so the next pass no longer waits for the bird and, once the folder
        // is settled, ends in BirdGone without refreshing.
        resume_.birdGone();
        status_.raise(Warning::BirdGone, {resume_.saved()->birdId});
        changed = true;
    }
    if (a.useFolder) {
        status_.clear(Warning::FolderMissing);
        try {
            folder_.take(resume_.folder());
            status_.clear(Warning::FolderUnusable);
        } catch (...) {
            resume_.folderFailed();
            status_.raise(Warning::FolderUnusable, {currentExceptionMessage()});
        }
        // True for a failure as well, as both outcomes change the facts. A refused folder gives
        // useFolder false and retryLater true in the next pass, so the loop ends at the timer
        // instead of trying without pause.
        return true;
    }
    // Still pending, not refused and not taken above means that the folder does not exist now. A
    // refused one keeps its FolderUnusable warning.
    if (resume_.folderPending() && !resume_.folderRefused()) {
        status_.clear(Warning::FolderUnusable);
        status_.raise(Warning::FolderMissing, {QDir::toNativeSeparators(resume_.folder())});
    }
    return changed;
}

void TrainingEngine::endResume(const ResumeActions& a) {
    // Finished before refreshing starts and the session is saved, so neither runs with the resume
    // still open.
    resume_.finish();
    // A folder that turned out to be refused holds refreshing; its warning says so.
    if (a.startRefreshing && !folder_.problem()) {
        countdown().tick_count = 0; // a fresh countdown
        startRefreshing(QStringLiteral("resume"));
    }
    // Any request made by startRefreshing may wait up to a second; this save does not, and it is
    // also made when refreshing was not started.
    keeper_.saveNow(); // what was awaited is in place: the file says so at once
}

} // namespace trillmate
