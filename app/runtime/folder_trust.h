#pragma once

#include "platform/owners.h"

#include <QList>
#include <QString>
#include <optional>

namespace trillmate {

// Why a folder of the program's own (`chain[0]`, then its parents up to the root) cannot be
// trusted, as ssh judges its own: the folder is the user's and nobody else may write it, and
// each folder above it is the user's or root's and writable by nobody else, unless sticky
// (where others may add names but not take the user's). Nothing when it can be.
std::optional<QString> folderTrustProblem(const QList<FolderOwnership>& chain,
                                          const RunningUser& user);

// The same for a real folder: its facts, read up to the root. On Windows, the folder's own
// owner and access list.
std::optional<QString> ownFolderProblem(const QString& folder);

} // namespace trillmate
