/*
 * Keeps, as JSON, what a recovery needs to know about an update: the marker's text in its three
 * phases, and one small file per update in the "updates" folder under the state folder. markerText
 * and doneMarkerText build on the same head, and parseMarker and recordedReport read the keys
 * back, so a key has to change on both sides at once. A state file is written by noteBegun,
 * written again by noteRecordPending when a record has to wait, and removed by noteEnded;
 * begunUpdate and pendingRecords look it up in between. The marker file itself isn't touched here:
 * callers pass and get its bytes.
 */
#include "update_marker.h"

#include "platform/durable_file.h"
#include "runtime/profile.h"
#include "runtime/program_settings.h"
#include "runtime/regional_settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>

namespace trillmate::update_marker {

namespace {

QString begunFolder() {
    return stateFolder() + QStringLiteral("/updates");
}

// An id as the program makes them: a name in that folder, never a path.
bool plainId(const QString& id) {
    // No dot or slash is let through, so an id read from a marker, "../x" say, can't lead out of
    // the folder when it is joined to a path. An empty id fails too.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
    return plain.match(id).hasMatch();
}

// Nothing is returned only when the file can't be opened. Text that isn't valid JSON gives an
// empty object, and so a BegunUpdate with both strings empty.
std::optional<BegunUpdate> readBegun(const QString& path) {
    QFile file;
    if (!openOwnForReading(file, path))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    return BegunUpdate{o.value(QStringLiteral("profile")).toString(),
                       o.value(QStringLiteral("folder")).toString()};
}

} // namespace

void noteBegun(const UpdateMarker& m, const QString& folderIdentity) {
    if (!plainId(m.id))
        return;
    // noteRecordPending makes no such call: it counts on noteBegun having run first.
    makeStateFolder();
    writePrivateFile(begunFolder() + QLatin1Char('/') + m.id + QStringLiteral(".json"),
                     QJsonDocument(QJsonObject{{QStringLiteral("profile"), m.profile},
                                               {QStringLiteral("folder"), folderIdentity}})
                         .toJson(QJsonDocument::Compact));
}

// The same file stands for the begun update and for its pending record, so this drops a record
// still waiting in it. Call it after noteRecordPending only once that record is written.
void noteEnded(const QString& id) {
    if (plainId(id))
        QFile::remove(begunFolder() + QLatin1Char('/') + id + QStringLiteral(".json"));
}

// Uses noteBegun's file name and repeats its two keys, so begunUpdate still finds the update. The
// added "record" key is what makes pendingRecords pick the file up.
void noteRecordPending(const UpdateMarker& m, const QString& folderIdentity,
                       const QStringList& fields, const QString& finished) {
    if (!plainId(m.id))
        return;
    writePrivateFile(begunFolder() + QLatin1Char('/') + m.id + QStringLiteral(".json"),
                     QJsonDocument(QJsonObject{{QStringLiteral("profile"), m.profile},
                                               {QStringLiteral("folder"), folderIdentity},
                                               {QStringLiteral("finished"), finished},
                                               {QStringLiteral("noted"),
                                                double(QDateTime::currentMSecsSinceEpoch())},
                                               {QStringLiteral("record"), toJson(fields)}})
                         .toJson(QJsonDocument::Compact));
}

// Files without a "record" key belong to updates that are begun but have no record waiting; they
// are passed over, as are those of other profiles and those that can't be opened.
QList<PendingRecord> pendingRecords(const QString& profile) {
    QList<PendingRecord> out;
    for (const QString& name :
         QDir(begunFolder()).entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file;
        if (!openOwnForReading(file, begunFolder() + QLatin1Char('/') + name))
            continue;
        // The limit is larger than readBegun's because the record's fields come with the file.
        // Text that doesn't parse gives an empty object, which the next test drops.
        const QJsonObject o = QJsonDocument::fromJson(file.read(1024 * 1024)).object();
        if (!o.contains(QStringLiteral("record")) ||
            o.value(QStringLiteral("profile")).toString() != profile)
            continue;
        // Chopping 5 characters takes off ".json": "a1-b2.json" gives the id "a1-b2", which
        // noteEnded accepts. The time was stored as a double, which holds milliseconds since the
        // epoch exactly.
        out.append({name.chopped(5), o.value(QStringLiteral("finished")).toString(),
                    stringsOf(o.value(QStringLiteral("record"))),
                    qint64(o.value(QStringLiteral("noted")).toDouble())});
    }
    // The folder lists its files by name, which says nothing of when they were kept. Two kept in
    // the same millisecond stay in name order.
    std::stable_sort(out.begin(), out.end(), [](const PendingRecord& a, const PendingRecord& b) {
        return a.noted < b.noted;
    });
    return out;
}

// With a plain id only the file of that name counts, and its folder isn't compared with
// folderIdentity here: the caller has both to compare.
std::optional<BegunUpdate> begunUpdate(const QString& id, const QString& folderIdentity) {
    if (plainId(id))
        return readBegun(begunFolder() + QLatin1Char('/') + id + QStringLiteral(".json"));
    // An id that is present but not plain ends here instead of falling back to the folder search.
    // An empty identity must not be searched for either: a file that didn't parse has an empty one
    // and would match.
    if (!id.isEmpty() || folderIdentity.isEmpty())
        return std::nullopt;
    for (const QString& name :
         QDir(begunFolder()).entryList({QStringLiteral("*.json")}, QDir::Files))
        if (const auto b = readBegun(begunFolder() + QLatin1Char('/') + name);
            b && b->folderIdentity == folderIdentity)
            return b;
    return std::nullopt;
}

QJsonArray toJson(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

// A value that isn't an array gives an empty list. An element that isn't a string becomes an empty
// string and keeps its place, so ["a", 3] gives two entries.
QStringList stringsOf(const QJsonValue& v) {
    QStringList out;
    for (const QJsonValue& e : v.toArray())
        out.append(e.toString());
    return out;
}

namespace {

// The third element is written only for a bout that was not placed; missingOf reads its absence as
// false.
QJsonArray missingJson(const QList<MissingBout>& missing) {
    QJsonArray out;
    for (const MissingBout& b : missing)
        out.append(b.notPlaced ? QJsonArray{b.source, b.reason, true}
                               : QJsonArray{b.source, b.reason});
    return out;
}

// Reading past the end of a QJsonArray gives an undefined value, which converts to an empty string
// or false, so short entries need no check.
QList<MissingBout> missingOf(const QJsonValue& v) {
    QList<MissingBout> out;
    for (const QJsonValue& b : v.toArray()) {
        const QJsonArray parts = b.toArray();
        out.append({parts.at(0).toString(), parts.at(1).toString(), parts.at(2).toBool()});
    }
    return out;
}

QJsonObject localJson(const QMap<QString, QString>& localOf) {
    QJsonObject out;
    for (auto it = localOf.begin(); it != localOf.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QMap<QString, QString> localOf(const QJsonValue& v) {
    QMap<QString, QString> out;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

// A copied source's recnum and duration, by its path.
QJsonObject factsJson(const QMap<QString, BoutFacts>& factsOf) {
    // The recnum goes in as a double, exact up to 2^53. Recnum 20 lasting 850 ms is stored as
    // [20,850].
    QJsonObject out;
    for (auto it = factsOf.begin(); it != factsOf.end(); ++it)
        out.insert(it.key(), QJsonArray{double(it->recnum), it->duration});
    return out;
}

// An entry of the wrong shape isn't left out: it comes back with zeros.
QMap<QString, BoutFacts> factsOf(const QJsonValue& v) {
    QMap<QString, BoutFacts> out;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QJsonArray pair = it.value().toArray();
        out.insert(it.key(), {qint64(pair.at(0).toDouble()), pair.at(1).toInt()});
    }
    return out;
}

} // namespace

namespace {

QJsonObject markerHead(const UpdateMarker& m, const QString& phase) {
    return {{QStringLiteral("bird"), m.birdId},
            {QStringLiteral("min_duration_ms"), m.minDuration},
            {QStringLiteral("max_duration_ms"), m.maxDuration},
            {QStringLiteral("trigger"), triggerWord(m.trigger)},
            {QStringLiteral("started"), isoWithOffset(m.started)},
            {QStringLiteral("id"), m.id},
            {QStringLiteral("profile"), m.profile},
            {QStringLiteral("phase"), phase}};
}

} // namespace

// The pointer alone chooses the phase: null gives "staging" and just the head, since nothing is
// ready to be carried out yet.
QByteArray markerText(const UpdateMarker& m, const Replacing* r) {
    QJsonObject o = markerHead(m, r ? phaseReplacing : phaseStaging);
    if (r) {
        QJsonArray placements;
        for (const Placement& p : r->placements)
            placements.append(QJsonArray{p.temp, p.name});
        o.insert(QStringLiteral("delete"), toJson(r->deletions));
        o.insert(QStringLiteral("place"), placements);
        o.insert(QStringLiteral("selected"), r->selected);
        o.insert(QStringLiteral("copied"), toJson(r->result.copied));
        o.insert(QStringLiteral("missing"), missingJson(r->result.missing));
        // Left out when no path was mapped; an absent key reads back as an empty map.
        if (!r->result.localOf.isEmpty())
            o.insert(QStringLiteral("local"), localJson(r->result.localOf));
        o.insert(QStringLiteral("facts"), factsJson(r->result.factsOf));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Has no "delete" or "place" key, as nothing is left to carry out. Bird, durations, trigger and
// start come from the marker through the head, not from the report, and recordedReport doesn't
// fill them in.
QByteArray doneMarkerText(const UpdateMarker& m, const UpdateReport& r) {
    QJsonObject o = markerHead(m, phaseDone);
    o.insert(QStringLiteral("outcome"), outcomeWord(r.outcome));
    o.insert(QStringLiteral("finished"), isoWithOffset(r.finished));
    o.insert(QStringLiteral("selected"), r.selected);
    o.insert(QStringLiteral("copied"), toJson(r.copied));
    o.insert(QStringLiteral("missing"), missingJson(r.missing));
    o.insert(QStringLiteral("deleted"), toJson(r.deleted));
    if (!r.held.isEmpty())
        o.insert(QStringLiteral("held"), toJson(r.held));
    o.insert(QStringLiteral("error"), r.errorText());
    o.insert(QStringLiteral("db_host"), r.dbHost);
    if (!r.localOf.isEmpty())
        o.insert(QStringLiteral("local"), localJson(r.localOf));
    o.insert(QStringLiteral("facts"), factsJson(r.factsOf));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

MarkerContents parseMarker(const QByteArray& text) {
    MarkerContents c;
    QJsonParseError error{};
    // A marker that doesn't parse gives an empty object, so every value below is empty or zero.
    // The empty id is the case for which begunUpdate searches by folder.
    const QJsonObject o = QJsonDocument::fromJson(text, &error).object();
    UpdateMarker& m = c.marker;
    m.birdId = o.value(QStringLiteral("bird")).toString();
    m.minDuration = o.value(QStringLiteral("min_duration_ms")).toInt();
    m.maxDuration = o.value(QStringLiteral("max_duration_ms")).toInt();
    // An unknown or absent word leaves the marker's default trigger.
    m.trigger = triggerFromWord(o.value(QStringLiteral("trigger")).toString()).value_or(m.trigger);
    m.started = QDateTime::fromString(o.value(QStringLiteral("started")).toString(), Qt::ISODate);
    m.id = o.value(QStringLiteral("id")).toString();
    m.profile = o.value(QStringLiteral("profile")).toString();
    if (error.error != QJsonParseError::NoError)
        return c; // a marker cut short by the kill still tells that an update never ended
    c.phase = o.value(QStringLiteral("phase")).toString();
    c.whole = o;
    Replacing& r = c.replacing;
    r.deletions = stringsOf(o.value(QStringLiteral("delete")));
    for (const QJsonValue& p : o.value(QStringLiteral("place")).toArray()) {
        const QStringList pair = stringsOf(p);
        // Anything but a pair is dropped, so the two indexes are always in range.
        if (pair.size() == 2)
            r.placements.append({pair[0], pair[1]});
    }
    r.selected = o.value(QStringLiteral("selected")).toInt();
    r.result.copied = stringsOf(o.value(QStringLiteral("copied")));
    r.result.missing = missingOf(o.value(QStringLiteral("missing")));
    r.result.localOf = localOf(o.value(QStringLiteral("local")));
    r.result.factsOf = factsOf(o.value(QStringLiteral("facts")));
    return c;
}

UpdateReport recordedReport(const QJsonObject& o) {
    UpdateReport r;
    // Only the exact word for Replaced counts as success; any other, an absent one included,
    // becomes Error.
    r.outcome = o.value(QStringLiteral("outcome")).toString() ==
                        outcomeWord(UpdateReport::Outcome::Replaced)
                    ? UpdateReport::Outcome::Replaced
                    : UpdateReport::Outcome::Error;
    r.finished = QDateTime::fromString(o.value(QStringLiteral("finished")).toString(), Qt::ISODate);
    r.selected = o.value(QStringLiteral("selected")).toInt();
    r.copied = stringsOf(o.value(QStringLiteral("copied")));
    r.missing = missingOf(o.value(QStringLiteral("missing")));
    r.deleted = stringsOf(o.value(QStringLiteral("deleted")));
    r.held = stringsOf(o.value(QStringLiteral("held")));
    // The marker kept only the error's text, so the fault comes back as kind Other with 0. Without
    // text no fault is set.
    if (const QString error = o.value(QStringLiteral("error")).toString(); !error.isEmpty())
        r.fault = Fault{Fault::Kind::Other, 0, error};
    r.dbHost = o.value(QStringLiteral("db_host")).toString();
    r.localOf = localOf(o.value(QStringLiteral("local")));
    r.factsOf = factsOf(o.value(QStringLiteral("facts")));
    return r;
}

} // namespace trillmate::update_marker
