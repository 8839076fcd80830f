/*
 * Watches for the moment an age in days changes: shown() stores the hatching time with its present
 * age and arms a one-shot timer, and each timeout either emits due() or arms it again. After due()
 * the timer rests until shown() is called again.
 */
#include "live_folder_clock.h"

#include "bird_records/live_folder.h"
#include "runtime/regional_settings.h"

#include <QTimer>
#include <algorithm>

namespace trillmate {

qint64 msUntilAgeCheck(const QDateTime& hatched, const QDateTime& now, int age) {
    constexpr qint64 day = 86'400'000;
    const qint64 lived = hatched.msecsTo(now);
    // The age counts whole days towards zero; it changes when `lived` passes the next one.
    const qint64 untilChange = lived >= 0 ? (age + 1) * day - lived : age * day - lived + 1;
    // At age 3, 30 s short of four days, this gives 30000 ms; the lower bound keeps an overdue
    // change from giving a negative interval.
    return std::clamp<qint64>(untilChange, 1, 60'000);
}

LiveFolderClock::LiveFolderClock(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        const QDateTime now = wallClockNow();
        if (ageInDays(hatched_, now) != age_)
            emit due();
        else
            arm(now);
    });
}

void LiveFolderClock::shown(const QString& hatchedText) {
    const QDateTime now = wallClockNow();
    try {
        hatched_ = strToDateTime(hatchedText, RegionalSettings::system(), now.date());
    } catch (...) {
        timer_->stop(); // no age: nothing to follow
        return;
    }
    age_ = ageInDays(hatched_, now);
    arm(now);
}

void LiveFolderClock::arm(const QDateTime& now) {
    timer_->start(int(msUntilAgeCheck(hatched_, now, age_)));
}

} // namespace trillmate
