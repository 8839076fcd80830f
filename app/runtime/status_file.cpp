/*
 * Converts a StatusFile to JSON and back, and moves that JSON to and from disk. Writing goes
 * through toJson to writePrivateFile; reading goes through a size-limited parse to fromJson. The
 * key names are spelt once in each direction, so a key changed on one side must be changed on the
 * other, or its value silently reads as empty, 0 or false.
 */
#include "status_file.h"

#include "platform/durable_file.h"
#include "runtime/program_settings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace trillmate {

using namespace Qt::StringLiterals;

QJsonObject lastUpdateJson(const StatusFile::LastUpdate& u) {
    return {{"time"_L1, u.time},       {"trigger"_L1, u.trigger}, {"bird"_L1, u.bird},
            {"outcome"_L1, u.outcome}, {"result"_L1, u.result},   {"copied"_L1, u.copied},
            {"missing"_L1, u.missing}};
}

QJsonObject yokeJson(const StatusFile::Yoke& y) {
    QJsonObject o{{"source"_L1, y.source}, {"following"_L1, y.following}};
    // An empty text is left out, and a missing key reads back as an empty text, so nothing is
    // lost.
    if (!y.offered.isEmpty())
        o.insert("offered"_L1, y.offered);
    if (!y.followed.isEmpty())
        o.insert("followed"_L1, y.followed);
    return o;
}

StatusFile::LastUpdate lastUpdateFromJson(const QJsonObject& u) {
    StatusFile::LastUpdate last;
    last.time = u.value("time"_L1).toString();
    last.trigger = u.value("trigger"_L1).toString();
    last.bird = u.value("bird"_L1).toString();
    last.outcome = u.value("outcome"_L1).toString();
    last.result = u.value("result"_L1).toString();
    last.copied = u.value("copied"_L1).toInt();
    last.missing = u.value("missing"_L1).toInt();
    return last;
}

StatusFile::Yoke yokeFromJson(const QJsonObject& y) {
    // The values fill the Yoke by position, so their order must match its members. Three of the
    // four are texts, and swapping two of those would still compile.
    return {y.value("source"_L1).toString(), y.value("following"_L1).toBool(),
            y.value("offered"_L1).toString(), y.value("followed"_L1).toString()};
}

QJsonObject StatusFile::toJson() const {
    // last_update is written even before there is an update, as {}, whereas yoke, next_due and
    // lights_off_until appear only when they have something to say.
    QJsonObject o{{"profile"_L1, profile},
                  {"pid"_L1, pid},
                  {"mode"_L1, mode},
                  {"started"_L1, started},
                  {"warnings"_L1, QJsonArray::fromStringList(warnings)},
                  {"refreshing"_L1, refreshing},
                  {"retrying"_L1, retrying},
                  {"update_running"_L1, updateRunning},
                  {"last_update"_L1, lastUpdate ? lastUpdateJson(*lastUpdate) : QJsonObject()}};
    if (yoke)
        o.insert("yoke"_L1, yokeJson(*yoke));
    if (!nextDue.isEmpty())
        o.insert("next_due"_L1, nextDue);
    if (!lightsOffUntil.isEmpty())
        o.insert("lights_off_until"_L1, lightsOffUntil);
    return o;
}

StatusFile StatusFile::fromJson(const QJsonObject& o) {
    StatusFile s;
    s.profile = o.value("profile"_L1).toString();
    s.pid = o.value("pid"_L1).toInteger();
    s.mode = o.value("mode"_L1).toString();
    s.started = o.value("started"_L1).toString();
    for (const QJsonValue& w : o.value("warnings"_L1).toArray())
        s.warnings.append(w.toString());
    s.refreshing = o.value("refreshing"_L1).toBool();
    s.retrying = o.value("retrying"_L1).toBool();
    s.updateRunning = o.value("update_running"_L1).toBool();
    // The empty object that toJson writes for no update leaves lastUpdate unset here.
    if (const QJsonObject u = o.value("last_update"_L1).toObject(); !u.isEmpty())
        s.lastUpdate = lastUpdateFromJson(u);
    // Presence alone decides for the yoke: even an empty object gives a Yoke, with empty texts and
    // following false.
    if (o.contains("yoke"_L1))
        s.yoke = yokeFromJson(o.value("yoke"_L1).toObject());
    s.nextDue = o.value("next_due"_L1).toString();
    s.lightsOffUntil = o.value("lights_off_until"_L1).toString();
    return s;
}

QString writeStatusFile(const QString& path, const StatusFile& status) {
    return writePrivateFile(path, QJsonDocument(status.toJson()).toJson(QJsonDocument::Indented));
}

std::optional<StatusFile> readStatusFile(const QString& path, bool own) {
    QFile file;
    // The caller learns only that there is no status; the reason for a failed open is not asked
    // for.
    if (!openRegularForReading(file, path, nullptr, own))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(1024 * 1024));
    // An empty file, broken JSON, text cut off at the 1 MiB limit and a top-level array all end
    // here.
    if (!doc.isObject())
        return std::nullopt;
    return StatusFile::fromJson(doc.object());
}

} // namespace trillmate
