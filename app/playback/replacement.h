#pragma once

#include "platform/native_dir.h"
#include "playback/update_marker.h"

#include <functional>

// Carrying out a staged replacement in the playback folder: the part that an update and a
// recovery share.
namespace trillmate::replacement {

// What carrying out an update left undone.
struct CarriedOut {
    QStringList failed;         // names whose new file could not be placed, for another reason
    QStringList heldPlacements; // names held open: the old file stays, the new one is dropped
    QStringList heldDeletions;  // old files held open: they stay
};

// Does what an update left to do after staging: deletes the old list (never a name a new file
// takes: its rename replaces it, and may already have) and renames the new files onto their
// names. A recovery deletes only files the program could have listed itself, and places only
// temporaries of its own. A file held open keeps its old content; its new one is removed.
CarriedOut carryOut(const FolderHandle& folder, const update_marker::Replacing& r,
                    const std::function<void()>& pause,
                    const std::function<void(const QString&)>& onStep, QString* reason,
                    bool recovering, QStringList* deleted);
// A copied bout whose file did not reach the folder becomes missing, with the reason.
void unplace(ReplaceResult& result, const QString& name, const QString& reason);
// The files another program held open, as the result tells them.
void settleHeld(ReplaceResult& result, const CarriedOut& done);

} // namespace trillmate::replacement
