#pragma once

#include "platform/open_watch.h"

#include <QMap>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

namespace trillmate {

// Counts how often other programs open the files placed in the playback folder, where the
// system can tell: on Linux, for a folder on a local filesystem (inotify's IN_OPEN). A
// player may open a file once and play it many times, so these are opens, not plays.
class PlayWatch : public QObject {
    Q_OBJECT
public:
    explicit PlayWatch(QObject* parent = nullptr);
    ~PlayWatch() override;

    // Watches this folder from now on (empty: none); returns why its opens cannot be
    // observed, or nothing when they are.
    QString watch(const QString& folder);
    bool watching() const { return watch_.watching(); }
    const QString& folder() const { return folder_; }
    // While set, opens are the program's own (an update at work in the folder). What came
    // before the change is read first, so each open is judged by the time it came.
    void setIgnoring(bool on) {
        read();
        ignoring_ = on;
    }
    // The opens counted since the last take, by file name.
    QMap<QString, int> take();
    // `countDue` every hour from now: between updates, a kill loses an hour of counts at most,
    // and a year's log stays small.
    void startHourly();

signals:
    void countDue();

private:
    void read();
    void stop();

    OpenWatch watch_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* hourly_;
    QString folder_;
    bool ignoring_ = false;
    QMap<QString, int> opens_;
};

} // namespace trillmate
