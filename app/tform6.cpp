#include "tform6.h"

#include "bird_records/database.h"
#include "bird_records/live_folder.h"
#include "playback/playback_update.h"
#include "runtime/errors.h"
#include "ui_tform6.h"
#include "widgets/error_display.h"
#include "widgets/message_box.h"
#include "widgets/tmyconnectdialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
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

TForm6::TForm6(QWidget* owner)
    : QWidget(owner), ui_(std::make_unique<Ui::TForm6>()), ui(*ui_),
      pauseBeforeCopy_([] { QThread::msleep(200); }),
      updater_(PlaybackLog(PlaybackLog::defaultPath())) {
    ui.setupUi(this);
    setFixedSize(643, 524);
    // Captions size themselves to their text, so a fallback font never cuts them.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<TDBText*>(label) && label != ui.status)
            label->adjustSize();

    status_.setOnChange([this] {
        ui.status->setText(status_.text());
        QPalette p = ui.status->palette();
        p.setColor(QPalette::WindowText,
                   status_.failed() ? QColor(Qt::red) : palette().color(QPalette::WindowText));
        ui.status->setPalette(p);
    });

    const ProgramSettings config = loadProgramSettings();

    MyConnection1 = new MyConnection(this);
    MyConnection1->setObjectName(QStringLiteral("MyConnection1"));
    MyConnection1->setSettings(config.connection);
    settings = new MyTable(MyConnection1, QStringLiteral("settings"), this);
    settings->setObjectName(QStringLiteral("settings"));
    MyDataSource1 = new MyDataSource(settings, this);
    MyDataSource1->setObjectName(QStringLiteral("MyDataSource1"));
    boutsQuery = new MyQuery(MyConnection1, this);
    boutsQuery->setObjectName(QStringLiteral("boutsQuery"));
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
    connect(Timer1, &QTimer::timeout, this, &TForm6::timerTick);
    connect(ui.DBNavigator1, &TDBNavigator::click, this, [this](TDBNavigator::Button b) {
        guarded([&] { DBNavigator1Click(ui.DBNavigator1, b); });
    });

    ui.DirectoryListBox1->setDirectory(config.defaultPlaybackFolder);
}

TForm6::~TForm6() = default;

void TForm6::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // An update that a kill ended is cleaned up and recorded before anything else runs.
    guarded([&] {
        if (const auto interrupted = updater_.recover(ui.sound_folder->Directory()))
            status_.setResult(statusText(*interrupted), false);
    });
    guarded([&] { FormShow(this); });
}

void TForm6::FormShow(QObject*) {
    MyConnection1->ensureOpen();
    settings->setActive(true);
}

void TForm6::Button1Click(QObject*) {
    MyConnection1->setLoginPrompt(true);
    MyConnection1->connectFor(MyConnection::Asker::Person);
    settings->setActive(true);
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

int runProgram() {
    try {
        TForm6 form;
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
