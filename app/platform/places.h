#pragma once

#include <QString>
#include <QStringList>

namespace trillmate {

// The program's configuration folder: the lab's settings file and the state file.
QString configFolder();
// The program's own state folder: sessions and locks ($XDG_STATE_HOME/trillmate, by default
// ~/.local/state/trillmate; on Windows the user's local AppData).
QString stateFolder();
// The folder of the playback logs.
QString dataFolder();
// Keeps a folder of the program's own the user's alone, where the system has modes.
void makePrivateFolder(const QString& folder);
// The entry that starts the program at each log-in: a desktop entry, or a shortcut in the
// user's Startup folder. `suffix` tells a profile's apart.
QString autostartEntryPath(const QString& suffix);
// Writes the autostart entry at `entry`: on Windows a shortcut to `program` with `arguments`,
// elsewhere `desktopEntry`, the text of a desktop entry. Empty, or why it could not be written.
QString writeAutostartEntry(const QString& entry, const QString& program, const QString& arguments,
                            const QString& desktopEntry);
// Where more help is: "man trillmate", or the README beside the program.
QString whereTheManualIs();
// What a local socket's path may hold (sun_path, less its end).
inline constexpr int maxSocketPath = 107;
// Whether this system's local sockets are paths, held to maxSocketPath bytes (Windows' pipes
// are names).
bool socketsArePaths();
// The name of the user's local socket of a kind ("control") for a profile: a path in the
// state folder, or a pipe's name.
QString localSocketName(const QString& kind, const QString& profile);
// Where the package puts a commented example of the settings file (on Windows, the installer
// beside the program).
QString exampleSettingsFile();
// The playback folder used when the settings name none.
QString builtInPlaybackFolder();
// The folder that holds the users' homes: /home, or C:\Users.
QString usersHomesFolder();
// Font files of Tahoma's metrics that the system keeps outside its font folders (Wine's).
QStringList tahomaFontFiles();
// The roots that the drive list offers, asked of no volume: the mount table's mount points
// that hold files (not /proc, /sys, /dev, /run and their kinds), or the drive letters.
QStringList mountedRoots();

} // namespace trillmate
