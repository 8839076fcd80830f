#pragma once

#include "platform/service_host.h"
#include "profile.h"

#include <QString>
#include <QStringList>

namespace trillmate {

// Running a profile with nobody logged on, on Windows: a Task Scheduler entry that starts
// `trillmate.exe --headless --profile NAME --restart-on-failure` at start-up.

// The entry's name in the Task Scheduler's root folder.
QString taskName(const Profile& profile);
// What the entry starts the program with.
QString taskArguments(const Profile& profile);

// The entry as the Task Scheduler's XML: a start-up trigger, the program as `user` without a
// stored password (S4U), no time limit. The Task Scheduler's own restart looks only at
// whether the program started, not at its exit status, so the program restarts itself.
QString taskDefinition(const Profile& profile, const QString& programPath, const QString& user);

// What to do when the supervised program has ended.
enum class AfterExit { Restart, End };
AfterExit afterExit(int exitStatus, bool crashed);

// How long a restart waits, as the Linux service's unit waits.
inline constexpr int restartDelayMs = 15000;

// Runs `program` with `arguments` until it ends with a status that a restart cannot mend
// (0: asked to end; 78: its configuration; 2: its command line), starting it again after
// `delayMs` each time it fails or crashes. It ends with the supervisor; returns its last
// status.
int runRestarting(const QString& program, const QStringList& arguments,
                  int delayMs = restartDelayMs);

} // namespace trillmate
