#pragma once

#include "runtime/profile.h"

#include <QDateTime>
#include <QString>

namespace trillmate {

// Runs a profile's saved session with no window and no display, as --resume does: it waits
// without boxes and restores. Each update's result line, each standing warning and each
// failure goes to stderr as one line with the time; a service manager hears the notify
// protocol. SIGTERM and SIGINT let a running update finish, save the session and end with
// 0; SIGHUP reads the settings again. Returns the exit status.
int runHeadless(const Profile& profile);

// The service manager's status line from the start: what holds the training (no database,
// a missing folder), else, once a person switched refreshing off, when they did (`stoppedAt`
// valid), else the last result and when the next update is due: a failed timed update's
// retry (`retrying`), to the second.
QString serviceStatus(const QString& holding, const QString& result, bool refreshing,
                      const QDateTime& nextDue, const QDateTime& stoppedAt = {},
                      bool retrying = false);

// A result line of the status line as the service's stderr gets it: under the journal, which
// stamps each line itself, without its own time in front ("14:05:31  10 bouts, …").
QString serviceResultLine(const QString& result, bool journal);

} // namespace trillmate
