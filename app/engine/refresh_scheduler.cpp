#include "refresh_scheduler.h"

#include <QTimer>
#include <algorithm>

namespace trillmate {

RefreshScheduler::RefreshScheduler(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setObjectName(QStringLiteral("Timer1"));
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (onTick_)
            onTick_();
    });
}

bool RefreshScheduler::on() const {
    return timer_->isActive();
}

void RefreshScheduler::start() {
    stoppedMeanwhile_ = false;
    timer_->start();
}

void RefreshScheduler::stop(bool updateRunning) {
    stoppedMeanwhile_ = updateRunning;
    timer_->stop();
    countdown_.endRetries();
}

bool RefreshScheduler::tick(int interval, bool updateRunning) {
    const RefreshCountdown::Tick t = countdown_.tick(interval, updateRunning);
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
    return countdown_.retrying()
               ? countdown_.retryIn()
               : std::max<qint64>(0, qint64(interval) * 60 - countdown_.tick_count);
}

} // namespace trillmate
