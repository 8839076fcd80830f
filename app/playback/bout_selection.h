#pragma once

#include "runtime/folder_rules.h"
#include "runtime/path_rules.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace trillmate {

class MyQuery;

// The bout selection: the ten most recent bouts of one bird whose duration lies strictly
// between the two limits (or `rows` of them, for the guard against re-recorded playback), as
// `bout_duration`, `file` and `recnum`. The bird's identifier is bound as the parameter :bird.
QString boutSelectionStatement(int minDuration, int maxDuration, int rows = 10);

// One row of the selection.
struct SelectedBout {
    QString file; // as the database holds it; empty for a NULL `file`
    qint64 recnum = 0;
    int duration = 0;
    // Where it is read here: `file` through the [paths] rules; empty when no rule maps a
    // path of another system.
    QString local = file;
    bool mapped = false;
    // Why this PC does not place it, though it was named (a yoked set's bout that this PC
    // cannot confirm); empty: nothing stands against it.
    QString refused = {};
    // Why the guard against re-recorded playback leaves it out, and the placed file it echoes
    // (as read here); empty: it is placed.
    QString leftOut = {};
    QString echoOf = {};
};

// The most bouts one set holds.
inline constexpr int setSize = 10;

// Finds each bout's file on this computer.
void applyPathRules(QList<SelectedBout>& bouts, const PathRules& rules);

// The first bout's file in another system's form that no rule maps, or nothing.
QString firstUnmapped(const QList<SelectedBout>& bouts);

// Runs the selection through the query, newest first. Throws EMyError.
QList<SelectedBout> selectBouts(MyQuery& query, const QString& birdId, int minDuration,
                                int maxDuration, int rows = 10);
// The rows' `file` only.
QStringList selectBoutFiles(MyQuery& query, const QString& birdId, int minDuration,
                            int maxDuration);
// Sources known by their paths only.
QList<SelectedBout> boutsOf(const QStringList& files);

// A yoked set as this PC may place it, since anyone who may write the followed log chose it:
// at most a set's size; each bout as this PC's `bouts` table has it by its recnum, with the
// path the database gives through this PC's rules. A bout the table does not have (or has with
// another file) is refused. Where the database cannot say (it is not reached, or the log names
// no recnums), only a path within a bird's base folder or a rule's folder is placed, never
// one within the program's own folders.
// `answered` is set when the server answered.
QList<SelectedBout> confirmYokedBouts(MyQuery& query, QList<SelectedBout> bouts,
                                      const QList<BirdFolder>& birds, const PathRules& rules,
                                      bool* answered = nullptr);

// The file name of a bout's path: what follows the last '/' or '\' (a recorder on Windows
// writes those), and on Windows also what follows a drive's ':'.
QString boutFileName(const QString& path);

} // namespace trillmate
