/*
 * Mirrors a running engine into the profile's status file, so that other processes can learn its
 * state without talking to it. Signals of the engine, and of its yoke if it has one, lead to
 * write(), which collects the present state afresh and replaces the file's content. Only the last
 * update is remembered here, since it arrives once, as a report, when an update finishes.
 */
#include "instance_status.h"

#include "engine/training_engine.h"
#include "runtime/profile.h"
#include "runtime/program_settings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

namespace trillmate {

InstanceStatus::InstanceStatus(TrainingEngine& engine, const QString& mode, QObject* parent)
    : QObject(parent), engine_(engine), mode_(mode), started_(QDateTime::currentDateTime()) {
    connect(&engine, &TrainingEngine::statusChanged, this, &InstanceStatus::write);
    connect(&engine, &TrainingEngine::refreshingChanged, this, &InstanceStatus::write);
    connect(&engine, &TrainingEngine::updateRunningChanged, this, &InstanceStatus::write);
    if (engine.yoke())
        connect(engine.yoke(), &YokeFollower::changed, this, &InstanceStatus::write);
    connect(&engine, &TrainingEngine::updateFinished, this, [this](const UpdateReport& r) {
        // Replaced as a whole before write(), so the file never mixes two updates. Until a first
        // one finishes, last_update is an empty object.
        last_ = {{QStringLiteral("time"), isoWithOffset(r.finished)},
                 {QStringLiteral("trigger"), triggerWord(r.trigger)},
                 {QStringLiteral("bird"), r.birdId},
                 {QStringLiteral("outcome"), outcomeWord(r.outcome)},
                 {QStringLiteral("result"), statusText(r)},
                 {QStringLiteral("copied"), int(r.copied.size())},
                 {QStringLiteral("missing"), int(r.missing.size())}};
        write();
    });
    // Written once at construction, so the file names this process before anything changes.
    write();
}

void InstanceStatus::write() {
    const QDateTime now = QDateTime::currentDateTime();
    RefreshCountdown& c = engine_.countdown();
    // A headless start that finds the profile locked reads pid and mode back: it waits only if the
    // mode is "window" and the pid matches the lock's.
    QJsonObject o{
        {QStringLiteral("profile"), engine_.profile().name},
        {QStringLiteral("pid"), qint64(QCoreApplication::applicationPid())},
        {QStringLiteral("mode"), mode_},
        {QStringLiteral("started"), isoWithOffset(started_)},
        {QStringLiteral("warnings"), QJsonArray::fromStringList(engine_.status().warnings())},
        {QStringLiteral("refreshing"), engine_.refreshing()},
        {QStringLiteral("retrying"), c.retrying()},
        {QStringLiteral("update_running"), engine_.updateRunning()},
        {QStringLiteral("last_update"), last_}};
    if (const YokeFollower* yoke = engine_.yoke()) {
        // What --check needs to tell a box that lags behind the one it follows.
        QJsonObject y{{QStringLiteral("source"), yoke->source().name},
                      {QStringLiteral("following"), yoke->following()}};
        // Left out until there is a set to name, so a reader must expect the field to be absent.
        if (yoke->newest())
            y.insert(QStringLiteral("offered"), isoWithOffset(yoke->newest()->time.toLocalTime()));
        if (yoke->followed().isValid())
            y.insert(QStringLiteral("followed"), isoWithOffset(yoke->followed().toLocalTime()));
        o.insert(QStringLiteral("yoke"), y);
    } else if (engine_.refreshing()) {
        // The time left becomes a clock time: 120 s left at 14:00:00 gives 14:02:00. A yoked box
        // or one not refreshing gets no next_due.
        const qint64 left = engine_.refresh().secondsLeft(engine_.interval());
        o.insert(QStringLiteral("next_due"), isoWithOffset(now.addSecs(left)));
    }
    writePrivateFile(engine_.profile().statusPath(),
                     QJsonDocument(o).toJson(QJsonDocument::Indented));
}

} // namespace trillmate
