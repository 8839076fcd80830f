#include "tform6.h"

#include "bird_records/database.h"
#include "bird_records/live_folder.h"
#include "durations_feed.h"
#include "live_folder_clock.h"
#include "platform/places.h"
#include "platform/session_end.h"
#include "record/session_log.h"
#include "runtime/errors.h"
#include "service/engine_services.h"
#include "service/instance_status.h"
#include "ui_tform6.h"
#include "widgets/durations_view.h"
#include "widgets/error_display.h"
#include "widgets/history_view.h"
#include "widgets/lab_view.h"
#include "widgets/message_box.h"
#include "widgets/tmyconnectdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>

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
    : QWidget(owner), ownEngine_(std::make_unique<TrainingEngine>(profile)), engine_(*ownEngine_),
      ui_(std::make_unique<Ui::TForm6>()), ui(*ui_) {
    attachServices(engine_);
    build();
}

TForm6::TForm6(TrainingEngine& engine, QWidget* owner)
    : QWidget(owner), engine_(engine), ui_(std::make_unique<Ui::TForm6>()), ui(*ui_) {
    build();
}

TForm6::~TForm6() {
    // The engine may outlive the window: nothing of it may call back here.
    disconnect(&engine_, nullptr, this, nullptr);
    engine_.tickThrough({});
}

namespace {

void useWindowFonts() {
    static bool done = false;
    if (std::exchange(done, true))
        return;
    // The window's Tahoma, where it is not installed: Wine's, of Tahoma's metrics, when
    // fonts-wine is there (outside the system's font folders); else the narrowest common
    // sans-serif stands in.
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        return;
    for (const QString& file : tahomaFontFiles())
        QFontDatabase::addApplicationFont(file);
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

} // namespace

void TForm6::build() {
    useWindowFonts();
    ui.setupUi(this);
    setWindowTitle(engine_.profile().caption());
    setFixedSize(643, 524);
    // Captions size themselves to their text, so a fallback font never cuts them.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<TDBText*>(label) && label != ui.status)
            label->adjustSize();

    MyDataSource1 = new MyDataSource(engine_.birds(), this);
    MyDataSource1->setObjectName(QStringLiteral("MyDataSource1"));
    MyConnectDialog1 = new TMyConnectDialog(this);
    MyConnectDialog1->setObjectName(QStringLiteral("MyConnectDialog1"));
    // The bird's texts widen into the free room before the folder chooser, where they need
    // it: labs' identifiers, dates and folders are longer than the Part's widths hold.
    for (TDBText* text : {ui.settings_folder, ui.birdname, ui.hatched}) {
        text->setDataSource(MyDataSource1);
        text->setWidenTo(ui.DriveComboBox1->x() - 8);
    }
    ui.DBNavigator1->setDataSource(MyDataSource1);
    ui.DirectoryListBox1->setFileList(ui.sound_folder);
    ui.DriveComboBox1->setDirList(ui.DirectoryListBox1);
    ui.btnStartEngine->setGlyph(TBitBtn::Glyph::StartLight);
    ui.btnStopEngine->setGlyph(TBitBtn::Glyph::StopSquare);
    if (const QString note = engine_.setSource().limitsNote(); !note.isEmpty()) {
        for (QWidget* w :
             {static_cast<QWidget*>(ui.duration_thresh), static_cast<QWidget*>(ui.duration_mx),
              static_cast<QWidget*>(ui.interval)})
            w->setToolTip(note);
    }
    durations_ = new DurationsFeed(engine_, this);
    liveFolderClock_ = new LiveFolderClock(this);

    pressOnEnter();
    connectControls();
    connectEngine();
    connectDurations();
    openStartFolder();
    connectFolderList();
    if (!engine_.resumedSession())
        engine_.showLimits(ui.duration_thresh->position(), ui.duration_mx->position(),
                           ui.interval->position());
    showStatus();
    showControls();
}

void TForm6::connectControls() {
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
    on(ui.history, &QPushButton::clicked, &TForm6::historyClick);
    on(ui.lab, &QPushButton::clicked, &TForm6::labClick);
    // Timer1's ticks reach the engine through their handler and its guard.
    engine_.tickThrough([this] { timerTick(); });
    connect(ui.DBNavigator1, &TDBNavigator::click, this, [this](TDBNavigator::Button b) {
        guarded([&] { DBNavigator1Click(ui.DBNavigator1, b); });
        engine_.birdStepped();
    });
    connect(ui.sound_folder, &TFileListBox::listed, this, [this] {
        engine_.folderListed(ui.sound_folder->Directory(), ui.sound_folder->listing().items());
    });
}

void TForm6::hearEngine(const EngineEvent& e) {
    using Kind = EngineEvent::Kind;
    switch (e.kind) {
    case Kind::StatusChanged:
        showStatus();
        break;
    case Kind::CounterChanged:
        setCaption(ui.counter, e.text);
        break;
    case Kind::RefreshingSwitched:
        if (!e.on)
            setCaption(ui.counter, QStringLiteral("Off"));
        showControls();
        break;
    case Kind::UpdateRunning:
        showControls();
        break;
    case Kind::UpdateEnded:
        showUpdateEnd(*e.report);
        break;
    case Kind::TimedUpdateFailed:
        showTimerFailure(*e.report, e.retryIn);
        break;
    case Kind::UpdateWorked:
        if (timerFailure_)
            timerFailure_->hide();
        break;
    case Kind::ConnectFailed:
        showException(e.text);
        break;
    default:
        break;
    }
}

void TForm6::connectEngine() {
    connect(&engine_, &TrainingEngine::happened, this, &TForm6::hearEngine);
    connect(&engine_, &TrainingEngine::folderRecovered, this, [this](const QString& folder) {
        if (folder == ui.sound_folder->Directory())
            guarded([&] { ui.sound_folder->Update(); });
    });
    // Nobody may be at the window: a failure goes to the status line.
    const auto showLiveFolder = [this] {
        try {
            DBNavigator1Click(this, TDBNavigator::nbFirst);
            engine_.status().clear(Warning::LiveFolder);
        } catch (...) {
            engine_.status().raise(Warning::LiveFolder, {currentExceptionMessage()});
        }
    };
    connect(&engine_, &TrainingEngine::birdPlaced, this, showLiveFolder);
    connect(liveFolderClock_, &LiveFolderClock::due, this, showLiveFolder);
    connect(&engine_, &TrainingEngine::limitsRestored, this, [this](int lo, int hi, int minutes) {
        ui.duration_thresh->setPosition(lo);
        ui.duration_mx->setPosition(hi);
        ui.interval->setPosition(minutes);
        duration_threshChange(this);
        duration_mxChange(this);
        intervalChange(this);
    });
}

void TForm6::connectDurations() {
    for (TTrackBar* bar : {ui.duration_thresh, ui.duration_mx})
        connect(bar, &QSlider::valueChanged, this, [this] {
            if (durationsView_ && durationsView_->isVisible())
                durationsView_->setLimits(ui.duration_thresh->position(),
                                          ui.duration_mx->position());
        });
    connect(durations_, &DurationsFeed::reading, this, [this] {
        if (durationsView_)
            durationsView_->setProblem(QStringLiteral("reading\u2026"));
    });
    connect(durations_, &DurationsFeed::durationsRead, this,
            [this](const QString& bird, const QList<int>& durations) {
                if (!durationsView_)
                    return;
                durationsView_->setLimits(ui.duration_thresh->position(),
                                          ui.duration_mx->position());
                durationsView_->setBouts(bird, durations);
            });
    connect(durations_, &DurationsFeed::selectionRead, this,
            [this](const QString& bird, int min, int max, const QList<SelectedBout>& bouts) {
                if (durationsView_)
                    durationsView_->setSelected(bird, min, max, bouts);
            });
    connect(durations_, &DurationsFeed::failed, this, [this](const QString& text) {
        if (durationsView_)
            durationsView_->setProblem(text);
    });
}

void TForm6::useListedFolder(FolderOrigin origin) {
    engine_.useFolder(ui.sound_folder->Directory(), ui.sound_folder->listing().items(), origin);
}

void TForm6::openStartFolder() {
    // A resumed session's folder is held already, so that the default folder of another
    // instance is not in the way.
    ui.DirectoryListBox1->setGuard([this](const QString& f) {
        if (engine_.folderRefusal(f))
            return false;
        if (!engine_.holdsResumedFolder())
            engine_.lockFolder(f);
        return true;
    });
    const QString start = engine_.settings().defaultPlaybackFolder;
    if (engine_.startFolder(false) == StartFolder::Await) {
        // A drive mounted late: the folder is waited for, and meanwhile the lists show the
        // home folder, which is not used.
        ui.DirectoryListBox1->setGuard([](const QString&) { return true; });
        ui.DirectoryListBox1->setDirectory(QDir::homePath());
        return;
    }
    bool opened = false;
    try {
        opened = ui.DirectoryListBox1->setDirectory(start);
    } catch (const ELocked&) {
        throw;
    } catch (const EInOutError& e) {
        const QString hint = firstRunHint(engine_.profile().settingsPath());
        if (hint.isEmpty())
            throw;
        throw EInOutError(exceptionDisplayText(e.message()) + hint);
    }
    if (opened)
        useListedFolder(FolderOrigin::StartUp);
    else // under --resume: held, with a warning, until a folder is restored or opened
        engine_.browsedRefused(start, *engine_.folderRefusal(start));
}

void TForm6::connectFolderList() {
    // A refused folder is only browsed, so that a person can pass through it; one that
    // another instance writes is not opened at all.
    ui.DirectoryListBox1->setGuard([this](const QString& f) {
        if (engine_.folderRefusal(f))
            return false;
        engine_.lockFolder(f);
        return true;
    });
    // From here on a folder that is opened was chosen; the start-up one is no one's choice.
    connect(ui.DirectoryListBox1, &TDirectoryListBox::directoryChanged, this, [this] {
        if (!showingTaken_)
            useListedFolder(FolderOrigin::Person);
    });
    connect(ui.DirectoryListBox1, &TDirectoryListBox::browsed, this, [this](const QString& f) {
        if (const auto rule = engine_.folderRefusal(f))
            engine_.browsedRefused(f, *rule);
    });
    // The engine took the lab's folder (a resume's): shown, not chosen again.
    connect(&engine_, &TrainingEngine::folderTaken, this, [this](const QString& f) {
        showingTaken_ = true;
        const auto shown = qScopeGuard([this] { showingTaken_ = false; });
        guarded([&] { ui.DirectoryListBox1->setDirectory(f); });
    });
}

bool TForm6::idle() const {
    return engine_.idle() && durations_->idle();
}

void TForm6::showStatus() {
    const StatusLine& status = engine_.status();
    // Only a failed result is red: a standing warning is no failure of the last update.
    auto line = [](const QString& text, bool red) {
        return QStringLiteral("<div style=\"white-space:pre-wrap%1\">%2</div>")
            .arg(red ? QStringLiteral("; color:#d00000") : QString(), text.toHtmlEscaped());
    };
    QString head;
    if (!status.result().isEmpty())
        head = line(status.result(), status.failed());
    // The weightiest first; what does not fit is summed up in a last line, never cut.
    const QStringList warnings = status.warningsByWeight();
    ui.status->setTextFormat(Qt::RichText);
    for (qsizetype shown = warnings.size(); shown >= 0; --shown) {
        QString html = head;
        for (qsizetype i = 0; i < shown; ++i)
            html += line(warnings[i], false);
        if (shown < warnings.size())
            html += line(QStringLiteral("+%1 more (hover to read)").arg(warnings.size() - shown),
                         false);
        ui.status->setText(html);
        if (ui.status->heightForWidth(ui.status->width()) <= ui.status->height())
            break;
    }
    // Whole, when the lines outgrow the strip; and how the database is reached.
    const QString connection = engine_.connectionText();
    ui.status->setToolTip(status.text() + (connection.isEmpty()
                                               ? QString()
                                               : QStringLiteral("\nDatabase: ") + connection));
}

void TForm6::showControls() {
    // The controls an update reads take no input while it runs.
    const bool running = engine_.updateRunning();
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui.update, ui.DBNavigator1, ui.DirectoryListBox1, ui.DriveComboBox1,
             ui.duration_thresh, ui.duration_mx, ui.interval})
        w->setEnabled(!running);
    ui.btnStartEngine->setEnabled(!engine_.refreshing() && !running);
    ui.btnStopEngine->setEnabled(engine_.refreshing());
}

void TForm6::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    guarded([&] { FormShow(this); });
}

void TForm6::closeEvent(QCloseEvent* event) {
    // Once an update has touched the folder it ends with its renames and its record.
    if (!engine_.tryDrop()) {
        closeWhenDone_ = true;
        event->ignore();
        return;
    }
    // The views close with it, without their own close.
    if (durationsView_ && durationsView_->isVisible())
        rememberPlace(durationsView_, QStringLiteral("durations_view"));
    if (historyView_ && historyView_->isVisible())
        rememberPlace(historyView_, QStringLiteral("history_view"));
    QWidget::closeEvent(event);
    emit closed();
}

void TForm6::FormShow(QObject*) {
    engine_.start(false);
}

void TForm6::Button1Click(QObject*) {
    // The dialog only when the worker holds no open connection.
    if (!engine_.connected()) {
        MyConnectDialog1->setLastConnection(engine_.connectionText());
        MyConnectDialog1->execute(engine_.loginToOffer(),
                                  [this](const ConnectionSettings& login, auto answer) {
                                      engine_.tryLogin(login, std::move(answer));
                                  });
    }
    engine_.readBirdsForPerson();
}

void TForm6::historyClick(QObject*) {
    if (!historyView_) {
        historyView_ = new THistoryView(this);
        historyView_->setWindowFlag(Qt::Window);
        historyView_->setWindowTitle(QStringLiteral("History \u2014 ") + engine_.profile().name);
        placeView(historyView_, QStringLiteral("history_view"));
        connect(historyView_, &QDialog::finished, this,
                [this] { rememberPlace(historyView_, QStringLiteral("history_view")); });
    }
    // Read afresh each time: the logs grow while it is closed.
    historyView_->load(engine_.profile().name, engine_.playbackLogPath(),
                       engine_.sessionLog().path());
    historyView_->show();
    historyView_->raise();
}

void TForm6::labClick(QObject*) {
    if (!labView_) {
        labView_ = new TLabView(this);
        labView_->setWindowFlag(Qt::Window);
        labView_->openHistory = [this](const QString& profile) {
            if (profile == engine_.profile().name) {
                historyClick(this);
                return;
            }
            // Another box of this PC: its own logs, in a History of its own.
            auto* other = new THistoryView(this);
            other->setAttribute(Qt::WA_DeleteOnClose);
            other->setWindowFlag(Qt::Window);
            other->setWindowTitle(QStringLiteral("History \u2014 ") + profile);
            const QString log = Profile{profile}.logPath();
            other->load(profile, log, sessionLogBeside(log));
            other->show();
        };
    }
    labView_->setBoard(engine_.settings().boardDir);
    labView_->show();
    labView_->raise();
}

void TForm6::durationsClick(QObject*) {
    if (!durationsView_) {
        const ProgramSettings& c = engine_.settings();
        durationsView_ = new TDurationsView(this, SpectrogramShape{c.previewWindow, c.previewHop,
                                                                   double(c.previewMaxKhz),
                                                                   double(c.previewFloorDb)});
        if (const auto yoke = engine_.snapshot().yoke)
            durationsView_->setYokedTo(yoke->source);
        placeView(durationsView_, QStringLiteral("durations_view"));
        connect(durationsView_, &TDurationsView::closed, this, [this] {
            durations_->setWanted(false);
            rememberPlace(durationsView_, QStringLiteral("durations_view"));
        });
    }
    durationsView_->setLimits(ui.duration_thresh->position(), ui.duration_mx->position());
    durationsView_->show();
    durationsView_->raise();
    durationsView_->activateWindow();
    durations_->setWanted(true);
}

ViewRoom TForm6::roomForViews() const {
    const auto onScreen = [](const QWidget* w) {
        return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    };
    ViewRoom room;
    if (const QScreen* s = screen())
        room.screen = s->availableGeometry();
    room.window = frameGeometry();
    // What the durations view redraws on, and the track bars' values.
    for (const QWidget* w : std::initializer_list<const QWidget*>{
             ui.DBNavigator1, ui.Button1, ui.duration_thresh, ui.duration_mx, ui.interval,
             ui.bout_dur, ui.max_duration, ui.interval_val})
        room.keepFree << onScreen(w);
    for (const QWidget* w : std::initializer_list<const QWidget*>{
             ui.update, ui.btnStartEngine, ui.btnStopEngine, ui.durations, ui.history, ui.counter})
        room.keepVisible << onScreen(w);
    // The other view, when it is open, stays in sight too.
    for (const QWidget* view : std::initializer_list<const QWidget*>{durationsView_, historyView_})
        if (view && view->isVisible())
            room.keepVisible << view->frameGeometry();
    room.spare = onScreen(ui.FileListBox1);
    return room;
}

void TForm6::placeView(QWidget* view, const QString& key) {
    // The window's frame stands in for the view's, which it has only once shown.
    const QSize decoration = frameGeometry().size() - size();
    const auto remembered = ProgramState().viewPlace(key);
    if (remembered)
        view->resize(remembered->size);
    QList<QRect> screens;
    for (const QScreen* s : QGuiApplication::screens())
        screens << s->availableGeometry();
    if (remembered && remembered->at &&
        onSomeScreen(QRect(*remembered->at, remembered->size + decoration), screens)) {
        view->move(*remembered->at);
    } else {
        // A layout keeps a window from being made smaller than its contents need.
        const QSize least = view->minimumSize().expandedTo(view->minimumSizeHint());
        const QRect frame =
            viewPlace(roomForViews(), view->size() + decoration, least + decoration);
        view->resize(frame.size() - decoration);
        view->move(frame.topLeft());
    }
    placed_[key] = QRect(view->pos(), view->size());
}

void TForm6::rememberPlace(QWidget* view, const QString& key) {
    // A place that the screen's room gave it is found again; one a person gave it is kept.
    const QRect now(view->pos(), view->size());
    if (now != placed_.value(key))
        ProgramState().saveViewPlace(key, now.topLeft(), now.size());
}

void TForm6::DBNavigator1Click(QObject*, int) {
    const QString stored = liveProcessingFolder(ui.hatched->text(), ui.settings_folder->text(),
                                                RegionalSettings::system(), wallClockNow());
    // Listed where this computer finds it; the tooltip keeps the database's form.
    const LocalPath local = engine_.settings().paths.toLocal(stored);
    const QString folder = local.path;
    setCaption(ui.folder_name, folder.isEmpty() ? stored : QDir::toNativeSeparators(folder));
    ui.folder_name->setToolTip(local.mapped       ? stored
                               : folder.isEmpty() ? unmappedReason(stored)
                                                  : QString());
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        ui.FileListBox1->ApplyFilePath(folder);
        ui.FileListBox1->setColor(Qt::white);
        ui.FileListBox1->setToolTip(QString());
    } else {
        // Red keeps the last folder that existed listed: said, for whoever does not know it.
        ui.FileListBox1->setColor(Qt::red);
        ui.FileListBox1->setToolTip(
            QStringLiteral("%1 does not exist; the list still shows %2")
                .arg(folder.isEmpty() ? stored : QDir::toNativeSeparators(folder),
                     QDir::toNativeSeparators(ui.FileListBox1->Directory())));
    }
    ui.FileListBox1->Update();
    liveFolderClock_->shown(ui.hatched->text());
}

void TForm6::whenFolderAccepted(std::function<void()> then) {
    if (const auto problem = engine_.folderProblem())
        throw EInOutError(*problem);
    if (std::exchange(asking_, true))
        return; // a click while the folder's record is read
    engine_.askAboutFolder(
        [self = QPointer<TForm6>(this), then](const std::optional<QString>& question) {
            if (!self)
                return;
            self->asking_ = false;
            guarded([&] {
                if (question) {
                    if (!askYesNo(applicationTitle(QCoreApplication::applicationFilePath()),
                                  *question, QStringLiteral("foreignFilesQuestion"), self))
                        return;
                    self->engine_.confirmFolder();
                }
                then();
            });
        });
}

void TForm6::updateClick(QObject*) {
    whenFolderAccepted([this] { engine_.requestUpdate(Trigger::Button); });
}

void TForm6::showUpdateEnd(const UpdateReport& report) {
    if (report.playbackFolder == ui.sound_folder->Directory())
        ui.sound_folder->showListing(report.listing);
    if (closeWhenDone_) {
        close();
        return;
    }
    if (report.trigger != Trigger::Button)
        return;
    if (report.outcome == UpdateReport::Outcome::Error)
        showException(report.errorText());
    else if (report.outcome == UpdateReport::Outcome::NoMatch)
        showBox(QMessageBox::NoIcon, QStringLiteral("warning:"), noMatchText,
                QStringLiteral("noMatchWarning"), this);
}

void TForm6::showTimerFailure(const UpdateReport& report, int retryIn) {
    const QString time = formatTime(report.finished.time(), RegionalSettings::system());
    if (!timerFailure_)
        timerFailure_ =
            createNotice(this, applicationTitle(QCoreApplication::applicationFilePath()),
                         QStringLiteral("timerFailureNotice"));
    const QString next =
        retryIn > 0 ? QStringLiteral("The timer tries again by itself in %1 s.").arg(retryIn)
                    : QStringLiteral("Refreshing is off: nothing is tried again "
                                     "until Start is pressed.");
    timerFailure_->setText(QStringLiteral("The timed update at %1 failed:\n%2\n\n%3 This notice "
                                          "closes when an update works.")
                               .arg(time, exceptionDisplayText(report.errorText()), next));
    timerFailure_->show();
    timerFailure_->raise(); // above the window, where a window manager would keep it behind
}

void TForm6::duration_threshChange(QObject*) {
    ui.bout_dur->setLabValue(ui.duration_thresh->position());
    engine_.setLimits(ui.duration_thresh->position(), ui.duration_mx->position());
    durations_->limitsChanged();
}

void TForm6::duration_mxChange(QObject*) {
    ui.max_duration->setLabValue(ui.duration_mx->position());
    engine_.setLimits(ui.duration_thresh->position(), ui.duration_mx->position());
    durations_->limitsChanged();
}

void TForm6::intervalChange(QObject*) {
    ui.interval_val->setLabValue(ui.interval->position());
    engine_.setInterval(ui.interval->position());
}

void TForm6::btnStartEngineClick(QObject*) {
    whenFolderAccepted([this] { engine_.startRefreshing(); });
}

void TForm6::btnStopEngineClick(QObject*) {
    engine_.stopRefreshing();
}

void TForm6::timerTick() {
    guarded([&] { Timer1Timer(this); });
}

void TForm6::Timer1Timer(QObject*) {
    engine_.tick();
}

namespace {

// Log-off and shutdown end the program as closing its window does: the windows close (an
// update that has touched the folder finishes first), and the session and the exit are
// recorded, before the system is answered.
void endForSession(TrainingEngine* engine) {
    QApplication::closeAllWindows();
    QElapsedTimer waited;
    waited.start();
    const auto open = [] {
        const QWidgetList all = QApplication::topLevelWidgets();
        return std::any_of(all.begin(), all.end(), [](QWidget* w) { return w->isVisible(); });
    };
    while (open() && waited.elapsed() < sessionEndBudgetMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    if (engine)
        engine->recordEnd();
}

} // namespace

int runProgram(const Profile& profile, bool boxes) {
    // SIGTERM and SIGHUP end the program as closing its window does.
    ExitSignals exitSignals;
    QObject::connect(&exitSignals, &ExitSignals::requested,
                     [] { QApplication::closeAllWindows(); });
    TrainingEngine* running = nullptr;
    exitSignals.alsoOnSessionEnd([&running] { endForSession(running); });
    try {
        TrainingEngine engine(profile);
        attachServices(engine);
        QObject::connect(&exitSignals, &ExitSignals::hurried, &engine, &TrainingEngine::recordEnd);
        running = &engine;
        InstanceStatus statusFile(engine, QStringLiteral("window"));
        TForm6 form(engine);
        Form6 = &form;
        // The program ends with its window, whatever other window may still be open.
        QObject::connect(&form, &TForm6::closed, qApp, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        form.show();
        QApplication::exec();
        Form6 = nullptr;
        running = nullptr;
    } catch (...) {
        Form6 = nullptr;
        running = nullptr;
        const int status = startupExitStatus();
        const QString message = exceptionDisplayText(currentExceptionMessage());
        printError(message);
        if (boxes)
            showCurrentException();
        return status;
    }
    return 0;
}

} // namespace trillmate
