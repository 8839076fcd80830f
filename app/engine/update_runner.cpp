/*
 * Posts playback updates and the recovery of interrupted ones to the training worker, and hands
 * their results back to the owner's thread. A gate made before the post and let go when the result
 * arrives marks an update as running; the job shares it, so that tryDrop can reach an update under
 * way. Recovery takes no gate and so does not count as running.
 */
#include "update_runner.h"

#include "bird_records/database.h"
#include "engine/training_worker.h"
#include "runtime/errors.h"

#include <QThread>

namespace trillmate {

UpdateRunner::UpdateRunner(TrainingWorker& worker, PlaybackLog log, QString profile,
                           QObject* parent)
    : QObject(parent), worker_(worker), log_(std::move(log)), profile_(std::move(profile)),
      pause_([] { QThread::msleep(200); }) {}

void UpdateRunner::run(const UpdateRequest& request, std::function<void(MyConnection&)> before,
                       std::function<void(const UpdateReport&, const QString&)> done) {
    if (running())
        return;
    // Made before the job is posted, so a second run is refused while this one still waits in the
    // worker's queue.
    gate_ = std::make_shared<UpdateGate>();
    PlaybackUpdater updater(log_, profile_);
    worker_.post<std::pair<UpdateReport, QString>>(
        [updater, request, gate = gate_, pause = pause_,
         before = std::move(before)](MyConnection& c) mutable {
            before(c);
            MyQuery boutsQuery(&c);
            boutsQuery.setObjectName(QStringLiteral("boutsQuery"));
            UpdateReport report = updater.run(boutsQuery, request, pause, gate.get());
            return std::make_pair(report, c.describe());
        },
        [this, done = std::move(done)](const std::pair<UpdateReport, QString>& ended) {
            // Let go before done, which may then start the next run.
            gate_.reset();
            done(ended.first, ended.second);
        });
}

bool UpdateRunner::tryDrop() {
    return !running() || gate_->drop();
}

void UpdateRunner::recover(
    const QString& folder,
    std::function<void(const std::optional<UpdateReport>&, const QString&)> done) {
    if (folder.isEmpty())
        return;
    PlaybackUpdater updater(log_, profile_);
    using Found = std::pair<std::optional<UpdateReport>, QString>;
    worker_.post<Found>(
        [updater, folder](MyConnection&) mutable -> Found {
            // The worker's jobs must not throw, so the exception travels back as text.
            try {
                return {updater.recover(folder), QString()};
            } catch (const Exception& e) {
                return {std::nullopt, e.message()}; // a marker that is not ours holds the folder
            }
        },
        [done = std::move(done)](const Found& found) { done(found.first, found.second); });
}

} // namespace trillmate
