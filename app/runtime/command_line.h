#pragma once

#include "profile.h"

#include <QDate>
#include <QStringList>
#include <optional>

namespace trillmate {

// What --stop, --start and --set ask of a box.
struct ControlRequest {
    enum class Action { Stop, Start, Set } action = Action::Stop;
    std::optional<QString> bird;
    std::optional<int> minDuration, maxDuration, interval;
};

// Reads "bird=b102 min=600 max=3500 interval=10"; the reason when one cannot be used.
std::optional<ControlRequest> readSettings(const QStringList& pairs, QString* why);

// What the command line asks for. Read before any window exists, so that --help and
// --version work with no display.
struct CommandLine {
    enum class Mode { Window, Headless, Status, Check, Report, Control, EchoScan, Export, Board };
    Mode mode = Mode::Window;
    Profile profile;
    bool json = false;                // --status --json
    bool restartOnFailure = false;    // --headless --restart-on-failure
    std::optional<int> maxAgeMinutes; // --check --max-age
    // --report [--from DATE] [--to DATE] [--csv | --json] [--plot FILE]
    std::optional<QDate> from, to;
    bool csv = false;
    QString plot;
    QString exportDir; // --export DIR [--from DATE] [--to DATE]
    QString boardDir;  // --board [PATH] [--json | --check | --apply]
    bool boardCheck = false, boardApply = false;
    ControlRequest control;      // --stop, --start, --set
    std::optional<int> exitCode; // set: print `out` and `err` and end with it
    QString out;
    QString err;
};

// Parses the options and carries out those that end the program at once: --help, --version,
// --install-autostart, --remove-autostart, --install-task, --remove-task, and a bad option or
// profile name.
CommandLine parseCommandLine(const QStringList& arguments, const QString& programPath);

// The XDG autostart entry for a profile, started after a desktop log-in.
QString autostartEntry(const Profile& profile, const QString& programPath);

} // namespace trillmate
