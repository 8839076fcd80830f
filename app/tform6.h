#pragma once

#include "engine/training_engine.h"
#include "widgets/view_place.h"

#include <QHash>
#include <QWidget>
#include <functional>
#include <memory>

class QMessageBox;
class QTimer;

namespace Ui {
class TForm6;
}

namespace trillmate {

class DurationsFeed;
class LiveFolderClock;
class MyDataSource;
class TDurationsView;
class THistoryView;
class TLabView;
class TMyConnectDialog;

// The program's one window: it renders what the engine says and forwards each handler to
// it. Its constructor throws when the engine cannot start (settings it cannot use, the
// profile running elsewhere) or the default playback folder is missing.
class TForm6 : public QWidget {
    Q_OBJECT
public:
    // A window on an engine of its own.
    explicit TForm6(const Profile& profile = Profile(), QWidget* owner = nullptr);
    // A window on an engine that outlives it.
    explicit TForm6(TrainingEngine& engine, QWidget* owner = nullptr);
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
    void historyClick(QObject* sender);
    // "Lab…": the lab's board, every box of every PC.
    void labClick(QObject* sender);

    // One tick of Timer1 as the timer delivers it: Timer1Timer through the error guard.
    void timerTick();

    TrainingEngine& engine() { return engine_; }
    // Nothing in flight: the engine idle, and no read of the durations waiting to settle.
    bool idle() const;

signals:
    // The window has closed for good: the program ends with it.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void connectControls();
    void connectEngine();
    void connectDurations();
    void openStartFolder();
    void connectFolderList();
    // The folder in use, as its list shows it now.
    void useListedFolder(FolderOrigin origin);
    void showStatus();
    // What the durations view and History go round: the controls they answer to.
    ViewRoom roomForViews() const;
    // Opens `view` where a person last left it, else beside the window; `key` names it in
    // the state file.
    void placeView(QWidget* view, const QString& key);
    // Keeps its size and place, when a person changed them, for the next time.
    void rememberPlace(QWidget* view, const QString& key);
    void showControls();
    // What the engine's stream says, shown.
    void hearEngine(const EngineEvent& e);
    void showUpdateEnd(const UpdateReport& report);
    void showTimerFailure(const UpdateReport& report, int retryIn);
    // Runs `then` once an update may go to the folder in use: throws when none can, and asks
    // first about files there that the program did not put there.
    void whenFolderAccepted(std::function<void()> then);

    std::unique_ptr<TrainingEngine> ownEngine_;
    TrainingEngine& engine_;
    std::unique_ptr<Ui::TForm6> ui_;
    Ui::TForm6& ui;
    MyDataSource* MyDataSource1 = nullptr;
    TMyConnectDialog* MyConnectDialog1 = nullptr;
    QMessageBox* timerFailure_ = nullptr;
    TDurationsView* durationsView_ = nullptr;
    THistoryView* historyView_ = nullptr;
    TLabView* labView_ = nullptr;
    QHash<QString, QRect> placed_; // each view's frame as the program placed it
    DurationsFeed* durations_;
    LiveFolderClock* liveFolderClock_;
    bool showingTaken_ = false; // showing a folder the engine took: not a person's choice
    bool asking_ = false;       // the question about others' files is on its way
    bool shown_ = false;
    bool closeWhenDone_ = false;
};

// The main window while the program runs.
extern TForm6* Form6;

// Creates the engine and the window and runs the event loop until the window is closed. An
// error that ends start-up goes to stderr, and to a box unless `boxes` is false (no one could
// answer it). Returns the exit status: 0, or that of the start-up error.
int runProgram(const Profile& profile = Profile(), bool boxes = true);

} // namespace trillmate
