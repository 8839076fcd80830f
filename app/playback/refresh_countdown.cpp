#include "refresh_countdown.h"

namespace trillmate {

std::optional<QString> RefreshCountdown::tick(int intervalMinutes,
                                              const std::function<void()>& update) {
    if (updateRunning_)
        return std::nullopt;
    ++tick_count;
    if (qint64(intervalMinutes) * 60 < tick_count) {
        struct Running {
            bool& flag;
            explicit Running(bool& f) : flag(f) { flag = true; }
            ~Running() { flag = false; }
        } running(updateRunning_);
        update();
        tick_count = 0;
    }
    return QString::number(intervalMinutes - tick_count / 60);
}

} // namespace trillmate
