/*
 * Keeps a profile's session as one JSON object on disk. readSession opens the file, parses it,
 * fills a Session key by key and then brings the numbers into range; writeSession produces the
 * same keys and hands the bytes to writePrivateFile. Keys that do not apply are left out on
 * writing, and the reader turns their absence back into the Session's defaults, so the two
 * functions must change together.
 */
#include "session.h"

#include "platform/durable_file.h"
#include "program_settings.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace trillmate {

std::optional<Session> readSession(const QString& path, QString* why, QStringList* adjusted) {
    auto fail = [&](const QString& reason) -> std::optional<Session> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // exists() follows links and is false for one whose target is gone. The second test sends such
    // a link on to the open below, instead of reporting that nothing was ever saved.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return fail(QStringLiteral("no session has been saved yet"));
    QFile file;
    QString reason;
    if (!openOwnForReading(file, path, &reason))
        return fail(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason));
    QJsonParseError error{};
    // At most 1 MiB is read; an object cut off there fails to parse and is reported as damaged.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(1024 * 1024), &error);
    const QJsonObject o = doc.object();
    // The interval is the one key that must be present as a number. Valid JSON without it, such as
    // {} or an array, is refused instead of being read as a session full of defaults.
    if (error.error != QJsonParseError::NoError ||
        !o.value(QStringLiteral("interval_minutes")).isDouble())
        return fail(QStringLiteral("%1 is damaged").arg(QDir::toNativeSeparators(path)));
    Session s;
    s.birdId = o.value(QStringLiteral("bird_ID")).toString();
    s.playbackFolder = o.value(QStringLiteral("playback_folder")).toString();
    if (!QDir::isAbsolutePath(s.playbackFolder))
        s.playbackFolder.clear(); // names no folder: the default is used
    // A missing key, or one that holds no whole number, leaves the default that the Session was
    // created with.
    s.minDuration = o.value(QStringLiteral("min_duration_ms")).toInt(s.minDuration);
    s.maxDuration = o.value(QStringLiteral("max_duration_ms")).toInt(s.maxDuration);
    s.interval = o.value(QStringLiteral("interval_minutes")).toInt(s.interval);
    s.refreshing = o.value(QStringLiteral("refreshing")).toBool();
    if (!s.refreshing) {
        s.stoppedBy = o.value(QStringLiteral("stopped_by")).toString();
        s.stoppedAt =
            QDateTime::fromString(o.value(QStringLiteral("stopped_at")).toString(), Qt::ISODate);
    }
    s.yokedTo = o.value(QStringLiteral("yoked_to")).toString();
    // A negative offset cannot be a place in the log, so it becomes 0, the log's beginning.
    s.yokeOffset = std::max<qint64>(0, o.value(QStringLiteral("yoke_offset")).toInteger());
    s.yokeFollowed =
        QDateTime::fromString(o.value(QStringLiteral("yoke_followed")).toString(), Qt::ISODate);
    s.yokeFollowedEnd = o.value(QStringLiteral("yoke_followed_end")).toInteger(-1);
    // A value no control can set would run an update every second, or never: the nearest
    // one that can be set is used, and said.
    const auto clamp = [&](int& value, const char* key, int low, int high) {
        // With a range of 1 to 60, for example, 60 passes untouched, while 0 becomes 1 and 90
        // becomes 60, each with a line in `adjusted` if the caller gave a list.
        if (value >= low && value <= high)
            return;
        const int used = std::clamp(value, low, high);
        if (adjusted)
            adjusted->append(QStringLiteral("the saved session's %1 %2 is outside %3\u2013%4: "
                                            "%5 is used")
                                 .arg(QLatin1String(key))
                                 .arg(value)
                                 .arg(low)
                                 .arg(high)
                                 .arg(used));
        value = used;
    };
    clamp(s.interval, "interval_minutes", defaults::intervalMinimum, defaults::intervalMaximum);
    clamp(s.minDuration, "min_duration_ms", defaults::durationMinimum, defaults::durationMaximum);
    clamp(s.maxDuration, "max_duration_ms", defaults::durationMinimum, defaults::durationMaximum);
    return s;
}

QString writeSession(const QString& path, const Session& s) {
    QJsonObject o{{QStringLiteral("bird_ID"), s.birdId},
                  {QStringLiteral("playback_folder"), s.playbackFolder},
                  {QStringLiteral("min_duration_ms"), s.minDuration},
                  {QStringLiteral("max_duration_ms"), s.maxDuration},
                  {QStringLiteral("interval_minutes"), s.interval},
                  {QStringLiteral("refreshing"), s.refreshing}};
    if (!s.refreshing && !s.stoppedBy.isEmpty()) {
        o.insert(QStringLiteral("stopped_by"), s.stoppedBy);
        // The fixed offset makes the text carry its distance from UTC, as in 14:30:00+02:00. A
        // plain local time would be written without it and would mean another moment if read under
        // another time zone.
        o.insert(QStringLiteral("stopped_at"),
                 s.stoppedAt.toOffsetFromUtc(s.stoppedAt.offsetFromUtc()).toString(Qt::ISODate));
    }
    if (!s.yokedTo.isEmpty()) {
        o.insert(QStringLiteral("yoked_to"), s.yokedTo);
        o.insert(QStringLiteral("yoke_offset"), s.yokeOffset);
        if (s.yokeFollowed.isValid())
            o.insert(QStringLiteral("yoke_followed"),
                     s.yokeFollowed.toOffsetFromUtc(s.yokeFollowed.offsetFromUtc())
                         .toString(Qt::ISODate));
        // The end is only of use beside the time of the same record, so it is never written alone;
        // without the key the reader gets -1.
        if (s.yokeFollowed.isValid() && s.yokeFollowedEnd >= 0)
            o.insert(QStringLiteral("yoke_followed_end"), s.yokeFollowedEnd);
    }
    return writePrivateFile(path, QJsonDocument(o).toJson());
}

} // namespace trillmate
