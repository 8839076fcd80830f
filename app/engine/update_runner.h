#pragma once

#include "playback/playback_update.h"

#include <QObject>
#include <functional>
#include <memory>

namespace trillmate {

class MyConnection;
class TrainingWorker;

// The update job: the one that runs (its gate is what "running" means), the recovery of one
// that a kill ended, and the playback log they write.
class UpdateRunner : public QObject {
    Q_OBJECT
public:
    UpdateRunner(TrainingWorker& worker, PlaybackLog log, QString profile,
                 QObject* parent = nullptr);

    bool running() const { return gate_ != nullptr; }
    // Runs an update on the worker, after `before` there; `done` gets its report and how
    // the connection is made, on this thread. Nothing while one runs.
    void run(const UpdateRequest& request, std::function<void(MyConnection&)> before,
             std::function<void(const UpdateReport&, const QString&)> done);
    // Drops the running update unless it has touched the playback folder; false while one
    // finishes.
    bool tryDrop();
    // Finishes or undoes an update that a kill ended in `folder`; `done` gets its record, if
    // one was found, or why the folder is held (a marker that is not ours).
    void recover(const QString& folder,
                 std::function<void(const std::optional<UpdateReport>&, const QString&)> done);

    void setPause(std::function<void()> pause) { pause_ = std::move(pause); }
    void setLog(const PlaybackLog& log) { log_ = log; }
    const PlaybackLog& log() const { return log_; }

private:
    TrainingWorker& worker_;
    PlaybackLog log_;
    QString profile_;
    std::function<void()> pause_;
    std::shared_ptr<UpdateGate> gate_;
};

} // namespace trillmate
