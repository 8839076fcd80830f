#include "replacement.h"

#include "platform/durable_file.h"
#include "playback/folder_files.h"
#include "playback/replacement_plan.h"
#include "runtime/errors.h"
#include "runtime/file_listing.h"
#include "runtime/folder_rules.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <QUuid>

namespace trillmate {

using namespace folder_files;
using namespace update_marker;

namespace replacement {

namespace {

// Refusals that another program's open file causes are tried again for this long after the
// pause, this often: the playback software may be between two plays.
constexpr int heldRetryMs = 2000;
constexpr int heldRetryStepMs = 100;
const QString heldReason = QStringLiteral("held open by another program");

// Tries the held steps again until they pass or the bound ends; what passes leaves the lists.
void retryHeld(const FolderHandle& folder, QStringList& deletions, QList<Placement>& placements,
               QStringList* deleted, const std::function<void(const QString&)>& onStep) {
    QElapsedTimer waited;
    waited.start();
    while ((!deletions.isEmpty() || !placements.isEmpty()) && waited.elapsed() < heldRetryMs) {
        QThread::msleep(heldRetryStepMs);
        deletions.removeIf([&](const QString& name) {
            if (!folder.remove(name))
                return false;
            if (deleted)
                deleted->append(name);
            return true;
        });
        placements.removeIf([&](const Placement& p) {
            if (!folder.rename(p.temp, p.name))
                return false;
            if (onStep)
                onStep(QStringLiteral("renamed ") + p.name);
            return true;
        });
    }
}

// The deletions of a replacement; a name another program holds open is kept for a retry.
void deleteOld(const FolderHandle& folder, const Replacing& r,
               const std::function<void(const QString&)>& onStep, bool recovering,
               QStringList* deleted, CarriedOut& out) {
    // A recovery never deletes what the update placed, under any name the folder takes for it.
    const NameRule rule = recovering ? folderNameRule(folder) : NameRule();
    QSet<QString> placed;
    for (const Placement& p : r.placements)
        placed.insert(sameNameKey(p.name, rule));
    for (const QString& name : r.deletions) {
        if (!bareName(name) || (recovering && placed.contains(sameNameKey(name, rule))))
            continue;
        if (recovering) {
            const EntryFacts f = folder.facts(name);
            if (f.kind != EntryFacts::Kind::File || f.readOnly)
                continue;
        }
        bool held = false;
        if (folder.remove(name, nullptr, &held) && deleted)
            deleted->append(name);
        else if (held)
            out.heldDeletions.append(name);
        if (onStep)
            onStep(QStringLiteral("deleted ") + name);
    }
}

} // namespace

CarriedOut carryOut(const FolderHandle& folder, const Replacing& r,
                    const std::function<void()>& pause,
                    const std::function<void(const QString&)>& onStep, QString* reason,
                    bool recovering, QStringList* deleted) {
    CarriedOut out;
    deleteOld(folder, r, onStep, recovering, deleted, out);
    if (pause)
        pause();
    QList<Placement> waiting;
    for (const Placement& p : r.placements) {
        if (!bareName(p.temp) || !bareName(p.name) || !ownTemporary.match(p.temp).hasMatch() ||
            reservedFileName(p.name))
            continue;
        if (recovering) {
            if (!folder.facts(p.temp).ownFile(false))
                continue; // renamed before the kill, or not ours
            const EntryFacts target = folder.facts(p.name);
            if (target.kind == EntryFacts::Kind::Folder || target.madeReadOnly()) {
                folder.remove(p.temp);
                out.failed.append(p.name);
                continue;
            }
        }
        bool held = false;
        if (folder.rename(p.temp, p.name, reason, &held)) {
            if (onStep)
                onStep(QStringLiteral("renamed ") + p.name);
        } else if (held) {
            waiting.append(p);
        } else {
            out.failed.append(p.name);
        }
    }
    retryHeld(folder, out.heldDeletions, waiting, deleted, onStep);
    for (const Placement& p : waiting) {
        folder.remove(p.temp);
        out.heldPlacements.append(p.name);
    }
    folder.sync();
    return out;
}

void unplace(ReplaceResult& result, const QString& name, const QString& reason) {
    for (qsizetype i = result.copied.size() - 1; i >= 0; --i)
        if (boutFileName(result.copied[i]) == name) {
            result.localOf.remove(result.copied[i]);
            result.factsOf.remove(result.copied[i]);
            result.missing.append({result.copied.takeAt(i), reason});
        }
}

void settleHeld(ReplaceResult& result, const CarriedOut& done) {
    for (const QString& name : done.heldPlacements)
        unplace(result, name, heldReason);
    result.held = done.heldDeletions + done.heldPlacements;
    result.held.removeDuplicates(); // a new file's name, whose old file could not go either
}

} // namespace replacement

using namespace replacement;

namespace {

// The files an update has put in the folder. The temporaries not renamed are removed when it
// ends, by success or failure; the marker too while nothing was touched. Once the update
// touched the folder, the marker stays until its record is written.
class Staging {
public:
    explicit Staging(const FolderHandle& folder) : folder_(folder) {}
    ~Staging() {
        removeAll();
        if (marker_ && !touched_) {
            folder_.remove(markerName);
            noteEnded(id_);
        }
    }

    // The first marker is made new, never through what stands at its name: cut short, it
    // still tells of an update. It is noted as begun first, so that a recovery trusts it.
    void writeMarker(const UpdateMarker& marker) {
        noteBegun(marker, folder_.identity());
        id_ = marker.id;
        marker_ = true;
        createMarker(folder_, markerText(marker, nullptr));
    }
    // From here on, a recovery finishes the update: the marker is replaced whole, after the
    // temporaries' names are on disk.
    void markReplacing(const UpdateMarker& marker, const Replacing& r) {
        folder_.sync();
        replaceHiddenFile(folder_, markerName, markerText(marker, &r));
        folder_.sync();
        touched_ = true;
    }
    bool touched() const { return touched_; }
    void add(const QString& temp) { temps_.append(temp); }
    void discard(const QString& temp) {
        if (temps_.removeOne(temp))
            folder_.remove(temp);
    }
    void removeAll() {
        for (const QString& t : temps_)
            folder_.remove(t);
        temps_.clear();
    }

private:
    const FolderHandle& folder_;
    QStringList temps_;
    QString id_;
    bool marker_ = false;
    bool touched_ = false;
};

QString noneReadable(qsizetype selected, const QList<MissingBout>& missing) {
    const auto named = std::find_if(missing.begin(), missing.end(),
                                    [](const MissingBout& m) { return !m.source.isEmpty(); });
    const QString example = named == missing.end() ? QString() : named->source;
    const QString why = named == missing.end() || named->reason.isEmpty()
                            ? QString()
                            : QStringLiteral(": ") + named->reason;
    return QStringLiteral("None of the %1 selected bouts' sound files can be read (for example "
                          "\"%2\"%3); the playback folder was left as it is")
        .arg(selected)
        .arg(QDir::toNativeSeparators(example), why);
}

// Why a bout cannot be staged under its name, or nothing; an empty reason: only that.
std::optional<QString> refusedPlacement(const FolderHandle& folder, const SelectedBout& b,
                                        const QString& name) {
    if (const auto reason = unreadable(b))
        return reason;
    if (name.isEmpty())
        return QStringLiteral("no file name");
    if (reservedFileName(name))
        return QStringLiteral("reserved name");
    const EntryFacts target = folder.facts(name);
    if (target.kind == EntryFacts::Kind::Folder || target.madeReadOnly())
        return QString();
    if (const QString unheld = unholdableName(folder, name); !unheld.isEmpty())
        return unheld;
    return std::nullopt;
}

// Stages every bout it can, newest first; of bouts that share a name the last is placed.
// Fills the result's copied and missing, and the placements.
void stageAll(const FolderHandle& folder, const QList<SelectedBout>& bouts, Staging& staging,
              QMap<QString, Placement>& staged, ReplaceResult& result,
              const std::function<void(const QString&)>& onStep) {
    const NameRule rule = folderNameRule(folder);
    QList<std::optional<QString>> why(bouts.size()); // a bout not staged: the reason
    for (qsizetype i = 0; i < bouts.size(); ++i) {
        const QString name = boutFileName(bouts[i].file);
        why[i] = refusedPlacement(folder, bouts[i], name);
        if (why[i])
            continue;
        QString reason;
        const std::optional<QString> temp = stage(bouts[i].local, folder, &reason);
        if (!temp) {
            why[i] = reason;
            continue;
        }
        staging.add(*temp);
        const QString key = sameNameKey(name, rule);
        if (const auto earlier = staged.constFind(key); earlier != staged.cend())
            staging.discard(earlier->temp);
        staged.insert(key, {*temp, name});
        if (onStep)
            onStep(QStringLiteral("staged ") + name);
    }
    const ReplacementPlan plan = planPlacements(bouts, why, rule);
    result.copied = plan.copied;
    result.localOf = plan.localOf;
    result.factsOf = plan.factsOf;
    result.missing = plan.missing;
}

} // namespace

namespace {

// The selected bouts' sound files that can be read, by identity: never deleted, though a link
// to one may stand in the list. Throws when none can be read, or one lies in the folder.
QSet<QString> usableSources(const FolderHandle& folder, const QList<SelectedBout>& bouts) {
    QStringList sources; // the readable ones, where they are read
    QList<MissingBout> all;
    for (const SelectedBout& b : bouts) {
        if (const auto reason = unreadable(b))
            all.append({b.file, *reason});
        else
            sources.append(b.local);
    }
    if (sources.isEmpty())
        throw EInOutError(noneReadable(bouts.size(), all));
    const QString& path = folder.path();
    QSet<QString> identities;
    for (const QString& s : sources) {
        // A recording kept in the playback folder would be deleted with the old list.
        if (folderContains(path, QFileInfo(s).absolutePath()))
            throw EInOutError(
                QStringLiteral("The sound file %1 of a selected bout lies in the "
                               "playback folder %2: the update was refused and "
                               "nothing was deleted")
                    .arg(QDir::toNativeSeparators(s), QDir::toNativeSeparators(path)));
        identities.insert(fileIdentity(s));
    }
    return identities;
}

// Stages the new set and writes what is left to do in the marker; nothing is deleted yet.
// Throws EInOutError when the folder cannot be written, or nothing could be staged.
Replacing stageReplacement(const FolderHandle& folder, const FileListing& list,
                           const QList<SelectedBout>& bouts, const QSet<QString>& sourceFiles,
                           Staging& staging, const UpdateMarker& marker,
                           const std::function<void(const QString&)>& onStep,
                           const std::function<bool()>& begin) {
    Replacing replacing;
    if (begin && !begin())
        throw UpdateDropped{};
    try {
        staging.writeMarker(marker);
        QMap<QString, Placement> staged; // each name's key: its staged temporary
        stageAll(folder, bouts, staging, staged, replacing.result, onStep);
        if (replacing.result.copied.isEmpty())
            throw EInOutError(noneReadable(bouts.size(), replacing.result.missing));
        replacing.deletions = planDeletions(
            list.items(), [&](const QString& name) { return folder.facts(name); }, sourceFiles);
        for (const Placement& p : staged)
            replacing.placements.append(p);
        replacing.selected = int(bouts.size());
        staging.markReplacing(marker, replacing);
    } catch (const FolderWriteError& e) {
        staging.removeAll();
        throw EInOutError(QStringLiteral("The playback folder %1 cannot be written (%2); it was "
                                         "left as it is")
                              .arg(QDir::toNativeSeparators(folder.path()), e.reason));
    }
    return replacing;
}

} // namespace

ReplaceResult replacePlaybackList(const FolderHandle& folder, FileListing& list,
                                  const QList<SelectedBout>& bouts,
                                  const std::function<void()>& pause, const UpdateMarker& marker,
                                  const std::function<void(const QString&)>& onStep,
                                  QStringList* deleted, bool* touched,
                                  const std::function<bool()>& begin) {
    const QSet<QString> sourceFiles = usableSources(folder, bouts);
    Staging staging(folder);
    const Replacing replacing =
        stageReplacement(folder, list, bouts, sourceFiles, staging, marker, onStep, begin);
    if (touched)
        *touched = true;
    ReplaceResult result = replacing.result;
    QString reason;
    const CarriedOut done = carryOut(
        folder, replacing,
        [&] {
            list.setItems(folder.list());
            pause();
        },
        onStep, &reason, false, deleted ? deleted : &result.deleted);
    if (deleted)
        result.deleted = *deleted;
    settleHeld(result, done);
    const QStringList& failed = done.failed;
    if (!failed.isEmpty())
        throw EInOutError(
            QStringLiteral("%1 of the new sound files could not be put in the "
                           "playback folder %2 (%3): %4")
                .arg(failed.size())
                .arg(QDir::toNativeSeparators(folder.path()), reason, failed.join(", ")));
    list.setItems(folder.list());
    return result;
}

ReplaceResult replacePlaybackList(FileListing& list, const QList<SelectedBout>& sources,
                                  const std::function<void()>& pause, const UpdateMarker& marker,
                                  const std::function<void(const QString&)>& onStep,
                                  QStringList* deleted) {
    const FolderHandle folder(list.directory());
    requireOwnEntries(folder);
    bool touched = false;
    UpdateMarker named = marker;
    if (named.id.isEmpty())
        named.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct MarkerGone {
        const FolderHandle& folder;
        const bool& touched;
        const QString& id;
        ~MarkerGone() {
            if (touched) {
                folder.remove(markerName);
                noteEnded(id);
            }
        }
    } gone{folder, touched, named.id};
    return replacePlaybackList(folder, list, sources, pause, named, onStep, deleted, &touched);
}

} // namespace trillmate
