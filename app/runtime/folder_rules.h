#pragma once

#include "path_rules.h"

#include <QList>
#include <QString>
#include <optional>

namespace trillmate {

// A bird's own folder, where its recorder writes.
struct BirdFolder {
    QString birdId;
    QString baseFolder; // output_folder_sound
    // The base folder as the rules compare it, worked out once (off the window's thread, as
    // a folder on a hung share would hold it); empty: worked out when compared.
    QString canonical;
    bool unreachable = false; // another system's path that no [paths] rule maps
};

// The birds' folders with their canonical forms worked out, for many comparisons to come,
// where the rules find them on this computer.
QList<BirdFolder> resolvedBirdFolders(QList<BirdFolder> birds, const PathRules& rules = {});

// Why a folder may never be a playback folder, in words for "… is refused (WORDS)", or
// nothing when it may be one. Refused: the root, /home, the user's home folder itself (not
// what lies inside it), the program's own config, state and data folders and what lies inside
// them, a bird's base folder itself, and a live processing folder (a base folder followed by
// a whole number of days) and what lies inside it. Paths are compared canonically: links
// resolved, trailing separators ignored, case ignored on Windows.
std::optional<QString> refusedPlaybackFolder(const QString& folder,
                                             const QList<BirdFolder>& birds = {});

// Why no update can run on the folder in use (empty: none is in use), or nothing.
std::optional<QString> playbackFolderProblem(const QString& folder,
                                             const QList<BirdFolder>& birds = {});

// The path as the rules compare it.
QString canonicalFolder(const QString& path);
// The same for many, each within `boundMs`: one that does not answer in time (a share that
// hangs) is taken as written, and the others are resolved all the same.
QStringList canonicalFolders(const QStringList& paths, int boundMs);

// Whether `path` is `folder` or lies inside it, compared canonically.
bool folderContains(const QString& folder, const QString& path);

} // namespace trillmate
