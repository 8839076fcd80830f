#include "refresh_countdown.h"

#include <algorithm>

namespace trillmate {

std::optional<QString> RefreshCountdown::tick(int intervalMinutes,
                                              const std::function<bool()>& update) {
    if (updateRunning_)
        return std::nullopt;
    const qint64 intervalSeconds = qint64(intervalMinutes) * 60;
    if (retryIn_ > 0) {
        if (--retryIn_ > 0)
            return QString::number(retryIn_) + QLatin1Char('s');
    } else {
        ++tick_count;
        if (intervalSeconds >= tick_count)
            return QString::number(intervalMinutes - tick_count / 60);
    }
    bool finished = false;
    {
        struct Running {
            bool& flag;
            explicit Running(bool& f) : flag(f) { flag = true; }
            ~Running() { flag = false; }
        } running(updateRunning_);
        finished = update();
    }
    if (finished) {
        tick_count = 0;
        retryDelay_ = retryIn_ = 0;
        return QString::number(intervalMinutes);
    }
    retryDelay_ = retryDelay_ == 0
                      ? firstRetrySeconds
                      : int(std::min<qint64>(2 * qint64(retryDelay_), intervalSeconds));
    retryIn_ = std::max(retryDelay_, 1);
    return QString::number(retryIn_) + QLatin1Char('s');
}

void RefreshCountdown::endRetries() {
    retryDelay_ = retryIn_ = 0;
}

void RefreshCountdown::finishedElsewhere() {
    if (retryDelay_ == 0 && retryIn_ == 0)
        return;
    endRetries();
    tick_count = 0;
}

} // namespace trillmate
