#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QProcess;

namespace trillmate {

// The words of a command line as this system's programs read it. Off Windows, as a POSIX
// shell splits them (blanks, '…', "…", backslashes), with nothing else of a shell: ;, |, $()
// and the like are text. On Windows by its own rules, as a program's C runtime reads its
// command line. Nothing when a quote is not closed.
std::optional<QStringList> splitCommandLine(const QString& line);

// A child whose whole tree ends together: `startAlone` before the start (its own process
// group; on Windows, started suspended), `adoptTree` once started (into a job of its own, then
// resumed, so that nothing it starts escapes), `endTree` with its process number ends
// whatever of the tree is left.
void startAlone(QProcess& process);
void adoptTree(QProcess& process);
void endTree(qint64 pid);

// Whether a process of this number runs (another user's included).
bool processRuns(qint64 pid);

} // namespace trillmate
