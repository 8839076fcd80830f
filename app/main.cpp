#include "engine/box_report.h"
#include "engine/database_worker.h"
#include "engine/headless.h"
#include "runtime/command_line.h"
#include "tform6.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#endif

namespace {

QStringList commandLineArguments([[maybe_unused]] int argc, [[maybe_unused]] char* argv[]) {
    QStringList arguments;
#ifdef Q_OS_WIN
    // The window's program has no console of its own: --help, --status and the headless
    // mode's lines go to the console it was started from.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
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

} // namespace

int main(int argc, char* argv[]) {
    // Options first, before anything needs a display.
    const QStringList arguments = commandLineArguments(argc, argv);
    QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (program.isEmpty())
        program = QFileInfo(arguments.value(0)).absoluteFilePath();
    const trillmate::CommandLine options = trillmate::parseCommandLine(arguments, program);
    if (options.exitCode) {
        std::fputs(options.out.toLocal8Bit().constData(), stdout);
        std::fputs(options.err.toLocal8Bit().constData(), stderr);
        return *options.exitCode;
    }

    using Mode = trillmate::CommandLine::Mode;
    if (options.mode != Mode::Window) {
        // No display is needed, nor looked for.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("trillmate"));
        int status = 0;
        if (options.mode == Mode::Headless)
            status = trillmate::runHeadless(options.profile);
        else if (options.mode == Mode::Status)
            status = trillmate::printStatus(options.json);
        else
            status = trillmate::printCheck(options.profile.name, options.maxAgeMinutes);
        if (trillmate::DatabaseWorker::stillRunning() > 0) {
            std::fflush(nullptr);
            std::_Exit(status);
        }
        return status;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("trillmate"));
    // Off Windows, the narrowest common sans-serif stands in for the window's fonts.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    // A box on a screen nobody sees would hold the process: stderr says it alone there.
    const QString platform = QGuiApplication::platformName();
    const bool boxes =
        platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    const int status = trillmate::runProgram(options.profile, boxes);
    // Closed while a statement still waited on a server that hangs: the session is saved and
    // nothing of the update was begun, so the program ends without waiting for the server.
    if (trillmate::DatabaseWorker::stillRunning() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
