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

int main(int argc, char* argv[]) {
    // Options first, before anything needs a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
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
