#include "playback_update.h"

#include "bird_records/database.h"
#include "platform/durable_file.h"
#include "platform/native_dir.h"
#include "playback/folder_files.h"
#include "playback/folder_record.h"
#include "playback/log_csv.h"
#include "playback/update_marker.h"
#include "runtime/errors.h"
#include "runtime/file_listing.h"
#include "runtime/folder_rules.h"
#include "runtime/regional_settings.h"

#include <QDir>
#include <QUuid>

namespace trillmate {

using namespace folder_files;
using namespace update_marker;

namespace {

UpdateReport reportOf(const UpdateRequest& request) {
    UpdateReport report;
    report.trigger = request.trigger;
    report.birdId = request.birdId;
    report.minDuration = request.minDuration;
    report.maxDuration = request.maxDuration;
    report.playbackFolder = request.folder;
    report.listing = request.listed;
    report.interval = request.interval;
    report.yokedTo = request.yokedTo;
    report.sourceTime = request.sourceTime;
    try {
        const QDateTime now = wallClockNow();
        report.birdAgeDays =
            ageInDays(strToDateTime(request.hatched, RegionalSettings::system(), now.date()), now);
    } catch (const Exception&) {
        // a date that does not read: the record says nothing of the age
    }
    return report;
}

// A folder that holds others' files is used only once the lab confirmed it.
void requireConfirmed(const FolderHandle& folder, const UpdateRequest& request,
                      const FolderRecord& record) {
    if (record.confirmed)
        return;
    const QStringList foreign = foreignFiles(folder, request.listed, record);
    if (!foreign.isEmpty())
        throw EInOutError(QStringLiteral("The playback folder %1 holds files the program did not "
                                         "put there (%2) and was never confirmed as the playback "
                                         "folder: nothing was deleted; press \"Update sounds\" to "
                                         "be asked")
                              .arg(QDir::toNativeSeparators(request.folder),
                                   foreign.mid(0, 5).join(QStringLiteral(", "))));
}

// The new set goes into the folder; its record names the files that are ours from now on.
void replaceInto(const FolderHandle& folder, const UpdateRequest& request,
                 const QList<SelectedBout>& bouts, const std::function<void()>& pause,
                 const std::function<void(const QString&)>& onStep, UpdateReport& report,
                 UpdateMarker& marker, bool& touched, const QString& profile,
                 const std::function<bool()>& begin) {
    FolderRecord record = readFolderRecord(folder);
    record.confirmed = record.confirmed || request.confirmed;
    requireConfirmed(folder, request, record);
    FileListing listing(request.folder, request.listed);
    marker = {request.birdId,
              request.minDuration,
              request.maxDuration,
              request.trigger,
              QDateTime::currentDateTime(),
              QUuid::createUuid().toString(QUuid::WithoutBraces),
              profile};
    report.updateId = marker.id;
    const ReplaceResult result = replacePlaybackList(folder, listing, bouts, pause, marker, onStep,
                                                     &report.deleted, &touched, begin);
    report.copied = result.copied;
    report.held = result.held;
    report.localOf = result.localOf;
    report.factsOf = result.factsOf;
    report.missing = result.missing;
    report.listing = listing.items();
    report.outcome = UpdateReport::Outcome::Replaced;
    digestPlaced(folder.path(), report);
    // Kept where it matters: a folder the lab did not name in its settings or session. One
    // that cannot be written only means that the folder is asked about again.
    if (!request.confirmed || folder.facts(recordName).exists()) {
        record.files.clear();
        for (const QString& source : result.copied)
            record.files.append(boutFileName(source));
        writeFolderRecord(folder, record);
    }
}

// The update failed: its report says why, and what the folder holds now.
void noteFailure(UpdateReport& report, const std::optional<FolderHandle>& folder,
                 const QString& path) {
    report.outcome = UpdateReport::Outcome::Error;
    report.fault = currentFault();
    try {
        report.listing = folder ? folder->list() : FolderHandle(path).list();
    } catch (...) {
        report.listing.clear();
    }
}

// The bouts the update places: the selection, or a yoked set as its source placed it, checked
// against this PC's bouts table.
QList<SelectedBout> chosenBouts(MyQuery& query, const UpdateRequest& request, const QString& log,
                                UpdateReport& report) {
    QList<SelectedBout> bouts;
    if (request.fixed) {
        bouts = confirmYokedBouts(query, *request.fixed, request.birds, request.paths,
                                  &report.serverAnswered);
    } else {
        EchoChoice choice;
        bouts = guardedSelection(query, request.birdId, request.minDuration, request.maxDuration,
                                 request.paths, request.echo, log, request.folder, &choice);
        report.dbHost = query.connection()->hostInUse();
        report.serverAnswered = true;
        if (request.echo.on) {
            bouts = choice.set;
            for (const EchoExclusion& e : choice.excluded)
                report.echoExcluded.append(echoExclusionText(e));
        }
    }
    report.unmapped = firstUnmapped(bouts);
    return bouts;
}

} // namespace

UpdateReport PlaybackUpdater::run(MyQuery& query, const UpdateRequest& request,
                                  const std::function<void()>& pause, UpdateGate* gate) {
    UpdateReport report = reportOf(request);
    std::optional<FolderHandle> folder;
    bool touched = false;
    UpdateMarker marker;
    try {
        // Checked again here: the birds, and so the refused folders, may be newer than the
        // folder's choice.
        if (const auto problem = playbackFolderProblem(request.folder, request.birds))
            throw EInOutError(*problem + QStringLiteral("; nothing was touched"));
        const QList<SelectedBout> bouts = chosenBouts(query, request, log_.path(), report);
        report.selected = int(bouts.size());
        if (gate && gate->dropped()) {
            report.outcome = UpdateReport::Outcome::Dropped;
            return report;
        }
        // A link re-aimed, or put there again by another user, leads to a folder not chosen.
        if (request.folderViaLink && !request.folderLink.isEmpty() &&
            linkIdentity(request.folder) != request.folderLink)
            throwNoLongerChosen(request.folder);
        folder.emplace(request.folder, request.folderIdentity, request.folderViaLink);
        recover(*folder);
        requireOwnEntries(*folder);
        if (bouts.isEmpty())
            report.outcome = UpdateReport::Outcome::NoMatch;
        else
            // The gate is passed at the first write: until then an exit drops the update,
            // even while a hung share holds its checks of the sources.
            replaceInto(*folder, request, bouts, pause, onStep_, report, marker, touched, profile_,
                        [gate] { return !gate || gate->enter(); });
    } catch (const UpdateDropped&) {
        report.outcome = UpdateReport::Outcome::Dropped;
        return report;
    } catch (...) {
        noteFailure(report, folder, request.folder);
    }
    if (!touched) {
        record(report);
        return report;
    }
    finishTouched(*folder, marker, report);
    return report;
}

void PlaybackUpdater::finishTouched(const FolderHandle& folder, const UpdateMarker& marker,
                                    UpdateReport& report) {
    // The folder holds what the report says; a kill from here on still leaves one record.
    report.finished = QDateTime::currentDateTime();
    try {
        replaceHiddenFile(folder, markerName, doneMarkerText(marker, report));
    } catch (const FolderWriteError&) {
        // the replacing phase's marker stays: a recovery finds its id in the log
    }
    if (onStep_)
        onStep_(QStringLiteral("done"));
    record(report, true);
    // A record that the log did not take (a full disk) is kept in the state folder, and
    // written before the next one; the folder's next update is not held for it.
    const bool recorded = report.logError.isEmpty();
    if (!recorded)
        noteRecordPending(marker, folder.identity(), PlaybackLog::fields(report),
                          isoWithOffset(report.finished));
    if (onStep_)
        onStep_(QStringLiteral("recorded"));
    folder.remove(markerName);
    folder.sync();
    if (recorded)
        noteEnded(marker.id);
}

void PlaybackUpdater::record(UpdateReport& report, bool keepTime, const PlaybackLog& log,
                             const QString& profile) {
    if (!keepTime || !report.finished.isValid())
        report.finished = QDateTime::currentDateTime();
    report.profile = profile;
    // Records that a full disk held back go first, in their order, unless the log has them.
    for (const PendingRecord& pending : pendingRecords(profile)) {
        if (!log.holdsUpdate(pending.id) &&
            !appendCsvRecord(log.path(), PlaybackLog::header(), pending.fields).isEmpty())
            break;
        noteEnded(pending.id);
    }
    const QString error = log.append(report);
    report.logError = error.isEmpty()
                          ? QString()
                          : QDir::toNativeSeparators(log.path()) + QStringLiteral(": ") + error;
}

} // namespace trillmate
