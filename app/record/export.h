#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <optional>

namespace trillmate {

struct TrainingInput;

// One set placed in a playback folder, as the playback log tells it, with each bout it
// offered.
struct Placement {
    struct Bout {
        qint64 recnum = 0;
        QString file;  // as the database holds it
        QString local; // the path read on this computer
        int durationMs = 0;
        QString sha256;         // of the file placed; empty: not known
        bool shaLogged = false; // taken at the placement, not at the export
        std::optional<int> opened;
    };
    struct LeftOut {
        qint64 recnum = 0, matched = 0;
        QString file, score;
    };
    QString updateId, trigger, bird, profile, folder, yokedTo;
    qint64 at = 0;
    qint64 removed = 0; // when the next set replaced it; 0: still in place
    qint64 sourceAt = 0;
    std::optional<int> ageDays;
    QList<Bout> bouts;
    QList<LeftOut> leftOut; // left out as re-recorded playback
};

// The sets placed from `begin` to `end` (seconds since the epoch), in time order, each with
// when the next replaced it and the opens counted while it stood. `marks` give the opens.
QList<Placement> readPlacements(const QString& playbackLog, const TrainingInput& marks,
                                qint64 begin, qint64 end);

// What --export asks for.
struct ExportRequest {
    QString profile;
    std::optional<QDate> from, to;
    QString dir;
};

// The dataset's files, written into `dir` (a new folder), from the placements; `progress`
// hears what is under way. Returns an empty text or why it could not be written.
struct ExportFacts {
    QString profile, species, methods, version;
    QDate from, to;
    QList<QPair<QString, QString>> settings; // a settings file read: its name and SHA-256
    QString finalDir;                        // where the folder will stand, for Raven's paths
};
QString writeExportFolder(const QString& dir, const QList<Placement>& placements,
                          const ExportFacts& facts, const QTimeZone& zone,
                          const std::function<void(const QString&)>& progress);

// trillmate --export: the folder written whole into a temporary beside DIR and renamed, so
// that it is whole or absent; an earlier export at DIR is replaced. Returns the exit status.
int runExport(const ExportRequest& request);
// The same from a playback log named here, and the session log beside it.
int exportFrom(const ExportRequest& request, const QString& playbackLog);

} // namespace trillmate
