#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace trillmate {

// The status file (status-NAME.json in the state folder): what a running instance tells
// --status, --check, the refusal of a second instance and the service's wait. Written whole
// at each change; its field names are the playback log's column names where it has them. Times
// stay as the file writes them: ISO 8601 with the offset.
struct StatusFile {
    struct LastUpdate {
        QString time, trigger, bird, outcome, result;
        int copied = 0, missing = 0;
    };
    // What --check needs to tell a box that lags behind the one it follows.
    struct Yoke {
        QString source;
        bool following = false;
        QString offered, followed; // empty: not known
    };

    QString profile;
    qint64 pid = 0;
    QString mode; // "window" or "headless"; empty in a file that does not say
    QString started;
    QStringList warnings;
    bool refreshing = false, retrying = false, updateRunning = false;
    std::optional<LastUpdate> lastUpdate;
    std::optional<Yoke> yoke;
    QString nextDue;
    QString lightsOffUntil; // empty: lit, or no light cycle

    QJsonObject toJson() const;
    static StatusFile fromJson(const QJsonObject& o);
};
QJsonObject lastUpdateJson(const StatusFile::LastUpdate& u);
QJsonObject yokeJson(const StatusFile::Yoke& y);
StatusFile::LastUpdate lastUpdateFromJson(const QJsonObject& o);
StatusFile::Yoke yokeFromJson(const QJsonObject& o);

// Writes it whole, readable by the user only; empty, or why not.
QString writeStatusFile(const QString& path, const StatusFile& status);
// The status file at path, when it can be read and is JSON. `own`: only a regular file of
// the user's, through no link (another user's file says nothing of this user's instance).
std::optional<StatusFile> readStatusFile(const QString& path, bool own = true);

} // namespace trillmate
