#include "engine/box_report.h"
#include "engine/headless.h"
#include "engine/remote_control.h"
#include "engine/training_worker.h"
#include "runtime/command_line.h"
#include "runtime/scheduled_task.h"
#include "tform6.h"
#include "widgets/history_picture.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h, which they need
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

namespace {

QStringList commandLineArguments([[maybe_unused]] int argc, [[maybe_unused]] char* argv[]) {
    QStringList arguments;
#ifdef Q_OS_WIN
    // The window's program has no console of its own: --help, --status and the headless
    // mode's lines go to the console it was started from.
    // Output sent to a file or a pipe stays there: the C runtime of a window's program does
    // not always take a pipe as its stdout, so it is given it here.
    const auto redirected = [](DWORD which, int fd) {
        const HANDLE h = GetStdHandle(which);
        if (GetFileType(h) == FILE_TYPE_UNKNOWN)
            return false;
        if (_get_osfhandle(fd) != intptr_t(h)) {
            const int opened = _open_osfhandle(intptr_t(h), _O_WRONLY | _O_BINARY);
            if (opened >= 0 && opened != fd)
                _dup2(opened, fd);
        }
        return true;
    };
    [[maybe_unused]] const bool out = redirected(STD_OUTPUT_HANDLE, 1),
                                err = redirected(STD_ERROR_HANDLE, 2);
#ifndef TRILLMATE_CONSOLE // the console program has its console already
    if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!out)
            std::freopen("CONOUT$", "w", stdout);
        if (!err)
            std::freopen("CONOUT$", "w", stderr);
    }
#endif
    // The text goes out in UTF-8, as it stands to a pipe or a file; a console is told so for
    // the program's run, since the ANSI code page cannot spell "500\u20134000 ms".
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
        static const UINT before = GetConsoleOutputCP();
        if (before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
            std::atexit([] { SetConsoleOutputCP(before); });
    }
    // In UTF-16, as Windows holds it: the ANSI code page cannot spell every name.
    int n = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 0; i < n; ++i)
            arguments << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
#else
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
#endif
    return arguments;
}

QtMessageHandler qtHandler = nullptr;

// Qt's remarks about a session without a desktop (no runtime folder, no sound server) say
// nothing a lab can act on, and would fill the journal; everything else goes through.
void withoutStartUpNoise(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg &&
        (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
         text.startsWith(QLatin1String("QStandardPaths: runtime directory")) ||
         text.startsWith(QLatin1String("PulseAudioService: pa_context_connect() failed"))))
        return;
    qtHandler(type, context, text);
}

// --report reads two logs; a picture needs fonts, never a display.
int report(int argc, char* argv[], const trillmate::CommandLine& options) {
    const trillmate::ReportRequest request{options.profile.name, options.from, options.to,
                                           options.csv,          options.json, options.plot};
    const auto plot = [](const trillmate::TrainingRecord& record, const QTimeZone& zone,
                         const QString& path) {
        return trillmate::HistoryPicture(record, zone).write(path);
    };
    if (options.plot.isEmpty()) {
        QCoreApplication app(argc, argv);
        return trillmate::printReport(request, plot);
    }
#ifndef Q_OS_WIN
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QGuiApplication app(argc, argv);
    return trillmate::printReport(request, plot);
}

} // namespace

int main(int argc, char* argv[]) {
    qtHandler = qInstallMessageHandler(withoutStartUpNoise);
    // Options first, before anything needs a display.
    const QStringList arguments = commandLineArguments(argc, argv);
#ifdef Q_OS_WIN
    wchar_t module[32768];
    const DWORD length = GetModuleFileNameW(nullptr, module, DWORD(std::size(module)));
    QString program = QString::fromWCharArray(module, int(length));
#else
    QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
    if (program.isEmpty())
        program = QFileInfo(arguments.value(0)).absoluteFilePath();
    const trillmate::CommandLine options = trillmate::parseCommandLine(arguments, program);
    if (options.exitCode) {
        std::fputs(options.out.toUtf8().constData(), stdout);
        std::fputs(options.err.toUtf8().constData(), stderr);
        return *options.exitCode;
    }

    using Mode = trillmate::CommandLine::Mode;
    if (options.mode == Mode::Report)
        return report(argc, argv, options);
    if (options.mode != Mode::Window) {
        // No display is needed, nor looked for.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("trillmate"));
        int status = 0;
        if (options.mode == Mode::Headless && options.restartOnFailure) {
            QStringList again = arguments.mid(1);
            again.removeAll(QStringLiteral("--restart-on-failure"));
            return trillmate::runRestarting(program, again);
        }
        if (options.mode == Mode::Headless)
            status = trillmate::runHeadless(options.profile);
        else if (options.mode == Mode::Status)
            status = trillmate::printStatus(options.json);
        else if (options.mode == Mode::Control)
            status = trillmate::runControl(options.profile, options.control);
        else
            status = trillmate::printCheck(options.profile.name, options.maxAgeMinutes);
        if (trillmate::TrainingWorker::stillRunning() > 0) {
            std::fflush(nullptr);
            std::_Exit(status);
        }
        return status;
    }

    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("trillmate"));
        // A box on a screen nobody sees would hold the process: stderr says it alone there.
        const QString platform = QGuiApplication::platformName();
        const bool boxes =
            platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
        status = trillmate::runProgram(options.profile, boxes);
        // Closed while a statement still waited on a server that hangs: the session is saved
        // and nothing of the update was begun, so the program ends without waiting for it.
        if (trillmate::TrainingWorker::stillRunning() > 0) {
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
#ifdef Q_OS_WIN
    // Under Wine the process at times stopped in its own end, past main, with one thread left
    // and no debugger let in, for an hour: everything is written and closed by now, so it
    // ends without the libraries' own ends, as the system ends a program.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(status));
#endif
    return status;
}
