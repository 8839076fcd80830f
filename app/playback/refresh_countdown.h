#pragma once

#include "playback/backoff.h"

#include <QString>
#include <QtGlobal>

namespace trillmate {

// The refresh timer's count: ticks handled since the last update the timer itself started,
// and the retries after a timed update that failed. It only counts and decides; the update
// runs elsewhere and its end is reported back.
class RefreshCountdown {
public:
    // First wait after a failed timed update; each further failure doubles it, up to the
    // refresh interval.
    static constexpr int firstRetrySeconds = 15;

    struct Tick {
        QString caption;          // what `counter` shows; empty: leave it as it is
        bool startUpdate = false; // a timed update falls due now
    };

    // One tick. The update falls due when interval × 60 is less than the count, or when the
    // wait for a retry is over. While an update runs (`updateRunning`), ticks are counted
    // and shown but start nothing: one that fell due starts at the first tick after it.
    // While the lights are off (`lit` false) nothing is counted or retried and `counter`
    // shows "lights off"; the first lit tick after them starts an update at once.
    Tick tick(int intervalMinutes, bool updateRunning, bool lit = true);

    // A timed update ended: when it finished, counting starts again; when it failed, the
    // count stays past the interval and a retry is due after the next wait. Returns what
    // `counter` shows.
    QString timedUpdateEnded(bool finished, int intervalMinutes);

    bool retrying() const { return retries_.waiting(); }
    int retryIn() const { return retryIn_; }

    // "Stop": no retry is due any more.
    void endRetries();
    // An update by hand finished while a retry was due: back to the normal interval.
    void finishedElsewhere();
    // Refreshing starts: whether a night came before is not known, and no lights-on is due.
    void lightsUnseen() { dark_ = false; }

    qint32 tick_count = 0;

private:
    Backoff retries_{firstRetrySeconds}; // waiting: the last timed update failed
    int retryIn_ = 0;                    // seconds left to the retry
    bool dark_ = false;                  // the last tick came while the lights were off
};

} // namespace trillmate
