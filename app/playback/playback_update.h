#pragma once

#include "playback/bout_selection.h"
#include "playback/echo_guard.h"
#include "playback/folder_record.h"
#include "runtime/folder_rules.h"
#include "runtime/path_rules.h"
#include "update_report.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

namespace trillmate {

class FolderHandle;

class FileListing;
class FolderHandle;
class MyQuery;

// Copies source onto target so that target is never seen half-written: the data goes to a
// hidden temporary file beside the target, flushed to disk, which is renamed onto it when
// complete. A failed copy leaves no temporary behind. Returns whether target now holds the
// copy.
bool copyReplacing(const QString& source, const QString& target);

// What an update was asked to do; written to the playback folder while it runs, so that an
// update that never ended is found afterwards.
struct UpdateMarker {
    QString birdId;
    int minDuration = 0;
    int maxDuration = 0;
    Trigger trigger = Trigger::Button;
    QDateTime started;
    QString id;           // the update's own, in its marker and its log record
    QString profile = {}; // the profile whose update it is, and whose log keeps its record
};

struct ReplaceResult {
    QStringList copied;               // source paths as the database holds them, in selection order
    QMap<QString, QString> localOf;   // a copied source that a rule mapped: the path read
    QMap<QString, BoutFacts> factsOf; // a copied source: its recnum and duration
    QList<MissingBout> missing;       // bouts not copied
    QStringList deleted;              // bare names of the files deleted
    QStringList held; // bare names another program held open: each kept its old content
};

// Whether a file name is one this program keeps for itself in a playback folder.
bool reservedFileName(const QString& name);

// Replaces the playback list without ever emptying it by a failure. Every readable source is
// first staged as a hidden temporary in the folder (flushed to disk); when the folder cannot
// be written (no space, read-only, access denied) the temporaries are removed, nothing is
// deleted, and EInOutError names the folder and the reason. When not one bout could be
// staged, EInOutError says so and nothing is deleted. Then the marker records what is left
// to do, the listed files are deleted (not a file that is itself one of the sources, not one
// the lab made read-only), the folder re-read, `pause` called, and the temporaries renamed
// onto their names; a step that fails after the deletions throws too. `onStep`, when given,
// hears "staged NAME", "deleted NAME" and "renamed NAME" as each is done; `deleted`, when
// given, gets each deleted name as it goes, a failure after the deletions included.
// Of bouts that share a file name, the last (oldest) one is placed; the others are missing
// "same name as recnum RECNUM", and not placed. A name the folder's filesystem cannot hold is
// missing with the system's reason. The same in a folder held open: once the update touched the
// folder (`touched`), its marker is left for the caller to remove after the update's record is
// written. `begin`, when given, is asked once the sources are checked, before the first write:
// false drops the update (UpdateDropped) with the folder untouched.
ReplaceResult replacePlaybackList(const FolderHandle& folder, FileListing& list,
                                  const QList<SelectedBout>& sources,
                                  const std::function<void()>& pause, const UpdateMarker& marker,
                                  const std::function<void(const QString&)>& onStep,
                                  QStringList* deleted, bool* touched,
                                  const std::function<bool()>& begin = {});
// Thrown when `begin` said no: the update was dropped before its first write to the folder.
struct UpdateDropped {};
ReplaceResult replacePlaybackList(FileListing& list, const QList<SelectedBout>& sources,
                                  const std::function<void()>& pause,
                                  const UpdateMarker& marker = {},
                                  const std::function<void(const QString&)>& onStep = {},
                                  QStringList* deleted = nullptr);
inline ReplaceResult replacePlaybackList(FileListing& list, const QStringList& sources,
                                         const std::function<void()>& pause,
                                         const UpdateMarker& marker = {},
                                         const std::function<void(const QString&)>& onStep = {},
                                         QStringList* deleted = nullptr) {
    return replacePlaybackList(list, boutsOf(sources), pause, marker, onStep, deleted);
}

// An update that never ended, as its marker tells it.
struct InterruptedUpdate {
    UpdateMarker marker;
    int selected = 0;
    // Set when every copy had been staged: the recovery then finished the update.
    std::optional<ReplaceResult> completed;
    // Set when the update had ended and only its record may be missing: that record.
    std::optional<UpdateReport> recorded;
};

// Finishes or undoes an update that never ended in a playback folder. Once it had staged and
// flushed every copy, its deletions and renames are carried out; before that, its
// temporaries are removed. This program's other temporaries (never other hidden files) and
// the marker go too. Returns what the marker told, if there was one. Only a marker that is
// the program's own (a regular file of this user's that nobody else may write) is acted on:
// another throws EInOutError naming it, and is left in place.
std::optional<InterruptedUpdate> recoverInterruptedUpdate(const FolderHandle& folder);
std::optional<InterruptedUpdate> recoverInterruptedUpdate(const QString& folder);

// What an update takes, read when it starts.
struct UpdateRequest {
    QString birdId;
    int minDuration = 0;
    int maxDuration = 0;
    QString folder;     // empty: none is in use
    QStringList listed; // the playback list as last shown: only these names are deleted
    Trigger trigger = Trigger::Button;
    QList<BirdFolder> birds; // their folders are never a playback folder
    bool confirmed = false;  // the lab chose the folder as it is (settings, session, or asked)
    // The folder's identity as its lock holds it: another folder at its path is refused.
    // Empty: whatever folder is there. A link at the path is refused unless the folder was
    // chosen through one.
    QString folderIdentity;
    bool folderViaLink = false;
    QString folderLink; // such a link's owner and target when it was chosen (linkIdentity)
    PathRules paths;
    QString hatched; // the bird's hatching date as the window shows it, for its age
    int interval = 0;
    // A yoked profile's update: these bouts, in this order, in place of a selection; the box
    // followed and the time of its record.
    std::optional<QList<SelectedBout>> fixed;
    QString yokedTo;
    QDateTime sourceTime;
    // The guard against the box's own playback re-recorded (not for a yoked set).
    EchoSettings echo;
};

// Lets an update be dropped for as long as it has not touched the playback folder.
class UpdateGate {
public:
    // The update is about to touch the folder; false when it was dropped first.
    bool enter() {
        int open = Open;
        return state_.compare_exchange_strong(open, Touching);
    }
    bool dropped() const { return state_ == Dropped; }
    // Drops the update unless it is touching the folder already; false then.
    bool drop() {
        int open = Open;
        return state_.compare_exchange_strong(open, Dropped) || state_ == Dropped;
    }

private:
    enum { Open, Touching, Dropped };
    std::atomic<int> state_{Open};
};

// One playback list update from start to end: the selection, the replacement, the log record
// and the outcome. It touches no widget and throws nothing: a failure is its report.
class PlaybackUpdater {
public:
    explicit PlaybackUpdater(PlaybackLog log, QString profile = QStringLiteral("default"))
        : log_(std::move(log)), profile_(std::move(profile)) {}

    const PlaybackLog& log() const { return log_; }
    // Hears each step of an update that touches the folder: "staged NAME", "deleted NAME",
    // "renamed NAME", then "done" (the folder holds the new set) and "recorded".
    void setOnStep(std::function<void(const QString&)> onStep) { onStep_ = std::move(onStep); }

    // Runs an update and writes its record: replaced, no-match (the folder untouched), or
    // error. An update dropped through the gate before it touched the folder writes nothing
    // and comes back `dropped`.
    UpdateReport run(MyQuery& query, const UpdateRequest& request,
                     const std::function<void()>& pause, UpdateGate* gate = nullptr);

    // Finishes or undoes an update that a kill ended, and records it as interrupted, with
    // the counts of what it completed. Returns its record, if one was found.
    // A record already in the log for that update is not written again.
    std::optional<UpdateReport> recover(const QString& folder);
    std::optional<UpdateReport> recover(const FolderHandle& folder);

private:
    // After the folder was touched: the done marker, the record, the marker's removal.
    void finishTouched(const FolderHandle& folder, const UpdateMarker& marker,
                       UpdateReport& report);
    // Appends the record; `keepTime`: the report's end time is already set.
    void record(UpdateReport& report, bool keepTime = false) {
        record(report, keepTime, log_, profile_);
    }
    // To another profile's log, for its update that this one recovered.
    void record(UpdateReport& report, bool keepTime, const PlaybackLog& log,
                const QString& profile);

    PlaybackLog log_;
    QString profile_;
    std::function<void(const QString&)> onStep_;
};

} // namespace trillmate
