#pragma once

#include "runtime/status_file.h"

#include <QDateTime>
#include <QObject>
#include <optional>

namespace trillmate {

class TrainingEngine;
struct UpdateReport;

// An update's end as the status file and the lab's board tell it.
StatusFile::LastUpdate lastUpdateOf(const UpdateReport& report);

// Keeps the profile's status file (status-NAME.json in the state folder), written whole at each
// change: the start time, pid and mode, the standing warnings, the retry state, when the next
// refresh falls due, and the last update. Field names are the playback log's column names where it
// has them.
class InstanceStatus : public QObject {
    Q_OBJECT
public:
    InstanceStatus(TrainingEngine& engine, const QString& mode, QObject* parent = nullptr);
    void write();

private:
    TrainingEngine& engine_;
    QString mode_;
    QDateTime started_;
    std::optional<StatusFile::LastUpdate> last_;
};

} // namespace trillmate
