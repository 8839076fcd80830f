// Finishing or undoing an update that a kill ended, as its marker tells it.
#include "playback/folder_files.h"
#include "playback/folder_record.h"
#include "playback/playback_update.h"
#include "playback/replacement.h"
#include "playback/update_marker.h"
#include "runtime/errors.h"
#include "runtime/profile.h"

#include <QDir>
#include <QFile>

namespace trillmate {

using namespace folder_files;
using namespace update_marker;
using namespace replacement;

namespace {

ReplaceResult carryOutRecovery(const FolderHandle& folder, const Replacing& r) {
    QString reason;
    ReplaceResult done = r.result;
    const CarriedOut carried = carryOut(folder, r, {}, {}, &reason, true, nullptr);
    // The update's deletions, whether the kill came before or after them: each listed name is
    // gone now, or taken by its new file (unless a program held it, and its old file stays).
    QStringList placed;
    for (const Placement& p : r.placements)
        if (!carried.heldPlacements.contains(p.name))
            placed.append(p.name);
    for (const QString& name : r.deletions)
        if (bareName(name) && (placed.contains(name) || !folder.facts(name).exists()))
            done.deleted.append(name);
    for (const QString& name : carried.failed)
        unplace(done, name, reason);
    settleHeld(done, carried);
    return done;
}

// The marker, if there is one; only one of the program's own is read, and another is left
// where it is, holding the folder until it goes.
std::optional<MarkerContents> readOwnMarker(const FolderHandle& folder) {
    const EntryFacts f = folder.facts(markerName);
    if (!f.exists())
        return std::nullopt;
    QFile file;
    if (!f.ownFile(true) || !folder.openOwn(markerName, true, file))
        throw EForeignEntry(folder.notOurs(markerName, f) +
                            QStringLiteral("; the playback folder is held until it is removed"));
    MarkerContents c = parseMarker(file.read(16 * 1024 * 1024));
    // Ours by owner is not enough: a file of ours that another member renamed to the marker's
    // name is not a marker. Only an update that this user's state says was begun is one.
    const auto begun = begunUpdate(c.marker.id, folder.identity());
    if (!begun)
        throw EForeignEntry(
            QStringLiteral("%1 names no update that this user began: not the program's own; "
                           "the playback folder is held until it is removed")
                .arg(QDir::toNativeSeparators(folder.entryPath(markerName))));
    if (c.marker.profile.isEmpty())
        c.marker.profile = begun->profile;
    return c;
}

void dropMarker(const FolderHandle& folder) {
    removeOwnTemporaries(folder);
    folder.remove(markerName);
    folder.sync();
}

std::optional<InterruptedUpdate> recoverFrom(const FolderHandle& folder,
                                             const std::optional<MarkerContents>& c,
                                             bool keepMarker = false) {
    std::optional<InterruptedUpdate> found;
    if (c) {
        found.emplace();
        found->marker = c->marker;
        if (c->phase == phaseReplacing) {
            found->selected = c->replacing.selected;
            found->completed = carryOutRecovery(folder, c->replacing);
            keepPlacedInRecord(folder, found->completed->copied);
        } else if (c->phase == phaseDone) {
            found->recorded = recordedReport(c->whole);
        }
        if (keepMarker)
            removeOwnTemporaries(folder);
        else
            dropMarker(folder), noteEnded(c->marker.id);
    } else {
        removeOwnTemporaries(folder);
    }
    return found;
}

} // namespace

std::optional<InterruptedUpdate> recoverInterruptedUpdate(const FolderHandle& folder) {
    return recoverFrom(folder, readOwnMarker(folder));
}

std::optional<InterruptedUpdate> recoverInterruptedUpdate(const QString& folder) {
    return recoverInterruptedUpdate(FolderHandle(folder));
}

std::optional<UpdateReport> PlaybackUpdater::recover(const FolderHandle& folder) {
    // The marker goes last, after the record: a kill in between leaves it to say so again,
    // and the record's update id keeps a second one from being written.
    const std::optional<MarkerContents> c = readOwnMarker(folder);
    // The record goes to the log of the profile whose update it was, checked there: a
    // recovery by another profile writes no second one of its own.
    const bool theirs = c && !c->marker.profile.isEmpty() && c->marker.profile != profile_ &&
                        validProfileName(c->marker.profile);
    const PlaybackLog log = theirs ? PlaybackLog(Profile{c->marker.profile}.logPath()) : log_;
    if (c && !c->marker.id.isEmpty() && log.holdsUpdate(c->marker.id)) {
        if (c->phase == phaseReplacing)
            carryOutRecovery(folder, c->replacing);
        dropMarker(folder);
        noteEnded(c->marker.id);
        return std::nullopt;
    }
    const std::optional<InterruptedUpdate> found = recoverFrom(folder, c, true);
    if (!found)
        return std::nullopt;
    const UpdateMarker& marker = found->marker;
    UpdateReport report;
    if (found->recorded) {
        report = *found->recorded;
    } else {
        report.outcome = UpdateReport::Outcome::Interrupted;
        report.started = marker.started;
        if (found->completed) {
            report.completed = true;
            report.selected = found->selected;
            report.copied = found->completed->copied;
            report.localOf = found->completed->localOf;
            report.factsOf = found->completed->factsOf;
            report.missing = found->completed->missing;
            report.deleted = found->completed->deleted;
            report.held = found->completed->held;
            digestPlaced(folder.path(), report);
        }
    }
    report.trigger = marker.trigger;
    report.birdId = marker.birdId;
    report.minDuration = marker.minDuration;
    report.maxDuration = marker.maxDuration;
    report.playbackFolder = folder.path();
    report.updateId = marker.id;
    record(report, found->recorded && report.finished.isValid(), log,
           theirs ? marker.profile : profile_);
    // Not written (a full disk): kept in the state folder for the profile's next record.
    UpdateMarker owner = marker;
    owner.profile = theirs ? marker.profile : profile_;
    if (!report.logError.isEmpty())
        noteRecordPending(owner, folder.identity(), PlaybackLog::fields(report),
                          isoWithOffset(report.finished));
    dropMarker(folder);
    if (report.logError.isEmpty())
        noteEnded(marker.id);
    return report;
}

std::optional<UpdateReport> PlaybackUpdater::recover(const QString& folder) {
    return recover(FolderHandle(folder));
}

} // namespace trillmate
