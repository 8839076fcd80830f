/*
 * Each tick either advances the count or, after a failed timed update, runs down a retry wait, and
 * asks for an update once that falls due. The caller reports the update's end through
 * timedUpdateEnded, which picks the mode for the ticks that follow.
 */
#include "refresh_countdown.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace trillmate {

RefreshCountdown::Tick RefreshCountdown::tick(int intervalMinutes, bool updateRunning, bool lit) {
    const qint64 intervalSeconds = qint64(intervalMinutes) * 60;
    bool due = false;
    Tick t;
    if (!lit) {
        dark_ = true;
        endRetries(); // no bird hears a set placed in the dark
        t.caption = QStringLiteral("lights off");
        return t;
    }
    // With interval 1 and count 20, the count is raised to 60 and the increment below makes it 61,
    // so 60 < 61 is due on this tick.
    if (std::exchange(dark_, false)) // lights-on: the count is past the interval
        tick_count = qint32(std::clamp<qint64>(intervalSeconds, tick_count,
                                               std::numeric_limits<qint32>::max() - 1));
    if (retrying()) {
        // Stays at 0 while an update runs, so the retry remains due until a tick can start it.
        retryIn_ = std::max(retryIn_ - 1, 0);
        due = retryIn_ == 0;
        t.caption = QString::number(std::max(retryIn_, 1)) + QLatin1Char('s');
    } else {
        if (tick_count < std::numeric_limits<qint32>::max())
            ++tick_count;
        due = intervalSeconds < tick_count;
        if (!due)
            t.caption = QString::number(intervalMinutes - tick_count / 60);
        else if (updateRunning)
            t.caption = QStringLiteral("0");
    }
    t.startUpdate = due && !updateRunning;
    if (t.startUpdate)
        t.caption.clear(); // the update's end says what comes next
    return t;
}

QString RefreshCountdown::timedUpdateEnded(bool finished, int intervalMinutes) {
    if (finished) {
        tick_count = 0;
        endRetries();
        return QString::number(intervalMinutes);
    }
    retryIn_ = retries_.failed(qint64(intervalMinutes) * 60);
    return QString::number(retryIn_) + QLatin1Char('s');
}

void RefreshCountdown::endRetries() {
    retries_.reset();
    retryIn_ = 0;
}

void RefreshCountdown::finishedElsewhere() {
    // With no retry waiting the count runs on, so the next timed update is not postponed.
    if (!retrying())
        return;
    endRetries();
    tick_count = 0;
}

} // namespace trillmate
