#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace trillmate {

class FileListing;
class MyQuery;

// The bout selection: the ten most recent bouts of one bird whose duration lies strictly
// between the two limits. The bird's identifier is bound as the parameter :bird.
QString boutSelectionStatement(int minDuration, int maxDuration);

// Runs the selection through the query and returns each row's `file`, newest first; a NULL
// `file` comes back as an empty text. Throws EMyError.
QStringList selectBoutFiles(MyQuery& query, const QString& birdId, int minDuration,
                            int maxDuration);

// The file name of a bout's path: the part after the last '\', '/' or ':'.
QString boutFileName(const QString& path);

// Copies source onto target so that target is never seen half-written: the data goes to a
// hidden temporary file beside the target, which is renamed onto it when complete. A failed
// copy leaves no temporary behind. Returns whether target now holds the copy.
bool copyReplacing(const QString& source, const QString& target);

struct ReplaceResult {
    QStringList copied;  // source paths, in selection order
    QStringList missing; // source paths whose copy failed (empty for a row without a file)
};

// Replaces the playback list: deletes every listed file (failures ignored), re-reads the
// folder, pauses, copies each source into the folder under its file name (failures ignored)
// and re-reads it again. Throws EInOutError when the folder is gone, and before anything is
// deleted when not one source can be read (a recording drive gone, say), so that the folder
// is not emptied.
ReplaceResult replacePlaybackList(FileListing& list, const QStringList& sources,
                                  const std::function<void()>& pause);

} // namespace trillmate
