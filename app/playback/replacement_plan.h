#pragma once

#include "platform/native_dir.h"
#include "playback/bout_selection.h"
#include "playback/update_report.h"

#include <QMap>
#include <QSet>
#include <functional>
#include <optional>

namespace trillmate {

// Which bout each file name of the new set gets, and what is missing with its reason.
struct ReplacementPlan {
    QMap<QString, qsizetype> placed;  // name's key: the bout placed under it
    QStringList copied;               // the placed bouts' `file`, in selection order
    QMap<QString, QString> localOf;   // a placed bout that a rule mapped: the path read
    QMap<QString, BoutFacts> factsOf; // a placed bout's recnum and duration
    QList<MissingBout> missing;
};

// From the bouts, newest first, and why each one could not be staged (nothing: it was): of
// bouts that share a name, as `rule` compares names, the last (oldest) staged one is placed;
// the others are missing "same name as recnum RECNUM", and not placed.
ReplacementPlan planPlacements(const QList<SelectedBout>& bouts,
                               const QList<std::optional<QString>>& notStaged,
                               const NameRule& rule = {});

// The listed names that the update deletes: those that are still there, and are neither a
// selected bout's own sound file (by identity, a link to one included), nor made read-only by
// the lab, nor a folder.
QStringList planDeletions(const QStringList& listed,
                          const std::function<EntryFacts(const QString&)>& facts,
                          const QSet<QString>& sourceIdentities);

} // namespace trillmate
