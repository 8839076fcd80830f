#pragma once

#include "runtime/profile.h"

namespace trillmate {

// Runs a profile's saved session with no window and no display, as --resume does: it waits
// without boxes and restores. Each update's result line, each standing warning and each
// failure goes to stderr as one line with the time; a service manager hears the notify
// protocol. SIGTERM, SIGHUP and SIGINT let a running update finish, save the session and end
// with 0. Returns the exit status.
int runHeadless(const Profile& profile);

} // namespace trillmate
