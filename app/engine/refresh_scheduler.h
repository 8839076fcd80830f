#pragma once

#include "playback/refresh_countdown.h"
#include "playback/update_report.h"
#include "runtime/light_schedule.h"

#include <QObject>
#include <functional>
#include <optional>

class QTimer;

namespace trillmate {

// Refreshing: Timer1, its countdown with the retries after a failed timed update, when the
// next timed update is due, and the room's lights, by which no timed update runs at night.
class RefreshScheduler : public QObject {
    Q_OBJECT
public:
    explicit RefreshScheduler(QObject* parent = nullptr);

    QTimer* timer() const { return timer_; }
    RefreshCountdown& countdown() { return countdown_; }
    const RefreshCountdown& countdown() const { return countdown_; }
    bool on() const;
    // What each of Timer1's ticks calls; a window routes it through its handler.
    void setOnTick(std::function<void()> onTick) { onTick_ = std::move(onTick); }

    void start();
    // "Stop", while an update may run: a timed one that ends after it schedules nothing.
    void stop(bool updateRunning);
    // One tick of the count; true when a timed update falls due.
    bool tick(int interval, bool updateRunning);

    // The light cycle, and the clock it is read by (a test sets its own).
    void setLights(const LightSchedule& lights);
    const LightSchedule& lights() const { return lights_; }
    void setClock(std::function<QDateTime()> now) { clock_ = std::move(now); }
    QDateTime now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }
    bool lit() const { return lights_.lit(now()); }
    // Looks at the lights now: `lightsSwitched` when they went on or off since the last look.
    void checkLights();

    struct Ended {
        bool stoppedMeanwhile = false; // a timed update that "Stop" came during
        QString note;                  // what the result line adds: the retry's wait
        int retryIn = 0;               // 0: none is due
    };
    // An update ended: the count goes on from it.
    Ended updateEnded(Trigger trigger, bool failed, int interval);
    // Seconds to the next timed update, with the count at `tick_count`; by night, to the
    // lights-on.
    qint64 secondsLeft(int interval) const;

signals:
    void counterChanged(const QString& caption);
    void lightsSwitched(bool on);

private:
    QTimer* timer_;
    RefreshCountdown countdown_;
    bool stoppedMeanwhile_ = false; // "Stop" came while the running update ran
    std::function<void()> onTick_;
    LightSchedule lights_;
    std::function<QDateTime()> clock_;
    std::optional<bool> litSeen_; // as the last look found them
    QTimer* lightWatch_;          // looks while refreshing is off, too
};

} // namespace trillmate
