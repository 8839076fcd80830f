#include "tform6.h"

#include "bird_records/database.h"
#include "bird_records/live_folder.h"
#include "playback/playback_update.h"
#include "runtime/errors.h"
#include "ui_tform6.h"
#include "widgets/error_display.h"
#include "widgets/tmyconnectdialog.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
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
      pauseBeforeCopy_([] { QThread::msleep(200); }), log_(PlaybackLog::defaultPath()) {
    ui.setupUi(this);
    setFixedSize(643, 524);
    // Captions size themselves to their text, so a fallback font never cuts them.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<TDBText*>(label) && label != ui.status)
            label->adjustSize();

    const ProgramSettings config = loadProgramSettings(*openProgramSettings());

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
    guarded([&] { FormShow(this); });
}

void TForm6::FormShow(QObject*) {
    MyConnection1->setConnected(true);
    settings->setActive(true);
}

void TForm6::Button1Click(QObject*) {
    MyConnection1->setLoginPrompt(true);
    MyConnection1->setConnected(true);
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

void TForm6::updateClick(QObject* sender) {
    UpdateReport report;
    report.trigger = sender == this ? QStringLiteral("timer") : QStringLiteral("button");
    report.birdId = ui.birdname->text();
    report.minDuration = ui.duration_thresh->position();
    report.maxDuration = ui.duration_mx->position();
    try {
        const QStringList files =
            selectBoutFiles(*boutsQuery, report.birdId, report.minDuration, report.maxDuration);
        report.selected = int(files.size());
        if (files.isEmpty()) {
            report.outcome = UpdateReport::Outcome::NoMatch;
            record(report);
            QMessageBox box(QMessageBox::NoIcon, QStringLiteral("warning:"), noMatchText,
                            QMessageBox::Ok, this);
            box.setObjectName(QStringLiteral("noMatchWarning"));
            box.exec();
            return;
        }
        const ReplaceResult result =
            replacePlaybackList(ui.sound_folder->listing(), files, pauseBeforeCopy_);
        report.copied = result.copied;
        report.missing = result.missing;
        report.outcome = UpdateReport::Outcome::Replaced;
        record(report);
    } catch (...) {
        report.outcome = UpdateReport::Outcome::Error;
        report.error = currentExceptionMessage();
        record(report);
        throw;
    }
}

void TForm6::record(UpdateReport& report) {
    report.finished = QDateTime::currentDateTime();
    QString text = statusText(report);
    const QString logError = log_.append(report);
    if (!logError.isEmpty())
        text += QStringLiteral("\nPlayback log not written (%1): %2").arg(log_.path(), logError);
    ui.status->setText(text);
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
    ui.btnStartEngine->setEnabled(true);
    ui.btnStopEngine->setEnabled(false);
    setCaption(ui.counter, QStringLiteral("Off"));
}

void TForm6::timerTick() {
    guarded([&] { Timer1Timer(this); });
}

void TForm6::Timer1Timer(QObject*) {
    const auto caption = refresh_.tick(ui.interval->position(), [this] {
        try {
            updateClick(this);
        } catch (...) {
            // Shown here, while the countdown still drops ticks, so boxes never pile up.
            showCurrentException();
            throw EAbort();
        }
    });
    if (caption)
        setCaption(ui.counter, *caption);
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
