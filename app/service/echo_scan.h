#pragma once

#include <QStringList>

namespace trillmate {

// trillmate --echo-scan [--profile NAME]: the newest bouts of the profile's bird within its
// limits, each with its score against what the box placed in the last three days (or the
// guard's window, if longer), so that a lab checks the threshold on its own recordings.
// Returns the exit status.
int printEchoScan(const QString& profile);

// What it prints, line by line, with its exit status; an error is the last line. The
// playback log is the profile's unless given.
struct EchoScan {
    QStringList lines;
    int status = 0;
};
EchoScan echoScan(const QString& profile, const QString& playbackLog = QString());

} // namespace trillmate
