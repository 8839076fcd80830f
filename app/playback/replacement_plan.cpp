/*
 * Works out which staged copies take which names and which listed old files may go, leaving the
 * work on the folder to its callers. planPlacements settles name clashes in two passes over bouts
 * and notStaged, which run in parallel by index; planDeletions filters a listing through the facts
 * callback it is given.
 */
#include "replacement_plan.h"

namespace trillmate {

ReplacementPlan planPlacements(const QList<SelectedBout>& bouts,
                               const QList<std::optional<QString>>& notStaged,
                               const NameRule& rule) {
    ReplacementPlan plan;
    const auto key = [&](const SelectedBout& b) { return sameNameKey(boutFileName(b.file), rule); };
    // A later insert under the same key overwrites the earlier one, so the highest index wins: if
    // bouts 0 and 2 share a name and both were staged, placed holds 2, and bout 0 is reported as
    // not placed.
    for (qsizetype i = 0; i < bouts.size(); ++i)
        if (!notStaged.value(i))
            plan.placed.insert(key(bouts[i]), i);
    // Counted per file placed: a bout whose name a later one took is not in the folder.
    for (qsizetype i = 0; i < bouts.size(); ++i) {
        const SelectedBout& b = bouts[i];
        if (const std::optional<QString> why = notStaged.value(i)) {
            plan.missing.append({b.file, *why});
            continue;
        }
        // The key is present here, since the first pass inserted it for this staged bout.
        const qsizetype placed = plan.placed.value(key(b));
        if (placed == i) {
            plan.copied.append(b.file);
            plan.factsOf.insert(b.file, {b.recnum, b.duration});
            if (b.mapped)
                plan.localOf.insert(b.file, b.local);
        } else {
            plan.missing.append(
                {b.file, QStringLiteral("same name as recnum %1").arg(bouts[placed].recnum), true});
        }
    }
    return plan;
}

QStringList planDeletions(const QStringList& listed,
                          const std::function<EntryFacts(const QString&)>& facts,
                          const QSet<QString>& sourceIdentities) {
    QStringList deletions;
    for (const QString& name : listed) {
        const EntryFacts f = facts(name);
        if (!f.exists() || sourceIdentities.contains(f.identity) || f.madeReadOnly() ||
            f.kind == EntryFacts::Kind::Folder)
            continue;
        deletions.append(name);
    }
    return deletions;
}

} // namespace trillmate
