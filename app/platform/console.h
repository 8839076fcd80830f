#pragma once

#include <QString>
#include <QStringList>

namespace trillmate {

// The program's arguments as the system holds them (on Windows in UTF-16: the ANSI code page
// cannot spell every name). On Windows the window program, which has no console of its own,
// also writes --help, --status and the headless lines to the console it was started from, or
// to the file or pipe it was given, in UTF-8; `ownConsole`: the console build, which has one.
QStringList programArguments(int argc, char* argv[], bool ownConsole);
// The running program's own file.
QString runningProgramPath();
// Whether stderr is the journal's stream (what JOURNAL_STREAM names).
bool stderrIsJournal();
// A picture drawn without a window asks for Qt's offscreen platform where a display may be
// missing.
void preferOffscreenPictures();
// Ends the process at once with `status` where the libraries' own ends may hang (under Wine
// the process at times stopped past main, with one thread left, for an hour); elsewhere
// returns. Everything must be written and closed by then.
void endWithoutLibraryEnds(int status);

} // namespace trillmate
