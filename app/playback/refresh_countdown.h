#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace trillmate {

// The refresh timer's count: ticks handled since the last update the timer itself started.
class RefreshCountdown {
public:
    // One tick. Runs `update` when interval × 60 is less than the count, then starts counting
    // again; returns the minutes left as `counter` shows them. While an update started here
    // is still running (a box of it may be open and delivering ticks), a tick is dropped and
    // nullopt comes back. An exception from `update` leaves the count where it was.
    std::optional<QString> tick(int intervalMinutes, const std::function<void()>& update);

    qint32 tick_count = 0;

private:
    bool updateRunning_ = false;
};

} // namespace trillmate
