#pragma once

#include "playback/refresh_countdown.h"
#include "playback/update_report.h"

#include <QWidget>
#include <functional>
#include <memory>

class QTimer;

namespace Ui {
class TForm6;
}

namespace trillmate {

class MyConnection;
class MyDataSource;
class MyQuery;
class MyTable;
class TMyConnectDialog;

// The program's one window. Its constructor throws when the settings cannot be used or the
// default playback folder is missing.
class TForm6 : public QWidget {
    Q_OBJECT
public:
    explicit TForm6(QWidget* owner = nullptr);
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

    // One tick of Timer1 as the timer delivers it: Timer1Timer through the error guard.
    void timerTick();

    RefreshCountdown& refresh() { return refresh_; }
    QTimer* timer() const { return Timer1; }
    // The wait between deleting the old playback list and copying the new one; the playback
    // software may need it to let go of its files.
    void setPauseBeforeCopy(std::function<void()> pause) { pauseBeforeCopy_ = std::move(pause); }
    void setPlaybackLog(const PlaybackLog& log) { log_ = log; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void record(UpdateReport& report);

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
    PlaybackLog log_;
    bool shown_ = false;
};

// The main window while the program runs.
extern TForm6* Form6;

// Creates the window, runs the event loop until it is closed, and shows an error that ends
// start-up. Returns the program's result, 0.
int runProgram();

} // namespace trillmate
