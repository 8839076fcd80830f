#pragma once

#include "bird_records/database.h"

#include <QDateTime>
#include <QObject>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

namespace trillmate {

// The training's one worker thread: it runs the database's statements, on the one connection
// it owns (`MyConnection1`), and writes the playback folder, in the order the jobs were
// posted. Each result comes back to the owner's thread as a value; the owner's thread never
// waits on the database or on the folder.
class TrainingWorker : public QObject {
    Q_OBJECT
public:
    explicit TrainingWorker(const ConnectionSettings& settings, QObject* parent = nullptr);
    // Ends the thread: jobs still queued are dropped, and one that is running (a statement
    // waiting on a server that hangs) is left to end on its own.
    ~TrainingWorker() override;

    // Runs `job` on the worker with its connection, after every job posted before it; `done`
    // gets the result on this object's thread, unless this object is gone by then. A job
    // must not throw: its errors are part of its result.
    template <class R> void post(std::function<R(MyConnection&)> job, std::function<void(R)> done) {
        ++pending_;
        auto shared = shared_;
        QObject* home = home_;
        QMetaObject::invokeMethod(
            context_,
            [this, home, shared, job = std::move(job), done = std::move(done)] {
                if (shared->ended)
                    return;
                shared->jobSince = QDateTime::currentMSecsSinceEpoch();
                R result = job(*shared->connection);
                shared->jobSince = 0;
                shared->connected = shared->connection->connected();
                // Posted to an object that outlives this one; whether this one still lives is
                // asked there, on its own thread, where it can only end in between.
                QMetaObject::invokeMethod(
                    home,
                    [this, shared, result = std::move(result), done] {
                        if (shared->ended)
                            return;
                        // pending_ counts until the answer has been handled, boxes included.
                        done(result);
                        if (!shared->ended)
                            finished();
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    // Workers that ended while a statement still held their thread.
    static int stillRunning() { return stillRunning_; }

    // Jobs posted whose answer has not yet been handled.
    int pending() const { return pending_; }
    // How long the job now running has run, in ms; 0 when none runs.
    qint64 busyFor() const {
        const qint64 since = shared_->jobSince;
        return since ? QDateTime::currentMSecsSinceEpoch() - since : 0;
    }
    // Whether the worker held an open connection after its last job.
    bool connected() const { return shared_->connected; }

signals:
    // After each answer has been handled.
    void answered();

private:
    struct Shared {
        std::unique_ptr<MyConnection> connection; // made, used and ended on the worker
        std::atomic<bool> connected{false};
        std::atomic<bool> ended{false};
        std::atomic<qint64> jobSince{0};
    };
    void finished() {
        --pending_;
        emit answered();
    }

    static inline std::atomic<int> stillRunning_{0};

    std::shared_ptr<Shared> shared_;
    QObject* home_; // the application, on the owner's thread
    QThread* thread_;
    QObject* context_; // lives on the worker thread
    int pending_ = 0;
};

} // namespace trillmate
