#pragma once

#include "platform/places.h"

#include <QString>
#include <optional>

namespace trillmate {

// One instance of the program, for one box: its name and what belongs to it alone.
struct Profile {
    static QString defaultName() { return QStringLiteral("default"); }

    QString name = defaultName();
    bool resume = false; // --resume: restore the saved session

    bool isDefault() const { return name == defaultName(); }
    // trillmate-NAME.ini beside trillmate.ini: its keys override the shared file's.
    QString settingsPath() const;
    // playback-log.csv for the default profile, playback-log-NAME.csv for the others.
    QString logPath() const;
    // The saved session, in the program's state folder.
    QString sessionPath() const;
    QString lockPath() const;
    // What a running instance is doing, for --status and --check.
    QString statusPath() const;
    // The window caption: "Trillmate control version 2", and " — NAME" for a named profile.
    QString caption() const;
    // The XDG autostart entry that starts this profile with --resume.
    QString autostartPath() const;
};

// Letters, digits, '-' and '_' only.
bool validProfileName(const QString& name);

// Makes the state folder, the user's alone (0700).
void makeStateFolder();

// The lock of a playback folder, whatever path names it.
QString folderLockPath(const QString& folder);

} // namespace trillmate
