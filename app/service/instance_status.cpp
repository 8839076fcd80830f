/*
 * Keeps a profile's status file in step with its running engine. The constructor subscribes to
 * engine events and writes once straight away; after that each of those events rebuilds the whole
 * file from a fresh snapshot, plus the last update's summary held here.
 */
#include "instance_status.h"

#include "engine/training_engine.h"
#include "runtime/profile.h"
#include "runtime/program_settings.h"
#include "runtime/status_file.h"

#include <QCoreApplication>

namespace trillmate {

StatusFile::LastUpdate lastUpdateOf(const UpdateReport& r) {
    // Filled by position: neighbouring fields share a type, so two swapped values would still
    // compile.
    return {isoWithOffset(r.finished), triggerWord(r.trigger), r.birdId,
            outcomeWord(r.outcome),    statusText(r),          int(r.copied.size()),
            int(r.missing.size())};
}

InstanceStatus::InstanceStatus(TrainingEngine& engine, const QString& mode, QObject* parent)
    : QObject(parent), engine_(engine), mode_(mode), started_(QDateTime::currentDateTime()) {
    using Kind = EngineEvent::Kind;
    engine.hear(this,
                {Kind::StatusChanged, Kind::RefreshingSwitched, Kind::UpdateRunning,
                 Kind::NextSetChanged, Kind::LightsSwitched},
                [this](const EngineEvent&) { write(); });
    engine.hear(this, {Kind::UpdateEnded}, [this](const EngineEvent& e) {
        // Stored before write(), which reads it, and kept so that later status changes still carry
        // the last update.
        last_ = lastUpdateOf(*e.report);
        write();
    });
    write();
}

void InstanceStatus::write() {
    StatusFile s;
    s.profile = engine_.profile().name;
    s.pid = QCoreApplication::applicationPid();
    s.mode = mode_;
    s.started = isoWithOffset(started_);
    const EngineSnapshot now = engine_.snapshot();
    s.warnings = now.warnings;
    s.refreshing = now.refreshing;
    s.retrying = now.retrying;
    s.updateRunning = now.updateRunning;
    s.lastUpdate = last_;
    // An invalid time, such as no next update due, becomes an empty string; others are written in
    // local time with their offset.
    const auto iso = [](const QDateTime& t) {
        return t.isValid() ? isoWithOffset(t.toLocalTime()) : QString();
    };
    if (now.yoke)
        s.yoke = StatusFile::Yoke{now.yoke->source, now.yoke->following, iso(now.yoke->offered),
                                  iso(now.yoke->followed)};
    s.nextDue = iso(now.nextDue);
    s.lightsOffUntil = iso(now.lightsOnAt);
    writeStatusFile(engine_.profile().statusPath(), s);
}

} // namespace trillmate
