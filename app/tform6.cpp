#include "tform6.h"

#include "bird_records/bout_durations.h"
#include "bird_records/database.h"
#include "bird_records/live_folder.h"
#include "playback/playback_update.h"
#include "runtime/errors.h"
#include "ui_tform6.h"
#include "widgets/durations_view.h"
#include "widgets/error_display.h"
#include "widgets/message_box.h"
#include "widgets/tmyconnectdialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <utility>

namespace trillmate {

TForm6* Form6 = nullptr;

namespace {
// A caption that sizes itself to its text.
void setCaption(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

const QString noMatchText = QStringLiteral("biofeedback training cannot work now because bout "
                                           "table has no data that match criteria for your bird");
} // namespace

TForm6::TForm6(const Profile& profile, QWidget* owner)
    : QWidget(owner), ui_(std::make_unique<Ui::TForm6>()), ui(*ui_),
      pauseBeforeCopy_([] { QThread::msleep(200); }), updater_(PlaybackLog(profile.logPath())),
      profile_(profile), locks_(profile.name) {
    locks_.lockProfile();
    ui.setupUi(this);
    setWindowTitle(profile.caption());
    setFixedSize(643, 524);
    updater_.setProfile(profile.name);
    // Captions size themselves to their text, so a fallback font never cuts them.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<TDBText*>(label) && label != ui.status)
            label->adjustSize();

    status_.setOnChange([this] {
        ui.status->setText(status_.text());
        ui.status->setToolTip(status_.text()); // whole, when the lines outgrow the strip
        QPalette p = ui.status->palette();
        p.setColor(QPalette::WindowText,
                   status_.failed() ? QColor(Qt::red) : palette().color(QPalette::WindowText));
        ui.status->setPalette(p);
    });

    const ProgramSettings config = loadProgramSettings(settingsFilePath(), profile.settingsPath());
    for (const QString& file : config.readableByOthers)
        status_.setWarning(QStringLiteral("permissions ") + file,
                           QStringLiteral("chmod 600 %1: others can read its password")
                               .arg(QDir::toNativeSeparators(file)));
    // Read before anything can save over it.
    if (profile.resume || config.resume) {
        QString why;
        resumed_ = readSession(profile.sessionPath(), &why);
        if (resumed_) {
            // Until they are restored, saves keep these from the saved session.
            birdPending_ = !resumed_->birdId.isEmpty();
            folderPending_ = !resumed_->playbackFolder.isEmpty();
        } else
            status_.setWarning(
                QStringLiteral("session"),
                QStringLiteral("No saved session to resume (%1): started afresh").arg(why));
    }

    MyConnection1 = new MyConnection(this);
    MyConnection1->setObjectName(QStringLiteral("MyConnection1"));
    MyConnection1->setSettings(config.connection);
    settings = new MyTable(MyConnection1, QStringLiteral("settings"), this);
    settings->setObjectName(QStringLiteral("settings"));
    MyDataSource1 = new MyDataSource(settings, this);
    MyDataSource1->setObjectName(QStringLiteral("MyDataSource1"));
    boutsQuery = new MyQuery(MyConnection1, this);
    boutsQuery->setObjectName(QStringLiteral("boutsQuery"));
    durationsQuery = new MyQuery(MyConnection1, this);
    durationsQuery->setObjectName(QStringLiteral("durationsQuery"));
    durationBouts_ = config.durationBouts;
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    MyConnectDialog1 = new TMyConnectDialog(this);
    MyConnectDialog1->setObjectName(QStringLiteral("MyConnectDialog1"));
    MyConnection1->setConnectDialog(MyConnectDialog1);
    MyConnectDialog1->setLastLogin(state_.lastLogin());
    MyConnectDialog1->setOnLogin([this](const ConnectionSettings& login) {
        const QString error = state_.saveLastLogin(login);
        status_.setWarning(QStringLiteral("state"),
                           error.isEmpty()
                               ? QString()
                               : QStringLiteral("The last login was not remembered (%1): %2")
                                     .arg(QDir::toNativeSeparators(state_.path()), error));
    });

    for (TDBText* text : {ui.settings_folder, ui.birdname, ui.hatched})
        text->setDataSource(MyDataSource1);
    ui.DBNavigator1->setDataSource(MyDataSource1);
    ui.DirectoryListBox1->setFileList(ui.sound_folder);
    ui.DriveComboBox1->setDirList(ui.DirectoryListBox1);
    ui.btnStartEngine->setGlyph(TBitBtn::Glyph::StartLight);
    ui.btnStopEngine->setGlyph(TBitBtn::Glyph::StopSquare);

    auto on = [this](auto* sender, auto signal, auto handler) {
        connect(sender, signal, this,
                [this, sender, handler] { guarded([&] { (this->*handler)(sender); }); });
    };
    on(ui.Button1, &QPushButton::clicked, &TForm6::Button1Click);
    on(ui.update, &QPushButton::clicked, &TForm6::updateClick);
    on(ui.btnStartEngine, &QPushButton::clicked, &TForm6::btnStartEngineClick);
    on(ui.btnStopEngine, &QPushButton::clicked, &TForm6::btnStopEngineClick);
    on(ui.duration_thresh, &TTrackBar::changed, &TForm6::duration_threshChange);
    on(ui.duration_mx, &TTrackBar::changed, &TForm6::duration_mxChange);
    on(ui.interval, &TTrackBar::changed, &TForm6::intervalChange);
    on(ui.durations, &QPushButton::clicked, &TForm6::durationsClick);
    connect(MyDataSource1, &MyDataSource::dataChanged, this,
            [this] { guarded([&] { refreshDurations(); }); });
    for (TTrackBar* bar : {ui.duration_thresh, ui.duration_mx})
        connect(bar, &QSlider::valueChanged, this, [this] {
            if (durationsView_ && durationsView_->isVisible())
                durationsView_->setLimits(ui.duration_thresh->position(),
                                          ui.duration_mx->position());
        });
    connect(Timer1, &QTimer::timeout, this, &TForm6::timerTick);
    connect(ui.DBNavigator1, &TDBNavigator::click, this, [this](TDBNavigator::Button b) {
        guarded([&] { DBNavigator1Click(ui.DBNavigator1, b); });
    });

    connect(ui.DBNavigator1, &TDBNavigator::click, this, [this] {
        birdPending_ = false; // a person chose
        requestSave();
    });
    connect(ui.DirectoryListBox1, &TDirectoryListBox::directoryChanged, this, [this] {
        if (!restoring_)
            folderPending_ = false; // a person chose
        if (shown_)
            guarded([&] { recoverPlaybackFolder(); });
        requestSave();
    });
    for (TTrackBar* bar : {ui.duration_thresh, ui.duration_mx, ui.interval})
        connect(bar, &TTrackBar::changed, this, &TForm6::requestSave);
    for (QPushButton* b : {static_cast<QPushButton*>(ui.btnStartEngine),
                           static_cast<QPushButton*>(ui.btnStopEngine)})
        connect(b, &QPushButton::clicked, this, &TForm6::requestSave);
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
    connect(resumeTimer_, &QTimer::timeout, this, [this] { guarded([&] { continueResume(); }); });

    // One instance writes a playback folder. A resumed session's folder is taken at once, so
    // that the default folder of another instance is not in the way.
    const bool resumeFolder = resumed_ && QFileInfo(resumed_->playbackFolder).isDir();
    if (resumeFolder)
        locks_.lockFolder(resumed_->playbackFolder);
    else
        ui.DirectoryListBox1->setGuard([this](const QString& f) { locks_.lockFolder(f); });
    restoring_ = true; // the start-up folder is no one's choice: nothing to save yet
    ui.DirectoryListBox1->setDirectory(config.defaultPlaybackFolder);
    restoring_ = false;
    ui.DirectoryListBox1->setGuard([this](const QString& f) { locks_.lockFolder(f); });
}

TForm6::~TForm6() {
    saveSession();
}

Session TForm6::currentSession() const {
    Session s;
    const bool pending = resumed_ && (birdPending_ || folderPending_);
    s.birdId = birdPending_ && resumed_
                   ? resumed_->birdId
                   : settings->fieldValue(QStringLiteral("bird_ID")).toString();
    s.playbackFolder =
        folderPending_ && resumed_ ? resumed_->playbackFolder : ui.sound_folder->Directory();
    s.minDuration = ui.duration_thresh->position();
    s.maxDuration = ui.duration_mx->position();
    s.interval = ui.interval->position();
    s.refreshing = pending ? resumed_->refreshing : Timer1->isActive();
    return s;
}

void TForm6::requestSave() {
    if (restoring_)
        return;
    // At most once a second while a slider moves: the last change is saved when it ends.
    if (saveTimer_->isActive()) {
        savePending_ = true;
        return;
    }
    saveSession();
    saveTimer_->start();
}

void TForm6::saveSession() {
    const QString error = writeSession(profile_.sessionPath(), currentSession());
    status_.setWarning(QStringLiteral("session save"),
                       error.isEmpty()
                           ? QString()
                           : QStringLiteral("The session was not saved (%1): %2")
                                 .arg(QDir::toNativeSeparators(profile_.sessionPath()), error));
}

void TForm6::startResume() {
    const Session& s = *resumed_;
    restoring_ = true;
    ui.duration_thresh->setPosition(s.minDuration);
    ui.duration_mx->setPosition(s.maxDuration);
    ui.interval->setPosition(s.interval);
    duration_threshChange(this);
    duration_mxChange(this);
    intervalChange(this);
    restoring_ = false;
    continueResume();
}

void TForm6::continueResume() {
    restoring_ = true;
    if (!settings->active()) {
        // At boot the server may not be up yet: no box, and another try every 15 s.
        try {
            FormShow(this);
            status_.clearWarning(QStringLiteral("database"));
        } catch (...) {
            status_.setWarning(QStringLiteral("database"),
                               QStringLiteral("The database cannot be reached yet (%1): trying "
                                              "again every 15 s")
                                   .arg(currentExceptionMessage()));
        }
    }
    if (birdPending_ && settings->active()) {
        birdPending_ = false;
        if (settings->locate(QStringLiteral("bird_ID"), resumed_->birdId)) {
            try {
                DBNavigator1Click(ui.DBNavigator1, TDBNavigator::nbFirst);
            } catch (...) {
                status_.setWarning(QStringLiteral("live folder"), currentExceptionMessage());
            }
        } else {
            birdGone_ = true;
            status_.setWarning(QStringLiteral("bird"),
                               QStringLiteral("The saved bird \"%1\" is no longer in the settings "
                                              "table: on the first bird, refreshing not started")
                                   .arg(resumed_->birdId));
        }
    }
    if (folderPending_) {
        const QString& folder = resumed_->playbackFolder;
        if (QFileInfo(folder).isDir()) {
            try {
                ui.DirectoryListBox1->setDirectory(folder);
                folderPending_ = false;
                status_.clearWarning(QStringLiteral("folder"));
            } catch (...) {
                status_.setWarning(QStringLiteral("folder"),
                                   currentExceptionMessage() +
                                       QStringLiteral(": refreshing held, tried again every 15 s"));
            }
        } else {
            status_.setWarning(QStringLiteral("folder"),
                               QStringLiteral("The playback folder %1 is missing: refreshing "
                                              "held, checked again every 15 s")
                                   .arg(QDir::toNativeSeparators(folder)));
        }
    }
    restoring_ = false;
    if (!settings->active() || birdPending_ || folderPending_) {
        if (!resumeTimer_->isActive())
            resumeTimer_->start();
        return;
    }
    resumeTimer_->stop();
    if (resumed_->refreshing && !birdGone_ && !Timer1->isActive()) {
        refresh_.tick_count = 0; // a fresh countdown
        btnStartEngineClick(this);
    }
    requestSave();
}

void TForm6::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // An update that a kill ended is finished or undone before anything else runs.
    guarded([&] { recoverPlaybackFolder(); });
    if (resumed_)
        guarded([&] { startResume(); });
    else
        guarded([&] { FormShow(this); });
}

void TForm6::recoverPlaybackFolder() {
    if (const auto interrupted = updater_.recover(ui.sound_folder->Directory())) {
        status_.setResult(statusText(*interrupted), false);
        ui.sound_folder->Update();
    }
}

void TForm6::FormShow(QObject*) {
    MyConnection1->ensureOpen();
    checkIndexOnce();
    settings->setActive(true);
}

void TForm6::Button1Click(QObject*) {
    MyConnection1->setLoginPrompt(true);
    MyConnection1->connectFor(MyConnection::Asker::Person);
    checkIndexOnce();
    settings->setActive(true);
}

void TForm6::checkIndexOnce() {
    if (indexChecked_ || !MyConnection1->connected())
        return;
    indexChecked_ = true;
    try {
        if (!hasBirdNameIndex(*MyConnection1))
            status_.setWarning(
                QStringLiteral("index"),
                QStringLiteral("No index of bouts is led by bird_name, so updates may be slow: "
                               "ALTER TABLE bouts ADD INDEX bird_recnum (bird_name, recnum);"));
    } catch (...) {
        indexChecked_ = false; // read again at the next connection
    }
}

void TForm6::durationsClick(QObject*) {
    if (!durationsView_) {
        durationsView_ = new TDurationsView(this);
        durationsView_->move(frameGeometry().topRight() + QPoint(8, 0));
    }
    durationsView_->show();
    durationsView_->raise();
    durationsView_->activateWindow();
    refreshDurations();
}

void TForm6::refreshDurations() {
    if (!durationsView_ || !durationsView_->isVisible())
        return;
    durationsView_->setLimits(ui.duration_thresh->position(), ui.duration_mx->position());
    if (!MyConnection1->connected() || !settings->active()) {
        durationsView_->setProblem(QStringLiteral("Not connected to the database"));
        return;
    }
    if (settings->isEmpty()) {
        durationsView_->setProblem(QStringLiteral("The settings table holds no bird"));
        return;
    }
    const QString bird = ui.birdname->text();
    try {
        durationsView_->setBouts(bird, recentBoutDurations(*durationsQuery, bird, durationBouts_));
    } catch (...) {
        durationsView_->setProblem(
            QStringLiteral("The durations of %1's bouts could not be read: %2")
                .arg(bird, currentExceptionMessage()));
    }
}

void TForm6::DBNavigator1Click(QObject*, int) {
    const QString folder = liveProcessingFolder(ui.hatched->text(), ui.settings_folder->text(),
                                                RegionalSettings::system(), wallClockNow());
    setCaption(ui.folder_name, folder);
    if (QFileInfo(folder).isDir()) {
        ui.FileListBox1->ApplyFilePath(folder);
        ui.FileListBox1->setColor(Qt::white);
    } else {
        ui.FileListBox1->setColor(Qt::red);
    }
    ui.FileListBox1->Update();
}

void TForm6::updateClick(QObject*) {
    if (runUpdate(Trigger::Button).outcome == UpdateReport::Outcome::NoMatch)
        showBox(QMessageBox::NoIcon, QStringLiteral("warning:"), noMatchText,
                QStringLiteral("noMatchWarning"), this);
}

UpdateReport TForm6::runUpdate(Trigger trigger) {
    UpdateReport report;
    try {
        report = updater_.run(*boutsQuery, ui.sound_folder->listing(), ui.birdname->text(),
                              ui.duration_thresh->position(), ui.duration_mx->position(), trigger,
                              pauseBeforeCopy_);
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        status_.setResult(statusText(updater_.lastReport()), true);
        throw;
    }
    status_.setResult(statusText(report), false);
    if (trigger == Trigger::Button && refresh_.retrying()) {
        // Retries run only while refreshing is on: back to the normal countdown.
        refresh_.finishedElsewhere();
        setCaption(ui.counter, QString::number(ui.interval->position()));
    }
    closeTimerFailure();
    return report;
}

void TForm6::showTimerFailure(const UpdateReport& report) {
    const QString time = formatTime(report.finished.time(), RegionalSettings::system());
    status_.setResult(statusText(report) +
                          QStringLiteral(" (tried again in %1 s)").arg(refresh_.retryIn()),
                      true);
    if (!timerFailure_)
        timerFailure_ =
            createNotice(this, applicationTitle(QCoreApplication::applicationFilePath()),
                         QStringLiteral("timerFailureNotice"));
    timerFailure_->setText(
        QStringLiteral("The timed update at %1 failed:\n%2\n\nThe timer tries again by itself in "
                       "%3 s. This notice closes when an update works.")
            .arg(time, exceptionDisplayText(report.error))
            .arg(refresh_.retryIn()));
    timerFailure_->show();
}

void TForm6::closeTimerFailure() {
    if (timerFailure_)
        timerFailure_->hide();
}

void TForm6::duration_threshChange(QObject*) {
    ui.bout_dur->setLabValue(ui.duration_thresh->position());
}

void TForm6::duration_mxChange(QObject*) {
    ui.max_duration->setLabValue(ui.duration_mx->position());
}

void TForm6::intervalChange(QObject*) {
    ui.interval_val->setLabValue(ui.interval->position());
}

void TForm6::btnStartEngineClick(QObject*) {
    Timer1->start();
    ui.btnStartEngine->setEnabled(false);
    ui.btnStopEngine->setEnabled(true);
}

void TForm6::btnStopEngineClick(QObject*) {
    Timer1->stop();
    refresh_.endRetries();
    ui.btnStartEngine->setEnabled(true);
    ui.btnStopEngine->setEnabled(false);
    setCaption(ui.counter, QStringLiteral("Off"));
}

void TForm6::timerTick() {
    guarded([&] { Timer1Timer(this); });
}

void TForm6::Timer1Timer(QObject*) {
    // A person is typing a login: no update may start under the dialog.
    if (MyConnectDialog1->running())
        return;
    std::optional<UpdateReport> failure;
    const auto caption = refresh_.tick(ui.interval->position(), [&] {
        // A timed update opens no box: nobody may be there to close it.
        try {
            runUpdate(Trigger::Timer);
            return true;
        } catch (...) {
            failure = updater_.lastReport();
            return false;
        }
    });
    if (caption)
        setCaption(ui.counter, *caption);
    if (failure)
        showTimerFailure(*failure);
}

int runProgram(const Profile& profile) {
    try {
        TForm6 form(profile);
        Form6 = &form;
        form.show();
        QApplication::exec();
        Form6 = nullptr;
    } catch (...) {
        Form6 = nullptr;
        showCurrentException();
    }
    return 0;
}

} // namespace trillmate
