#pragma once

#include "defaults.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace trillmate {

// Where a profile's window was: restored at start-up with --resume.
struct Session {
    QString birdId;         // the bird's bird_ID, never a row number; empty: none
    QString playbackFolder; // an absolute path; empty: none, the default folder is used
    int minDuration = defaults::minDuration;
    int maxDuration = defaults::maxDuration;
    int interval = defaults::intervalMinutes;
    bool refreshing = false;
    // Who switched refreshing off, and when: "person" (the window's "Stop", or --stop), or
    // "saved" (a window that did not resume the session saved a change). Empty: not known.
    QString stoppedBy = {};
    QDateTime stoppedAt = {};
    // A yoked profile's: the box it follows, how far its log was read (bytes), and the time
    // of the last of its records that this profile followed, with where that record ended
    // (-1: not known, as in an older file), which tells apart records of the same second.
    QString yokedTo = {};
    qint64 yokeOffset = 0;
    QDateTime yokeFollowed = {};
    qint64 yokeFollowedEnd = -1;

    bool operator==(const Session&) const = default;
};

// Reads a saved session; nothing, and why, when it is missing or cannot be read. Values out of
// the controls' ranges are brought to the nearest valid one, each said in `adjusted`.
std::optional<Session> readSession(const QString& path, QString* why = nullptr,
                                   QStringList* adjusted = nullptr);

// Saves it atomically, readable by the user only; returns an empty text or why it failed.
QString writeSession(const QString& path, const Session& session);

} // namespace trillmate
