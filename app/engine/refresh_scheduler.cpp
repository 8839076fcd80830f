/*
 * Times the updates with two timers. A one-second timer hands each tick to the callback, and
 * tick() moves the countdown on and says when a timed update falls due. A 15-second timer looks at
 * the lights even while refreshing is off. The caller reports each update's end through
 * updateEnded(), which restarts the count or begins a retry wait.
 */
#include "refresh_scheduler.h"

#include <QTimer>
#include <algorithm>

namespace trillmate {

RefreshScheduler::RefreshScheduler(QObject* parent)
    : QObject(parent), timer_(new QTimer(this)), lightWatch_(new QTimer(this)) {
    timer_->setObjectName(QStringLiteral("Timer1"));
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (onTick_)
            onTick_();
    });
    lightWatch_->setInterval(15 * 1000);
    connect(lightWatch_, &QTimer::timeout, this, &RefreshScheduler::checkLights);
}

void RefreshScheduler::setLights(const LightSchedule& lights) {
    lights_ = lights;
    if (lights_.always())
        lightWatch_->stop();
    else if (!lightWatch_->isActive())
        lightWatch_->start();
}

void RefreshScheduler::checkLights() {
    const bool on = lit();
    // The first look only records the state, since there is nothing to compare it with.
    if (litSeen_ && *litSeen_ != on)
        emit lightsSwitched(on);
    litSeen_ = on;
}

bool RefreshScheduler::on() const {
    return timer_->isActive();
}

void RefreshScheduler::start() {
    // Cleared so that a stop followed by a start during one update lets that update schedule the
    // next as usual.
    stoppedMeanwhile_ = false;
    countdown_.lightsUnseen(); // a night that passed while off brings no update at once
    timer_->start();
}

void RefreshScheduler::stop(bool updateRunning) {
    stoppedMeanwhile_ = updateRunning;
    timer_->stop();
    countdown_.endRetries();
}

bool RefreshScheduler::tick(int interval, bool updateRunning) {
    // Must come before the countdown's tick: it fills litSeen_, which is dereferenced there.
    checkLights();
    const RefreshCountdown::Tick t = countdown_.tick(interval, updateRunning, *litSeen_);
    if (!t.caption.isEmpty())
        emit counterChanged(t.caption);
    return t.startUpdate;
}

RefreshScheduler::Ended RefreshScheduler::updateEnded(Trigger trigger, bool failed, int interval) {
    Ended e;
    // A timed update that ends after "Stop" schedules nothing: refreshing is off.
    e.stoppedMeanwhile = trigger == Trigger::Timer && std::exchange(stoppedMeanwhile_, false);
    if (trigger == Trigger::Timer && !e.stoppedMeanwhile) {
        emit counterChanged(countdown_.timedUpdateEnded(!failed, interval));
        if (failed) {
            e.retryIn = countdown_.retryIn();
            e.note = QStringLiteral(" (trying again in %1 s)").arg(e.retryIn);
        }
    } else if (!failed && countdown_.retrying()) {
        // Retries run only while refreshing is on: back to the normal countdown.
        countdown_.finishedElsewhere();
        emit counterChanged(QString::number(interval));
    }
    return e;
}

qint64 RefreshScheduler::secondsLeft(int interval) const {
    if (const QDateTime now = this->now(); !lights_.lit(now))
        return std::max<qint64>(0, now.secsTo(lights_.nextChange(now)));
    // Interval is in minutes, the count in seconds: 5 minutes with tick_count at 120 leaves 300 -
    // 120 = 180; an overrun count gives 0.
    return countdown_.retrying()
               ? countdown_.retryIn()
               : std::max<qint64>(0, qint64(interval) * 60 - countdown_.tick_count);
}

} // namespace trillmate
