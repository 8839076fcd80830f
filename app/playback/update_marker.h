#pragma once

#include "playback/playback_update.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

// The marker's format: the small hidden file that an update keeps in the playback folder
// while it runs, so that one a kill ended is found, and finished or undone, afterwards.
namespace trillmate::update_marker {

// One new file: the staged temporary (its bare name) and the name it takes.
struct Placement {
    QString temp;
    QString name;
    bool operator==(const Placement&) const = default;
};

// What is left to do once every copy is staged; a marker that holds it lets a recovery
// finish the update instead of undoing it.
struct Replacing {
    QStringList deletions; // bare names
    QList<Placement> placements;
    int selected = 0;
    ReplaceResult result;
};

inline const QString phaseStaging = QStringLiteral("staging");
inline const QString phaseReplacing = QStringLiteral("replacing");
// The folder holds the update's new set; only its record may still be missing from the log.
inline const QString phaseDone = QStringLiteral("done");

// The marker while staging (no `r`), and once every copy is staged.
QByteArray markerText(const UpdateMarker& m, const Replacing* r);
// The marker once the folder holds the new set: the update's record, in case a kill keeps it
// from the log.
QByteArray doneMarkerText(const UpdateMarker& m, const UpdateReport& r);

// The marker as a recovery reads it: what it was asked, its phase, and what is left.
struct MarkerContents {
    UpdateMarker marker;
    QString phase; // empty when it was cut short
    Replacing replacing;
    QJsonObject whole;
};
MarkerContents parseMarker(const QByteArray& text);
// The record a done marker holds.
UpdateReport recordedReport(const QJsonObject& o);

// The updates begun and not yet ended, kept in the user's own state folder, where nobody else
// may write: a marker in a playback folder is the program's only when it names one of them (a
// placed bout renamed to the marker's name in a group folder is ours by owner, but is not).
// Each names the profile that began it, and the folder, for a marker cut short before its id.
struct BegunUpdate {
    QString profile;
    QString folderIdentity;
};
void noteBegun(const UpdateMarker& m, const QString& folderIdentity);
void noteEnded(const QString& id);
// The update of that id; with no id, one begun in that folder.
std::optional<BegunUpdate> begunUpdate(const QString& id, const QString& folderIdentity);
// A finished update whose record the log did not take (a full disk): its fields are kept with
// it, to be written before the profile's next record.
struct PendingRecord {
    QString id;
    QString finished; // as the record writes it
    QStringList fields;
    qint64 noted = 0; // when it was kept: they are written in this order
};
void noteRecordPending(const UpdateMarker& m, const QString& folderIdentity,
                       const QStringList& fields, const QString& finished);
QList<PendingRecord> pendingRecords(const QString& profile);

QJsonArray toJson(const QStringList& list);
QStringList stringsOf(const QJsonValue& v);

} // namespace trillmate::update_marker
