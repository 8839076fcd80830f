#pragma once

#include "service/board.h"

#include <QObject>
#include <QString>
#include <memory>

class QTimer;

namespace trillmate {

class TrainingEngine;

// [lab] board=DIR: the box's file there, HOST--PROFILE.json, written whole (a temporary, then
// a rename) after each update, at each change of refreshing or the lights, and every minute.
// The write runs on a thread of its own and is awaited for a bound only: a share that hangs
// holds nothing, and a write that fails or does not come back is a standing warning.
class BoardPublisher : public QObject {
    Q_OBJECT
public:
    BoardPublisher(TrainingEngine& engine, const QString& dir, const QString& mode);
    ~BoardPublisher() override;
    QString path() const;
    // What the file says now.
    BoardEntry entry() const;
    void publish();

    // How long a write may take before the share is taken to hang.
    static constexpr int boundMs = 10 * 1000;

private:
    struct Writer;
    void written(const QString& error);
    void start(const QByteArray& bytes);

    TrainingEngine& engine_;
    QString dir_, mode_;
    std::optional<StatusFile::LastUpdate> last_;
    QString lastFinished_;
    QTimer* timer_;
    QTimer* bound_;
    std::shared_ptr<Writer> writer_;
};

} // namespace trillmate
