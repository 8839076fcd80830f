#include "engine/training_worker.h"
#include "record/export.h"
#include "runtime/command_line.h"
#include "runtime/scheduled_task.h"
#include "service/board.h"
#include "service/box_report.h"
#include "service/echo_scan.h"
#include "service/headless.h"
#include "service/remote_control.h"
#include "tform6.h"
#include "widgets/history_picture.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "platform/console.h"

namespace {

#ifdef TRILLMATE_CONSOLE
constexpr bool ownConsole = true;
#else
constexpr bool ownConsole = false;
#endif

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
    trillmate::preferOffscreenPictures();
    QGuiApplication app(argc, argv);
    return trillmate::printReport(request, plot);
}

// The modes without a window: no display is needed, nor looked for.
int withoutWindow(int argc, char* argv[], const trillmate::CommandLine& options,
                  const QStringList& arguments, const QString& program) {
    using Mode = trillmate::CommandLine::Mode;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("trillmate"));
    if (options.mode == Mode::Headless && options.restartOnFailure) {
        QStringList again = arguments.mid(1);
        again.removeAll(QStringLiteral("--restart-on-failure"));
        return trillmate::runRestarting(program, again);
    }
    int status = 0;
    if (options.mode == Mode::Headless)
        status = trillmate::runHeadless(options.profile);
    else if (options.mode == Mode::Status)
        status = trillmate::printStatus(options.json);
    else if (options.mode == Mode::Control)
        status = trillmate::runControl(options.profile, options.control);
    else if (options.mode == Mode::EchoScan)
        status = trillmate::printEchoScan(options.profile.name);
    else if (options.mode == Mode::Board)
        status = trillmate::printBoard(
            {options.boardDir, options.json, options.boardCheck, options.boardApply});
    else if (options.mode == Mode::Export)
        status = trillmate::runExport(
            {options.profile.name, options.from, options.to, options.exportDir});
    else
        status = trillmate::printCheck(options.profile.name, options.maxAgeMinutes);
    // A statement that still waits on a server that hangs is not waited for.
    if (trillmate::TrainingWorker::stillRunning() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    qtHandler = qInstallMessageHandler(withoutStartUpNoise);
    // Options first, before anything needs a display.
    const QStringList arguments = trillmate::programArguments(argc, argv, ownConsole);
    QString program = trillmate::runningProgramPath();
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
    if (options.mode != Mode::Window)
        return withoutWindow(argc, argv, options, arguments, program);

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
    trillmate::endWithoutLibraryEnds(status);
    return status;
}
