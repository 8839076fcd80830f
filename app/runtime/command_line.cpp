#include "command_line.h"

#include "scheduled_task.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h, which they need
#include <objbase.h>
#include <shlobj.h>
#endif

#ifndef TRILLMATE_VERSION
#define TRILLMATE_VERSION "0"
#endif

namespace trillmate {

namespace {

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
    "  --version             print the version and end\n"
    "  --help                print this text and end\n";

QString quotedArgument(const QString& s) {
    if (!s.contains(QLatin1Char(' ')) && !s.contains(QLatin1Char('"')) &&
        !s.contains(QLatin1Char('\\')))
        return s;
    QString q = s;
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), "\\\"");
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

#ifdef Q_OS_WIN

namespace {

// A shortcut (.lnk) as the shell makes it; empty, or why it could not be written.
QString writeShortcut(const QString& link, const QString& target, const QString& arguments) {
    const bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    IShellLinkW* shell = nullptr;
    IPersistFile* file = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&shell));
    const std::wstring path = QDir::toNativeSeparators(target).toStdWString();
    const std::wstring folder =
        QDir::toNativeSeparators(QFileInfo(target).absolutePath()).toStdWString();
    const std::wstring args = arguments.toStdWString();
    const std::wstring where = QDir::toNativeSeparators(link).toStdWString();
    if (SUCCEEDED(hr))
        hr = shell->SetPath(path.c_str());
    if (SUCCEEDED(hr))
        hr = shell->SetArguments(args.c_str());
    if (SUCCEEDED(hr))
        hr = shell->SetWorkingDirectory(folder.c_str());
    if (SUCCEEDED(hr))
        hr = shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr))
        hr = file->Save(where.c_str(), TRUE);
    if (file)
        file->Release();
    if (shell)
        shell->Release();
    if (initialised)
        CoUninitialize();
    return SUCCEEDED(hr) ? QString()
                         : QStringLiteral("the shell refused it (0x%1)")
                               .arg(quint32(hr), 8, 16, QLatin1Char('0'));
}

} // namespace

#endif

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

CommandLine parseCommandLine(const QStringList& arguments, const QString& programPath) {
    CommandLine result;
    QCommandLineParser parser;
    const QCommandLineOption help(QStringLiteral("help"));
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption profile(QStringLiteral("profile"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption resume(QStringLiteral("resume"));
    const QCommandLineOption install(QStringLiteral("install-autostart"));
    const QCommandLineOption remove(QStringLiteral("remove-autostart"));
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption restart(QStringLiteral("restart-on-failure"));
    const QCommandLineOption installTaskOption(QStringLiteral("install-task"), QString(),
                                               QStringLiteral("NAME"));
    const QCommandLineOption removeTaskOption(QStringLiteral("remove-task"), QString(),
                                              QStringLiteral("NAME"));
    const QCommandLineOption status(QStringLiteral("status"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption check(QStringLiteral("check"));
    const QCommandLineOption maxAge(QStringLiteral("max-age"), QString(),
                                    QStringLiteral("MINUTES"));
    parser.addOptions({help, version, profile, resume, install, remove, headless, restart,
                       installTaskOption, removeTaskOption, status, json, check, maxAge});
    auto fail = [&](const QString& why) {
        result.err = QStringLiteral("trillmate: ") + why +
                     QStringLiteral("\n(trillmate --help lists the options)\n");
        result.exitCode = 2;
        return result;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"")
                        .arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(help)) {
        result.out = QString::fromLatin1(helpText);
        result.exitCode = 0;
        return result;
    }
    if (parser.isSet(version)) {
        result.out = QStringLiteral("trillmate " TRILLMATE_VERSION "\n");
        result.exitCode = 0;
        return result;
    }
    for (const QCommandLineOption* o : {&profile, &installTaskOption, &removeTaskOption}) {
        if (!parser.isSet(*o))
            continue;
        const QString name = parser.value(*o);
        if (!validProfileName(name))
            return fail(QStringLiteral("the profile name \"%1\" may hold only letters, digits, "
                                       "- and _")
                            .arg(name));
        if (parser.isSet(profile) && o != &profile && name != parser.value(profile))
            return fail(QStringLiteral("--%1 names profile %2, --profile names %3")
                            .arg(o->names().constFirst(), name, parser.value(profile)));
        result.profile.name = name;
    }
    result.profile.resume = parser.isSet(resume);
    int modes = 0;
    for (const QCommandLineOption* o :
         {&headless, &status, &check, &install, &remove, &installTaskOption, &removeTaskOption})
        modes += parser.isSet(*o) ? 1 : 0;
    if (modes > 1)
        return fail(QStringLiteral("--headless, --status, --check, --install-autostart, "
                                   "--remove-autostart, --install-task and --remove-task exclude "
                                   "each other"));
    if (parser.isSet(restart) && !parser.isSet(headless))
        return fail(QStringLiteral("--restart-on-failure goes with --headless"));
    result.restartOnFailure = parser.isSet(restart);
    if (parser.isSet(installTaskOption)) {
        if (const QString why = installTask(result.profile, programPath); !why.isEmpty())
            return fail(QStringLiteral("cannot write the Task Scheduler entry \"%1\": %2")
                            .arg(taskName(result.profile), why));
        result.out = QStringLiteral("Task Scheduler entry written: \"%1\" runs %2 %3 at each "
                                    "start of Windows\n")
                         .arg(taskName(result.profile), QDir::toNativeSeparators(programPath),
                              QStringLiteral("--headless --profile %1 --restart-on-failure")
                                  .arg(result.profile.name));
        result.exitCode = 0;
        return result;
    }
    if (parser.isSet(removeTaskOption)) {
        bool found = false;
        if (const QString why = removeTask(result.profile, &found); !why.isEmpty())
            return fail(QStringLiteral("cannot remove the Task Scheduler entry \"%1\": %2")
                            .arg(taskName(result.profile), why));
        result.out = found ? QStringLiteral("Task Scheduler entry removed: \"%1\"\n")
                                 .arg(taskName(result.profile))
                           : QStringLiteral("No Task Scheduler entry for profile %1: nothing "
                                            "removed\n")
                                 .arg(result.profile.name);
        result.exitCode = 0;
        return result;
    }
    if (parser.isSet(json) && !parser.isSet(status))
        return fail(QStringLiteral("--json goes with --status"));
    if (parser.isSet(maxAge)) {
        bool ok = false;
        const int minutes = parser.value(maxAge).toInt(&ok);
        if (!parser.isSet(check))
            return fail(QStringLiteral("--max-age goes with --check"));
        if (!ok || minutes < 1)
            return fail(QStringLiteral("--max-age takes a whole number of minutes from 1: \"%1\"")
                            .arg(parser.value(maxAge)));
        result.maxAgeMinutes = minutes;
    }
    if (parser.isSet(headless)) {
        result.mode = CommandLine::Mode::Headless;
        result.profile.resume = true;
    } else if (parser.isSet(status)) {
        result.mode = CommandLine::Mode::Status;
        result.json = parser.isSet(json);
    } else if (parser.isSet(check)) {
        result.mode = CommandLine::Mode::Check;
    }
    const QString entry = result.profile.autostartPath();
    if (parser.isSet(install)) {
        QDir().mkpath(QFileInfo(entry).absolutePath());
#ifdef Q_OS_WIN
        if (const QString why = writeShortcut(
                entry, programPath,
                QStringLiteral("--profile %1 --resume").arg(quotedArgument(result.profile.name)));
            !why.isEmpty())
            return fail(
                QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(entry), why));
        result.out =
            QStringLiteral("Autostart entry written: %1\n").arg(QDir::toNativeSeparators(entry));
        result.exitCode = 0;
        return result;
#endif
        QFile file(entry);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(autostartEntry(result.profile, programPath).toUtf8()) < 0 || !file.flush())
            return fail(QStringLiteral("cannot write %1: %2").arg(entry, file.errorString()));
        result.out = QStringLiteral("Autostart entry written: %1\n").arg(entry);
        result.exitCode = 0;
    } else if (parser.isSet(remove)) {
        if (!QFileInfo::exists(entry))
            result.out = QStringLiteral("No autostart entry for profile %1: nothing removed\n")
                             .arg(result.profile.name);
        else if (!QFile::remove(entry))
            return fail(QStringLiteral("cannot remove %1").arg(QDir::toNativeSeparators(entry)));
        else
            result.out = QStringLiteral("Autostart entry removed: %1\n")
                             .arg(QDir::toNativeSeparators(entry));
        result.exitCode = 0;
    }
    return result;
}

} // namespace trillmate
