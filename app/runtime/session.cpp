#include "session.h"

#include "program_settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace trillmate {

std::optional<Session> readSession(const QString& path, QString* why) {
    auto fail = [&](const QString& reason) -> std::optional<Session> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QFile file(path);
    if (!file.exists())
        return fail(QStringLiteral("no session has been saved yet"));
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(1024 * 1024), &error);
    const QJsonObject o = doc.object();
    if (error.error != QJsonParseError::NoError ||
        !o.value(QStringLiteral("interval_minutes")).isDouble())
        return fail(QStringLiteral("%1 is damaged").arg(QDir::toNativeSeparators(path)));
    Session s;
    s.birdId = o.value(QStringLiteral("bird_ID")).toString();
    s.playbackFolder = o.value(QStringLiteral("playback_folder")).toString();
    if (!QDir::isAbsolutePath(s.playbackFolder))
        s.playbackFolder.clear(); // names no folder: the default is used
    s.minDuration = o.value(QStringLiteral("min_duration_ms")).toInt(s.minDuration);
    s.maxDuration = o.value(QStringLiteral("max_duration_ms")).toInt(s.maxDuration);
    s.interval = o.value(QStringLiteral("interval_minutes")).toInt(s.interval);
    s.refreshing = o.value(QStringLiteral("refreshing")).toBool();
    return s;
}

QString writeSession(const QString& path, const Session& s) {
    const QJsonObject o{{QStringLiteral("bird_ID"), s.birdId},
                        {QStringLiteral("playback_folder"), s.playbackFolder},
                        {QStringLiteral("min_duration_ms"), s.minDuration},
                        {QStringLiteral("max_duration_ms"), s.maxDuration},
                        {QStringLiteral("interval_minutes"), s.interval},
                        {QStringLiteral("refreshing"), s.refreshing}};
    return writePrivateFile(path, QJsonDocument(o).toJson());
}

} // namespace trillmate
