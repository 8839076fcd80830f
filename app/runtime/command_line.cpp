/*
 * Turns the program's arguments into a CommandLine: either a finished answer, with its text and
 * exit status, or a mode and the values it needs. parseCommandLine is the way in; it hands the
 * work to parseOptions, which runs a row of checks over one QCommandLineParser and one Options
 * object. A check returns its objection as text, empty when it has none, and the first objection
 * ends the parse through failed. The autostart and Task Scheduler entries are written or removed
 * during the parse itself, so the checks that guard them have to come before them. readSettings
 * stands apart, so that KEY=VALUE pairs can also be read without a command line.
 */
#include "command_line.h"

#include "defaults.h"
#include "program_settings.h"
#include "scheduled_task.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef TRILLMATE_VERSION
// Stands in when the build defines no version. It has to be a string literal, not a bare number,
// because --version joins it to the literals on either side of it.
#define TRILLMATE_VERSION "0"
#endif

namespace trillmate {

namespace {

// Written by hand: the options below carry no descriptions, so an option added to Options shows up
// in --help only if it is added here too. parseOptions reads the text as Latin-1, so a character
// outside that set would come out garbled.
const char* const helpText =
    "Usage: trillmate [options]\n"
    "Keeps a playback folder stocked with a bird's newest song bouts for feedback training.\n"
    "\n"
    "Options:\n"
    "  --profile NAME        run as the instance NAME (letters, digits, - and _; default:\n"
    "                        default), with its own session, log and optional settings file\n"
    "                        trillmate-NAME.ini\n"
    "  --resume              restore the profile's saved session: bird, playback folder,\n"
    "                        limits, interval, and refreshing if it ran\n"
    "  --install-autostart   start this profile with --resume after each desktop log-in\n"
    "  --remove-autostart    remove that entry again\n"
    "  --headless            run the profile's saved session with no window and no display\n"
    "                        (as --resume does); results and warnings go to stderr\n"
    "  --restart-on-failure  with --headless: start again 15 s after a failure or crash,\n"
    "                        but not after exit status 78 (its configuration)\n"
    "  --install-task NAME   Windows: run profile NAME headless from each start of Windows,\n"
    "                        whether or not anybody is logged on (a Task Scheduler entry)\n"
    "  --remove-task NAME    remove that entry again\n"
    "  --status [--json]     print one line (or JSON object) per profile: whether it runs,\n"
    "                        its session, its last update and when the next is due\n"
    "  --check               check the profile as a monitoring plugin does: one line, and\n"
    "                        exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN\n"
    "  --max-age MINUTES     with --check: the longest time without a finished update\n"
    "                        (default: twice the interval and 5 minutes)\n"
    "  --report              print the profile's training record, day by day, from its\n"
    "                        playback and session logs (no database, no display)\n"
    "  --export DIR          write the profile's offers, stimuli, a BIDS dataset, Raven\n"
    "                        selection tables and the methods into the new folder DIR\n"
    "  --from DATE, --to DATE  with --report or --export: the first and last day\n"
    "                        (YYYY-MM-DD; default: the whole log)\n"
    "  --csv                 with --report: the days and the outages as CSV\n"
    "  --json                with --status, --report or --board: as JSON\n"
    "  --plot FILE           with --report: draw the period, one row per day, into FILE\n"
    "                        (.png or .pdf)\n"
    "  --board [PATH]        print every box of the lab's board (default: [lab] board): its\n"
    "                        host, profile, bird, state, last set and warnings, against\n"
    "                        the lab's plan.csv; with --json as JSON, with --check as a\n"
    "                        monitoring plugin's verdict over the lab, with --apply the\n"
    "                        plan's values sent to the drifting boxes of this PC\n"
    "  --echo-scan           print the scores of the bird's newest bouts against what the\n"
    "                        box placed in the last days, to check [echo] threshold\n"
    "  --stop, --start       switch the profile's refreshing off or on: a running instance\n"
    "                        follows at once, and the saved session keeps it\n"
    "  --set KEY=VALUE...    change bird=, min=, max= (ms) or interval= (minutes) of the\n"
    "                        profile, as --stop does\n"
    "  --version             print the version and end\n"
    "  --help                print this text and end\n";

// Quotes an argument if it holds a space, a quote or a backslash, and returns it unchanged
// otherwise.
QString quotedArgument(const QString& s) {
    if (!s.contains(QLatin1Char(' ')) && !s.contains(QLatin1Char('"')) &&
        !s.contains(QLatin1Char('\\')))
        return s;
    // Backslashes are doubled before the quotes are escaped: a"b becomes "a\"b". The other way
    // round, the backslash just put before the quote would be doubled as well, and the quote would
    // end the argument early.
    QString q = s;
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), "\\\"");
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

// The three texts go in through one arg call, which fills the places in a single pass, so a "%3"
// inside the program's path stays as it is. The profile name goes in unquoted, which relies on
// readProfile having turned away names with spaces or quotes.
QString autostartEntry(const Profile& profile, const QString& programPath) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Comment=Resumes feedback training after a restart\n"
                          "Exec=%2 --profile %3 --resume\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(profile.caption(), quotedArgument(programPath), profile.name);
}

namespace {

// The options double as the keys for parser.isSet and parser.value, so the other functions never
// spell a name again. A third argument to the constructor makes an option take a value; without it
// the option is a plain switch. The empty second argument is the description that helpText
// replaces.
struct Options {
    QCommandLineOption help{QStringLiteral("help")};
    QCommandLineOption version{QStringLiteral("version")};
    QCommandLineOption profile{QStringLiteral("profile"), QString(), QStringLiteral("NAME")};
    QCommandLineOption resume{QStringLiteral("resume")};
    QCommandLineOption install{QStringLiteral("install-autostart")};
    QCommandLineOption remove{QStringLiteral("remove-autostart")};
    QCommandLineOption headless{QStringLiteral("headless")};
    QCommandLineOption restart{QStringLiteral("restart-on-failure")};
    QCommandLineOption installTask{QStringLiteral("install-task"), QString(),
                                   QStringLiteral("NAME")};
    QCommandLineOption removeTask{QStringLiteral("remove-task"), QString(), QStringLiteral("NAME")};
    QCommandLineOption status{QStringLiteral("status")};
    QCommandLineOption json{QStringLiteral("json")};
    QCommandLineOption check{QStringLiteral("check")};
    QCommandLineOption maxAge{QStringLiteral("max-age"), QString(), QStringLiteral("MINUTES")};
    QCommandLineOption report{QStringLiteral("report")};
    QCommandLineOption from{QStringLiteral("from"), QString(), QStringLiteral("DATE")};
    QCommandLineOption to{QStringLiteral("to"), QString(), QStringLiteral("DATE")};
    QCommandLineOption csv{QStringLiteral("csv")};
    QCommandLineOption plot{QStringLiteral("plot"), QString(), QStringLiteral("FILE")};
    QCommandLineOption stop{QStringLiteral("stop")};
    QCommandLineOption start{QStringLiteral("start")};
    // A switch, although pairs follow it: an option's value holds one text, while --set min=600
    // max=3500 needs several. The pairs arrive as positional arguments.
    QCommandLineOption set{QStringLiteral("set")};
    QCommandLineOption echoScan{QStringLiteral("echo-scan")};
    QCommandLineOption exportTo{QStringLiteral("export"), QString(), QStringLiteral("DIR")};
    // A switch as well, since its folder may be left out and a value option would insist on one.
    // The folder is taken from the positional arguments.
    QCommandLineOption board{QStringLiteral("board")};
    QCommandLineOption apply{QStringLiteral("apply")};

    // What the parser is taught. An option declared above but missing here would be refused as
    // unknown when typed.
    QList<QCommandLineOption> all() const {
        return {help,    version,     profile,    resume, install, remove, headless,
                restart, installTask, removeTask, status, json,    check,  maxAge,
                report,  from,        to,         csv,    plot,    stop,   start,
                set,     echoScan,    exportTo,   board,  apply};
    }
};

// Ends the run as a success: the text goes to out, with exit status 0. The result is taken by
// value, so what was parsed so far, such as the profile, travels along.
CommandLine ended(CommandLine result, const QString& out) {
    result.out = out;
    result.exitCode = 0;
    return result;
}

// Ends the run with exit status 2, for wrong usage and for an entry that could not be written or
// removed. parseCommandLine looks for this very 2 when it rewords errors for --check, so the two
// have to change together. The message spans two lines.
CommandLine failed(CommandLine result, const QString& why) {
    result.err = QStringLiteral("trillmate: ") + why +
                 QStringLiteral("\n(trillmate --help lists the options)\n");
    result.exitCode = 2;
    return result;
}

// The profile the options name, or why they cannot be used.
QString readProfile(const QCommandLineParser& parser, const Options& o, Profile& profile) {
    // Three options can name the profile. --install-task box2 alone selects box2; with --profile
    // box1 beside it the two disagree and the command is refused, rather than one silently
    // winning. With none of them set, the name keeps its default.
    for (const QCommandLineOption* option : {&o.profile, &o.installTask, &o.removeTask}) {
        if (!parser.isSet(*option))
            continue;
        const QString name = parser.value(*option);
        if (!validProfileName(name))
            return QStringLiteral("the profile name \"%1\" may hold only letters, digits, - and _")
                .arg(name);
        if (parser.isSet(o.profile) && option != &o.profile && name != parser.value(o.profile))
            return QStringLiteral("--%1 names profile %2, --profile names %3")
                .arg(option->names().constFirst(), name, parser.value(o.profile));
        profile.name = name;
    }
    // Not the last word: readMode switches this on for --headless even without --resume.
    profile.resume = parser.isSet(o.resume);
    return QString();
}

// Why the options do not go together, or nothing.
QString clash(const QCommandLineParser& parser, const Options& o) {
    // Counts the modes asked for. --check is left out of the count beside --board, where it only
    // changes the form of the answer: --board --check counts 1 and passes, --board --status counts
    // 2 and is refused.
    int modes = 0;
    for (const QCommandLineOption* option :
         {&o.headless, &o.status, &o.check, &o.report, &o.install, &o.remove, &o.installTask,
          &o.removeTask, &o.echoScan, &o.exportTo, &o.board})
        modes += parser.isSet(*option) && !(option == &o.check && parser.isSet(o.board)) ? 1 : 0;
    if (modes > 1)
        return QStringLiteral("--headless, --status, --check, --report, --export, --board, "
                              "--install-autostart, --remove-autostart, --install-task, "
                              "--remove-task and --echo-scan exclude each other");
    if (parser.isSet(o.board) && parser.isSet(o.apply) &&
        (parser.isSet(o.check) || parser.isSet(o.json)))
        return QStringLiteral("--apply excludes --check and --json");
    // Needed for the board alone: without --board or another mode that takes it, stray refuses
    // --json next to --check.
    if (parser.isSet(o.board) && parser.isSet(o.check) && parser.isSet(o.json))
        return QStringLiteral("--check and --json exclude each other");
    if (parser.isSet(o.restart) && !parser.isSet(o.headless))
        return QStringLiteral("--restart-on-failure goes with --headless");
    return QString();
}

// Why the options that only qualify a mode lack it, or nothing.
QString stray(const QCommandLineParser& parser, const Options& o) {
    // clash has run before this, so at most one of the modes it counts is set, apart from --check
    // beside --board.
    if (parser.isSet(o.json) && !parser.isSet(o.status) && !parser.isSet(o.report) &&
        !parser.isSet(o.board))
        return QStringLiteral("--json goes with --status, --report or --board");
    if (parser.isSet(o.apply) && !parser.isSet(o.board))
        return QStringLiteral("--apply goes with --board");
    // Dates narrow both the report and the export, so either of the two is enough here.
    for (const QCommandLineOption* option : {&o.from, &o.to})
        if (parser.isSet(*option) && !parser.isSet(o.report) && !parser.isSet(o.exportTo))
            return QStringLiteral("--%1 goes with --report or --export")
                .arg(option->names().constFirst());
    for (const QCommandLineOption* option : {&o.csv, &o.plot})
        if (parser.isSet(*option) && !parser.isSet(o.report))
            return QStringLiteral("--%1 goes with --report").arg(option->names().constFirst());
    // --csv has just been shown to come with --report, so this is about a report asked for in two
    // formats at once.
    if (parser.isSet(o.csv) && parser.isSet(o.json))
        return QStringLiteral("--csv and --json exclude each other");
    // Also lets --max-age through with --board --check, since --check is set there too.
    if (parser.isSet(o.maxAge) && !parser.isSet(o.check))
        return QStringLiteral("--max-age goes with --check");
    return QString();
}

CommandLine taskCommand(const QCommandLineParser& parser, const Options& o, CommandLine result,
                        const QString& programPath) {
    // result.profile already carries the name given to --install-task or --remove-task, put there
    // by readProfile.
    const QString name = taskName(result.profile);
    // parseOptions calls this when one of the two options is set, and clash has refused both
    // together, so a missing --install-task means --remove-task.
    if (parser.isSet(o.installTask)) {
        if (const QString why = installTask(result.profile, programPath); !why.isEmpty())
            return failed(
                result,
                QStringLiteral("cannot write the Task Scheduler entry \"%1\": %2").arg(name, why));
        return ended(result, QStringLiteral("Task Scheduler entry written: \"%1\" runs %2 %3 at "
                                            "each start of Windows\n")
                                 .arg(name, QDir::toNativeSeparators(programPath),
                                      taskArguments(result.profile)));
    }
    // Tells an entry that was removed from one that did not exist. Both end with exit status 0, so
    // a script may remove a task without knowing whether it is there; only the wording differs.
    bool found = false;
    if (const QString why = removeTask(result.profile, &found); !why.isEmpty())
        return failed(
            result,
            QStringLiteral("cannot remove the Task Scheduler entry \"%1\": %2").arg(name, why));
    return ended(result,
                 found ? QStringLiteral("Task Scheduler entry removed: \"%1\"\n").arg(name)
                       : QStringLiteral("No Task Scheduler entry for profile %1: nothing removed\n")
                             .arg(result.profile.name));
}

CommandLine installAutostart(CommandLine result, const QString& programPath) {
    const QString entry = result.profile.autostartPath();
    // The folder may not exist yet on a fresh account, and opening a file for writing does not
    // create the folders above it.
    QDir().mkpath(QFileInfo(entry).absolutePath());
    const QString shown = QDir::toNativeSeparators(entry);
    // The writer gets the program and its arguments separately as well as the finished desktop
    // entry text. An empty answer means that it was written.
    if (const QString why = writeAutostartEntry(
            entry, programPath,
            QStringLiteral("--profile %1 --resume").arg(quotedArgument(result.profile.name)),
            autostartEntry(result.profile, programPath));
        !why.isEmpty())
        return failed(result, QStringLiteral("cannot write %1: %2").arg(shown, why));
    return ended(result, QStringLiteral("Autostart entry written: %1\n").arg(shown));
}

CommandLine removeAutostart(CommandLine result) {
    const QString entry = result.profile.autostartPath();
    // Looked up first because QFile::remove also returns false for a file that is not there.
    // Without this, removing an entry twice would be reported as a failure instead of as nothing
    // to do.
    if (!QFileInfo::exists(entry))
        return ended(result, QStringLiteral("No autostart entry for profile %1: nothing removed\n")
                                 .arg(result.profile.name));
    if (!QFile::remove(entry))
        return failed(result,
                      QStringLiteral("cannot remove %1").arg(QDir::toNativeSeparators(entry)));
    return ended(
        result,
        QStringLiteral("Autostart entry removed: %1\n").arg(QDir::toNativeSeparators(entry)));
}

// Declared ahead because parseCommandLine, which lies outside the unnamed namespace, calls it
// before its definition further down.
CommandLine parseOptions(const QStringList& arguments, const QString& programPath);

// --from and --to, or why they cannot be used.
QString readDates(const QCommandLineParser& parser, const Options& o, CommandLine& result) {
    for (const QCommandLineOption* option : {&o.from, &o.to}) {
        if (!parser.isSet(*option))
            continue;
        // A date that does not exist, such as 2023-02-30, comes back invalid just as malformed
        // text does, so one test covers both.
        const QDate d = QDate::fromString(parser.value(*option), QStringLiteral("yyyy-MM-dd"));
        if (!d.isValid())
            return QStringLiteral("--%1 takes a date as YYYY-MM-DD: \"%2\"")
                .arg(option->names().constFirst(), parser.value(*option));
        (option == &o.from ? result.from : result.to) = d;
    }
    // Compared only when both are given; one alone leaves the other end of the period open. The
    // same day for both is allowed and means a period of one day.
    if (result.from && result.to && *result.from > *result.to)
        return QStringLiteral("--from %1 is after --to %2")
            .arg(result.from->toString(Qt::ISODate), result.to->toString(Qt::ISODate));
    return QString();
}

// --report's options, or why they cannot be used.
QString readReport(const QCommandLineParser& parser, const Options& o, CommandLine& result) {
    result.mode = CommandLine::Mode::Report;
    result.json = parser.isSet(o.json);
    result.csv = parser.isSet(o.csv);
    if (const QString why = readDates(parser, o, result); !why.isEmpty())
        return why;
    result.plot = parser.value(o.plot);
    // The suffix is lower-cased, so days.PDF passes too. Without --plot the name is empty and so
    // is its suffix, which is why the test below first asks whether the option was set.
    const QString suffix = QFileInfo(result.plot).suffix().toLower();
    if (parser.isSet(o.plot) && suffix != QLatin1String("png") && suffix != QLatin1String("pdf"))
        return QStringLiteral("--plot writes a .png or a .pdf file: \"%1\"").arg(result.plot);
    return QString();
}

} // namespace

// Builds a Set request from the pairs. The first bad pair discards the whole request, so nothing
// is changed by halves. why is written on failure alone, and must then point to a string. A key
// given twice keeps its last value, and a key not given leaves its field untouched.
std::optional<ControlRequest> readSettings(const QStringList& pairs, QString* why) {
    ControlRequest r;
    r.action = ControlRequest::Action::Set;
    const auto fail = [&](const QString& text) -> std::optional<ControlRequest> {
        *why = text;
        return std::nullopt;
    };
    if (pairs.isEmpty())
        return fail(QStringLiteral("--set takes KEY=VALUE: bird, min, max or interval"));
    for (const QString& pair : pairs) {
        // Splits at the first equals sign, so bird=a=b names the bird "a=b". Without a sign eq is
        // -1, and for "=600" it is 0; the test below refuses both before key or value is used.
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString key = pair.left(eq), value = pair.mid(eq + 1);
        if (eq <= 0)
            return fail(QStringLiteral("--set takes KEY=VALUE: \"%1\"").arg(pair));
        if (key == QLatin1String("bird")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--set bird= names no bird"));
            r.bird = value;
            continue;
        }
        // Chosen before the key is known to be valid. An unknown key gets the duration range here,
        // but is refused below before the range is looked at.
        const auto range = key == QLatin1String("interval")
                               ? std::pair{defaults::intervalMinimum, defaults::intervalMaximum}
                               : std::pair{defaults::durationMinimum, defaults::durationMaximum};
        bool ok = false;
        // Empty text, "5.5" and numbers too large for an int leave ok false.
        const int n = value.toInt(&ok);
        if (key != QLatin1String("min") && key != QLatin1String("max") &&
            key != QLatin1String("interval"))
            return fail(
                QStringLiteral("--set knows bird, min, max and interval, not \"%1\"").arg(key));
        // Both ends of the range are allowed. In the message the typed value is filled in last, so
        // a "%2" inside it is not taken for a place still to be filled.
        if (!ok || n < range.first || n > range.second)
            return fail(QStringLiteral("--set %1 takes a whole number from %2 to %3: \"%4\"")
                            .arg(key)
                            .arg(range.first)
                            .arg(range.second)
                            .arg(value));
        (key == QLatin1String("min")   ? r.minDuration
         : key == QLatin1String("max") ? r.maxDuration
                                       : r.interval) = n;
    }
    return r;
}

CommandLine parseCommandLine(const QStringList& arguments, const QString& programPath) {
    CommandLine result = parseOptions(arguments, programPath);
    // A monitoring plugin's usage error is UNKNOWN, said on the one line it reads.
    if (result.exitCode == 2 && arguments.contains(QStringLiteral("--check"))) {
        // The two lines made by failed become one: the final line break is trimmed off and the one
        // in the middle turns into a space. The raw arguments are searched for --check because the
        // parser itself may have been what failed.
        result.out = QStringLiteral("UNKNOWN ") +
                     result.err.trimmed().replace(QLatin1Char('\n'), QLatin1Char(' ')) +
                     QLatin1Char('\n');
        result.err.clear();
        result.exitCode = 3;
    }
    return result;
}

namespace {

// The mode the options ask for, with what it takes; empty, or why it cannot be.
QString readMode(const QCommandLineParser& parser, const Options& o, CommandLine& result) {
    // The order of the branches matters where two options may be set together: --board comes
    // before --check, or --board --check would check a single profile instead of the lab. When no
    // branch fits, the mode keeps its default; the autostart options pass through that way.
    if (parser.isSet(o.headless)) {
        result.mode = CommandLine::Mode::Headless;
        result.profile.resume = true;
    } else if (parser.isSet(o.status)) {
        result.mode = CommandLine::Mode::Status;
        result.json = parser.isSet(o.json);
    } else if (parser.isSet(o.board)) {
        result.mode = CommandLine::Mode::Board;
        result.json = parser.isSet(o.json);
        result.boardCheck = parser.isSet(o.check);
        result.boardApply = parser.isSet(o.apply);
        // parseOptions lets positional arguments through for --board without counting them, so a
        // second folder is caught here. With none, value(0) gives an empty text instead of reading
        // past the end of the list.
        if (parser.positionalArguments().size() > 1)
            return QStringLiteral("--board takes one folder");
        result.boardDir = parser.positionalArguments().value(0);
    } else if (parser.isSet(o.check)) {
        result.mode = CommandLine::Mode::Check;
    } else if (parser.isSet(o.echoScan)) {
        result.mode = CommandLine::Mode::EchoScan;
    } else if (parser.isSet(o.stop) || parser.isSet(o.start) || parser.isSet(o.set)) {
        result.mode = CommandLine::Mode::Control;
        // --stop and --start take no pairs, so the request is complete with its action alone.
        if (!parser.isSet(o.set)) {
            result.control.action =
                parser.isSet(o.stop) ? ControlRequest::Action::Stop : ControlRequest::Action::Start;
            return QString();
        }
        QString why;
        const auto request = readSettings(parser.positionalArguments(), &why);
        if (!request)
            return why;
        result.control = *request;
    } else if (parser.isSet(o.report)) {
        return readReport(parser, o, result);
    } else if (parser.isSet(o.exportTo)) {
        result.mode = CommandLine::Mode::Export;
        result.exportDir = parser.value(o.exportTo);
        // A folder name of nothing but spaces is refused as well; an accepted name is kept exactly
        // as typed, with its spaces.
        if (result.exportDir.trimmed().isEmpty())
            return QStringLiteral("--export takes the folder to write");
        return readDates(parser, o, result);
    }
    return QString();
}

// Runs from the broadest check to the narrowest, then acts. Whatever touches the system has to
// stay behind the checks that can still refuse the command.
CommandLine parseOptions(const QStringList& arguments, const QString& programPath) {
    CommandLine result;
    QCommandLineParser parser;
    const Options o;
    parser.addOptions(o.all());
    // parse returns false on an error and leaves the reporting to the caller, where process would
    // print a message and end the program itself. It skips the first argument, taking it for the
    // program's name.
    if (!parser.parse(arguments))
        return failed(result, parser.errorText());
    // Loose words belong to --set and --board alone. Anywhere else they are refused, so that
    // "trillmate box1" does not start the default profile by mistake.
    if (!parser.positionalArguments().isEmpty() && !parser.isSet(o.set) && !parser.isSet(o.board))
        return failed(result, QStringLiteral("unexpected argument \"%1\"")
                                  .arg(parser.positionalArguments().constFirst()));
    // Answered before the profile and the combinations are checked, so --help and --version still
    // work beside options that would clash.
    if (parser.isSet(o.help))
        return ended(result, QString::fromLatin1(helpText) +
                                 QStringLiteral("\nSettings: %1 (a profile's own: "
                                                "trillmate-NAME.ini beside it)\n")
                                     .arg(QDir::toNativeSeparators(settingsFilePath())) +
                                 QStringLiteral("More: %1\n").arg(whereTheManualIs()));
    if (parser.isSet(o.version))
        return ended(result, QStringLiteral("trillmate " TRILLMATE_VERSION "\n"));
    // Has to come before the task and autostart steps, which take the profile's name from result.
    if (const QString why = readProfile(parser, o, result.profile); !why.isEmpty())
        return failed(result, why);
    if (const QString why = clash(parser, o); !why.isEmpty())
        return failed(result, why);
    result.restartOnFailure = parser.isSet(o.restart);
    // Acts at once and ends the parse. clash has run by now, so --install-task together with
    // --remove-task never reaches the scheduler.
    if (parser.isSet(o.installTask) || parser.isSet(o.removeTask))
        return taskCommand(parser, o, result, programPath);
    if (const QString why = stray(parser, o); !why.isEmpty())
        return failed(result, why);
    // stray has made sure that --check is present. Zero, negative and non-numeric values are
    // refused; without the option, maxAgeMinutes keeps its default.
    if (parser.isSet(o.maxAge)) {
        bool ok = false;
        const int minutes = parser.value(o.maxAge).toInt(&ok);
        if (!ok || minutes < 1)
            return failed(result,
                          QStringLiteral("--max-age takes a whole number of minutes from 1: \"%1\"")
                              .arg(parser.value(o.maxAge)));
        result.maxAgeMinutes = minutes;
    }
    if (const QString why = readMode(parser, o, result); !why.isEmpty())
        return failed(result, why);
    // Left until stray and readMode have passed, so that --install-autostart --csv, for example,
    // is refused before an entry is written.
    if (parser.isSet(o.install))
        return installAutostart(result, programPath);
    if (parser.isSet(o.remove))
        return removeAutostart(result);
    return result;
}

} // namespace

} // namespace trillmate
