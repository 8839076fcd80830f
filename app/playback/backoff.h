#pragma once

#include <algorithm>

namespace trillmate {

// A wait that doubles after each failure in a row: `first` seconds, then twice the last wait
// up to `cap` (given with each failure: the countdown's is its interval). The countdown's
// retries and a yoked box's retries of a set wait so, so that a lasting fault fills no log.
class Backoff {
public:
    explicit Backoff(int first) : first_(first) {}
    // The wait after one more failure.
    int failed(long long cap) {
        delay_ = delay_ == 0 ? first_ : int(std::min<long long>(2LL * delay_, cap));
        delay_ = std::max(delay_, 1);
        return delay_;
    }
    // A success: the next failure waits `first` again.
    void reset() { delay_ = 0; }
    bool waiting() const { return delay_ > 0; }

private:
    int first_;
    int delay_ = 0; // seconds of the last wait; 0 after a success
};

} // namespace trillmate
