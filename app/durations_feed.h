#pragma once

#include "playback/playback_update.h"

#include <QList>
#include <QObject>

class QTimer;

namespace trillmate {

class TrainingEngine;

// What the durations view shows, read on the engine's worker: the current bird's recent
// durations, and the bouts that the next update selects with the limits set. Read once the
// navigator or a slider rests.
class DurationsFeed : public QObject {
    Q_OBJECT
public:
    explicit DurationsFeed(TrainingEngine& engine, QObject* parent = nullptr);

    // The view is open: the current bird's durations are read when the navigator settles.
    void setWanted(bool wanted);
    // A slider moved: what the next update selects is read again once it rests.
    void limitsChanged();
    // Nothing waits to settle.
    bool idle() const;

signals:
    void reading();
    void durationsRead(const QString& birdId, const QList<int>& durations);
    // The bouts that the next update selects with these limits, as it would select them.
    void selectionRead(const QString& birdId, int minDuration, int maxDuration,
                       const QList<trillmate::SelectedBout>& bouts);
    // Why there is nothing to show.
    void failed(const QString& text);

private:
    struct DurationsRead;
    void birdsChanged();
    void read();
    void show(const DurationsRead& r);

    TrainingEngine& engine_;
    bool wanted_ = false;
    bool stale_ = true; // the bird changed since its durations were read
    QTimer* settle_;
};

} // namespace trillmate
