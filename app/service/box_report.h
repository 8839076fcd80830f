#pragma once

#include "runtime/light_schedule.h"
#include "runtime/session.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace trillmate {

// trillmate --status [--json]: one line (or one JSON object in an array) per profile found
// in the state folder. Only reads; needs no display. Returns the exit status.
int printStatus(bool json);

// trillmate --check --profile NAME [--max-age MINUTES], as a monitoring plugin: one line,
// then 0 OK, 1 WARNING, 2 CRITICAL or 3 UNKNOWN.
int printCheck(const QString& profile, std::optional<int> maxAgeMinutes);

// What --check knows of one profile.
struct CheckFacts {
    QString name;
    bool known = true; // a profile of the state folder
    std::optional<Session> session;
    QString sessionError;
    bool running = false; // an instance holds the profile
    QDateTime lastFinished;
    QDateTime started; // the running instance's start
    bool retrying = false;
    QString firstWarning;
    QString result; // the last update's, as the status file has it
    QDateTime nextDue;
    QDateTime now;
    int copied = 0, missing = 0, warnings = 0; // the last update's, and the standing ones
    std::optional<int> maxAgeMinutes;
    // A yoked profile's, as its running instance tells: the newest set the box it follows
    // offered, and the time of the last record it followed.
    QDateTime offered, followed;
    // The room's light cycle, in `now`'s zone: by night no set is due, and the maximum age
    // counts lit time only.
    LightSchedule lights;
};

struct CheckVerdict {
    enum Status { Ok, Warning, Critical, Unknown } status = Unknown;
    QString line;
};

// The plugin's verdict: a pure rule from what is known.
CheckVerdict checkVerdict(const CheckFacts& f, const QString& stateFolder);

} // namespace trillmate
