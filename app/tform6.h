#pragma once

#include "playback/playback_update.h"
#include "playback/refresh_countdown.h"
#include "runtime/instance_lock.h"
#include "runtime/profile.h"
#include "runtime/program_settings.h"
#include "runtime/session.h"
#include "runtime/status_line.h"

#include <QWidget>
#include <functional>
#include <memory>

class QMessageBox;
class QTimer;

namespace Ui {
class TForm6;
}

namespace trillmate {

class MyConnection;
class MyDataSource;
class MyQuery;
class MyTable;
class TDurationsView;
class TMyConnectDialog;

// The program's one window. Its constructor throws when the settings cannot be used or the
// default playback folder is missing.
class TForm6 : public QWidget {
    Q_OBJECT
public:
    explicit TForm6(const Profile& profile = Profile(), QWidget* owner = nullptr);
    ~TForm6() override;

    // Event handlers. Each one runs through the error guard when an event calls it.
    void FormShow(QObject* sender);
    void Button1Click(QObject* sender);
    void DBNavigator1Click(QObject* sender, int button);
    void updateClick(QObject* sender);
    void duration_threshChange(QObject* sender);
    void duration_mxChange(QObject* sender);
    void intervalChange(QObject* sender);
    void btnStartEngineClick(QObject* sender);
    void btnStopEngineClick(QObject* sender);
    void Timer1Timer(QObject* sender);
    void durationsClick(QObject* sender);

    // One tick of Timer1 as the timer delivers it: Timer1Timer through the error guard.
    void timerTick();

    RefreshCountdown& refresh() { return refresh_; }
    QTimer* timer() const { return Timer1; }
    // Retries what a resume waits for (the server, the playback folder), every 15 s.
    QTimer* resumeTimer() const { return resumeTimer_; }
    // The wait between deleting the old playback list and copying the new one; the playback
    // software may need it to let go of its files.
    void setPauseBeforeCopy(std::function<void()> pause) { pauseBeforeCopy_ = std::move(pause); }
    void setPlaybackLog(const PlaybackLog& log) { updater_.setLog(log); }

    StatusLine& statusLine() { return status_; }
    // What the session file gets: the window's state, with what a resume still waits for.
    Session currentSession() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // One update through the playback layer; the status line shows its outcome. Throws the
    // failure after it is shown there and logged.
    UpdateReport runUpdate(Trigger trigger);
    // A timed update that failed: said in a notice window that holds nothing up.
    void showTimerFailure(const UpdateReport& report);
    void closeTimerFailure();

    // Finishes or undoes an update that a kill ended in the playback folder in use.
    void recoverPlaybackFolder();
    // The durations view follows the current bird; it queries only while it is open.
    void refreshDurations();
    // Once per run, at the first connection that works: the table's indexes.
    void checkIndexOnce();

    void requestSave();
    void saveSession();
    // Restores the resumed session; what must wait (a server not up, a drive mounted late)
    // is tried again every 15 s.
    void startResume();
    void continueResume();

    std::unique_ptr<Ui::TForm6> ui_;
    Ui::TForm6& ui;
    MyConnection* MyConnection1 = nullptr;
    MyTable* settings = nullptr;
    MyDataSource* MyDataSource1 = nullptr;
    MyQuery* boutsQuery = nullptr;
    QTimer* Timer1 = nullptr;
    TMyConnectDialog* MyConnectDialog1 = nullptr;

    RefreshCountdown refresh_;
    std::function<void()> pauseBeforeCopy_;
    PlaybackUpdater updater_;
    ProgramState state_;
    StatusLine status_;
    QMessageBox* timerFailure_ = nullptr;
    bool shown_ = false;

    Profile profile_;
    InstanceLocks locks_;
    std::optional<Session> resumed_;
    bool birdPending_ = false;
    bool folderPending_ = false;
    bool birdGone_ = false;
    bool restoring_ = false;
    QTimer* saveTimer_ = nullptr;
    bool savePending_ = false;
    QTimer* resumeTimer_ = nullptr;

    TDurationsView* durationsView_ = nullptr;
    MyQuery* durationsQuery = nullptr;
    int durationBouts_ = 2000;
    bool indexChecked_ = false;
};

// The main window while the program runs.
extern TForm6* Form6;

// Creates the window, runs the event loop until it is closed, and shows an error that ends
// start-up. Returns the program's result, 0.
int runProgram(const Profile& profile = Profile());

} // namespace trillmate
