#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace trillmate {

// The refresh timer's count: ticks handled since the last update the timer itself started,
// and the retries after a timed update that failed.
class RefreshCountdown {
public:
    // First wait after a failed timed update; each further failure doubles it, up to the
    // refresh interval.
    static constexpr int firstRetrySeconds = 15;

    // One tick. Runs `update` when interval × 60 is less than the count, or when the wait
    // for a retry is over. `update` returns whether it finished: then counting starts again;
    // when it failed, the count stays past the interval and a retry is due after the next
    // wait. Returns what `counter` shows: the minutes left, or while a retry is due, its
    // seconds followed by "s". While an update started here is still running (a box of it may
    // be open and delivering ticks), a tick is dropped and nullopt comes back. An exception
    // from `update` leaves the count where it was.
    std::optional<QString> tick(int intervalMinutes, const std::function<bool()>& update);

    bool retrying() const { return retryIn_ > 0; }
    int retryIn() const { return retryIn_; }

    // "Stop": no retry is due any more.
    void endRetries();
    // An update by hand finished while a retry was due: back to the normal interval.
    void finishedElsewhere();

    qint32 tick_count = 0;

private:
    bool updateRunning_ = false;
    int retryDelay_ = 0; // seconds of the last wait; 0 when the last timed update finished
    int retryIn_ = 0;    // seconds left to the retry
};

} // namespace trillmate
