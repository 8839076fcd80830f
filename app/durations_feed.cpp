#include "durations_feed.h"

#include "bird_records/bout_durations.h"
#include "engine/training_engine.h"
#include "playback/echo_guard.h"
#include "runtime/errors.h"

#include <QPointer>
#include <QTimer>

namespace trillmate {

struct DurationsFeed::DurationsRead {
    QString birdId;
    std::optional<QList<int>> durations; // read only when the bird changed
    QList<SelectedBout> selection;
    int min = 0, max = 0;
    QString error;
};

DurationsFeed::DurationsFeed(TrainingEngine& engine, QObject* parent)
    : QObject(parent), engine_(engine), settle_(new QTimer(this)) {
    settle_->setSingleShot(true);
    settle_->setInterval(300);
    connect(settle_, &QTimer::timeout, this, &DurationsFeed::read);
    connect(engine.birds(), &MyTable::changed, this, &DurationsFeed::birdsChanged);
    // A yoked box's next set changes when the box it follows offers a newer one.
    engine.hear(this, {EngineEvent::Kind::NextSetChanged},
                [this](const EngineEvent&) { limitsChanged(); });
}

void DurationsFeed::birdsChanged() {
    if (!wanted_)
        return;
    const MyTable* birds = engine_.birds();
    if (!birds->active() || birds->isEmpty()) {
        read(); // says why there is nothing
        return;
    }
    emit reading();
    stale_ = true;
    settle_->start(); // read once the navigator rests on a bird
}

void DurationsFeed::setWanted(bool wanted) {
    wanted_ = wanted;
    if (!wanted) {
        settle_->stop();
        return;
    }
    emit reading();
    stale_ = true;
    read();
}

void DurationsFeed::limitsChanged() {
    const MyTable* birds = engine_.birds();
    if (wanted_ && birds->active() && !birds->isEmpty())
        settle_->start(); // what the next update selects, once the slider rests
}

bool DurationsFeed::idle() const {
    return !settle_->isActive();
}

void DurationsFeed::read() {
    settle_->stop();
    if (!wanted_)
        return;
    if (!engine_.birds()->active()) {
        emit failed(QStringLiteral("Not connected to the database"));
        return;
    }
    if (engine_.birds()->isEmpty()) {
        emit failed(QStringLiteral("The settings table holds no bird"));
        return;
    }
    const QString bird = engine_.currentBirdId();
    const TrainingLimits limits = engine_.limits();
    int min = limits.min, max = limits.max;
    // A yoked box's next set is the other box's newest, not a selection of its own.
    std::optional<QList<SelectedBout>> fixed;
    if (const auto next = engine_.setSource().nextSet()) {
        fixed = next->bouts;
        if (next->minDuration > 0 || next->maxDuration > 0)
            min = next->minDuration, max = next->maxDuration;
    }
    engine_.worker().post<DurationsRead>(
        [bird, limit = engine_.settings().durationBouts,
         withDurations = std::exchange(stale_, false), min, max, fixed,
         paths = engine_.settings().paths,
         echo = EchoSettings{engine_.settings().echoGuard, engine_.settings().echoThreshold,
                             engine_.settings().echoWindowHours},
         log = engine_.playbackLogPath(), folder = engine_.folderInUse()](MyConnection& c) {
            DurationsRead r{bird, {}, {}, min, max, {}};
            try {
                MyQuery query(&c);
                if (withDurations)
                    r.durations = recentBoutDurations(query, bird, limit);
                if (fixed) {
                    r.selection = *fixed;
                } else {
                    r.selection = guardedSelection(query, bird, min, max, paths, echo, log, folder);
                }
            } catch (...) {
                r.error = currentExceptionMessage();
            }
            return r;
        },
        // The window and its feed may end before the engine's worker answers.
        [self = QPointer<DurationsFeed>(this)](const DurationsRead& r) {
            if (self)
                self->show(r);
        });
}

void DurationsFeed::show(const DurationsRead& r) {
    if (r.birdId != engine_.currentBirdId() || settle_->isActive())
        return; // the navigator or a slider has moved on: its own read follows
    if (!r.error.isEmpty()) {
        stale_ = true;
        emit failed(QStringLiteral("The durations of %1's bouts could not be read: %2")
                        .arg(r.birdId, r.error));
        return;
    }
    if (r.durations)
        emit durationsRead(r.birdId, *r.durations);
    if (const QString unmapped = firstUnmapped(r.selection); !unmapped.isEmpty())
        engine_.warnUnmapped(unmapped);
    emit selectionRead(r.birdId, r.min, r.max, r.selection);
}

} // namespace trillmate
