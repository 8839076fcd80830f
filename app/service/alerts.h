#pragma once

#include "platform/process_tree.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace trillmate {

class TrainingEngine;

struct UpdateReport;

// The lab's alert commands: `on_failure` once when a streak of timed failures starts (the
// first since start-up or since the last finished update, timed or by hand), `on_recovery`
// once when it ends, `on_success` after every finished update (replaced or no-match). A command
// line is split into words as a shell splits it but runs without one; it gets TRILLMATE_PROFILE,
// _BIRD, _FOLDER, _TIME and _MESSAGE in its environment and the message on its standard input, runs
// in its own process group, is reaped, and its whole group is killed after 30 s, or when the
// program ends first, even when its first process has ended already. It never delays an update.
class Alerts : public QObject {
    Q_OBJECT
public:
    Alerts(TrainingEngine& engine, QString onFailure, QString onRecovery, QString onSuccess);
    ~Alerts() override;

    // Settings read again: the commands from now on; those running go on.
    void setCommands(QString onFailure, QString onRecovery, QString onSuccess) {
        onFailure_ = std::move(onFailure);
        onRecovery_ = std::move(onRecovery);
        onSuccess_ = std::move(onSuccess);
    }

    static constexpr int killAfterMs = 30'000;

private:
    void run(const QString& commandLine, const UpdateReport& report);

    TrainingEngine& engine_;
    QString onFailure_;
    QString onRecovery_;
    QString onSuccess_;
    bool streak_ = false;
    QList<qint64> groups_; // process groups not yet killed
};

} // namespace trillmate
