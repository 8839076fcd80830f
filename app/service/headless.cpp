#include "headless.h"

#include "engine/training_engine.h"
#include "platform/service_host.h"
#include "platform/session_end.h"
#include "runtime/errors.h"
#include "runtime/status_file.h"
#include "service/engine_services.h"
#include "service/instance_status.h"
#include "service/service_wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cstdio>

namespace trillmate {

namespace {

// A line of the service's own, with its time unless the journal adds one.
void say(const QString& line, Priority priority = Priority::Info) {
    printLine(stderrIsJournal()
                  ? line
                  : isoWithOffset(QDateTime::currentDateTime()) + QLatin1Char(' ') + line,
              priority);
}

int fatal(const QString& message, int status) {
    printError(message);
    return status;
}

// The process of the window that holds the profile: the one its lock names, when its status
// file says it is a window. Nothing for another holder (a second service, say).
std::optional<qint64> windowHolding(const Profile& profile) {
    const std::optional<StatusFile> status = readStatusFile(profile.statusPath(), false);
    QFile lock(profile.lockPath());
    const qint64 locked =
        lock.open(QIODevice::ReadOnly) ? lock.readLine(64).trimmed().toLongLong() : 0;
    if (!status || status->mode != QLatin1String("window") || status->pid <= 0 ||
        status->pid != locked)
        return std::nullopt;
    return status->pid;
}

// The engine, once the profile is free. While a window holds it, the service waits, looking
// again every 5 s, instead of ending and being restarted over and over. Nothing when a signal
// ended the wait; throws what the engine's start throws otherwise.
std::unique_ptr<TrainingEngine> engineWhenFree(const Profile& profile, ServiceNotifier& notifier,
                                               ExitSignals& exitSignals) {
    bool said = false;
    std::unique_ptr<WaitingMark> mark;
    for (;;) {
        try {
            return std::make_unique<TrainingEngine>(profile);
        } catch (const ELocked&) {
            const std::optional<qint64> window = windowHolding(profile);
            if (!window)
                throw;
            if (!mark)
                mark = std::make_unique<WaitingMark>(profile);
            if (!std::exchange(said, true)) {
                const QString line = QStringLiteral("waiting: the window (process %1) holds %2")
                                         .arg(*window)
                                         .arg(profile.name);
                say(line);
                notifier.status(line);
                notifier.ready(); // up, and waiting: the service manager's start is over
            }
        }
        QEventLoop wait;
        QTimer::singleShot(5000, &wait, &QEventLoop::quit);
        bool ended = false;
        QObject::connect(&exitSignals, &ExitSignals::requested, &wait, [&] {
            ended = true;
            wait.quit();
        });
        wait.exec();
        if (ended)
            return nullptr;
    }
}

// Why the saved session cannot run headless, or nothing.
QString unrunnable(const TrainingEngine& engine, const QString& name) {
    const std::optional<Session>& saved = engine.resumedSession();
    if (!saved && !engine.sessionUnreadable().isEmpty())
        return QStringLiteral("the saved session of %1 cannot be read (%2): set it up again in "
                              "the window (trillmate --profile %1)")
            .arg(name, engine.sessionUnreadable());
    if (!saved)
        return QStringLiteral("there is no saved session of %1: set it up in the window "
                              "(trillmate --profile %1), press Start and close it")
            .arg(name);
    if (!saved->refreshing)
        return QStringLiteral("the saved session of %1 is not refreshing: press Start in the "
                              "window before closing it")
            .arg(name);
    return QString();
}

// Each result, warning and failure once, when it comes or changes, with its priority; the
// last result in the service manager's status.
void sayWhatHappens(TrainingEngine& engine, ServiceNotifier& notifier) {
    auto failedInARow = std::make_shared<int>(0);
    using Kind = EngineEvent::Kind;
    engine.hear(&engine, {Kind::ResultShown}, [failedInARow](const EngineEvent& e) {
        const QString& text = e.text;
        const bool failed = e.on;
        if (text.isEmpty())
            return;
        say(serviceResultLine(text, stderrIsJournal()), failed ? Priority::Error : Priority::Info);
        if (failed) {
            ++*failedInARow;
            return;
        }
        if (const int before = std::exchange(*failedInARow, 0); before > 0)
            say(QStringLiteral("works again after %1 failed update%2")
                    .arg(before)
                    .arg(before == 1 ? QString() : QStringLiteral("s")),
                Priority::Notice);
    });
    engine.hear(&engine,
                {Kind::WarningRaised, Kind::WarningCleared, Kind::Controlled, Kind::ConnectFailed},
                [](const EngineEvent& e) {
                    switch (e.kind) {
                    case Kind::WarningRaised:
                        say(QStringLiteral("warning: ") + e.text, Priority::Warning);
                        break;
                    case Kind::WarningCleared:
                        say(QStringLiteral("cleared: ") + e.text, Priority::Notice);
                        break;
                    case Kind::Controlled:
                        say(QStringLiteral("asked through the control socket: ") + e.text,
                            Priority::Notice);
                        break;
                    default:
                        say(QStringLiteral("failed: ") + e.text, Priority::Error);
                    }
                });
    auto shown = std::make_shared<QString>();
    const auto showStatus = [&engine, &notifier, shown] {
        const EngineSnapshot now = engine.snapshot();
        const QString text =
            serviceStatus(engine.status().holdingWarning(), engine.status().result(),
                          now.refreshing, now.nextDue, engine.stoppedByPersonAt(), now.retrying);
        if (text != *shown)
            notifier.status(*shown = text);
    };
    engine.hear(&notifier, {Kind::StatusChanged, Kind::CounterChanged, Kind::RefreshingSwitched},
                [showStatus](const EngineEvent&) { showStatus(); });
    showStatus();
}

} // namespace

QString serviceStatus(const QString& holding, const QString& result, bool refreshing,
                      const QDateTime& nextDue, const QDateTime& stoppedAt, bool retrying) {
    if (!holding.isEmpty())
        return holding;
    if (!refreshing && stoppedAt.isValid())
        return QStringLiteral("refreshing stopped by a person at %1")
            .arg(stoppedAt.toLocalTime().toString(QStringLiteral("HH:mm")));
    QStringList parts;
    if (!result.isEmpty())
        parts.append(result.section(QLatin1Char('\n'), 0, 0).simplified());
    if (refreshing && nextDue.isValid())
        parts.append(
            retrying ? QStringLiteral("retry at ") + nextDue.toString(QStringLiteral("HH:mm:ss"))
                     : QStringLiteral("next update ") + nextDue.toString(QStringLiteral("HH:mm")));
    if (parts.isEmpty())
        return refreshing ? QStringLiteral("refreshing") : QStringLiteral("starting");
    return parts.join(QStringLiteral("; "));
}

QString serviceResultLine(const QString& result, bool journal) {
    // The time a result starts with, as the regional settings write it ("14:05:31",
    // "2:05:31 PM"), then two blanks.
    const qsizetype gap = result.indexOf(QStringLiteral("  "));
    if (!journal || gap < 4 || gap > 12 || !result.front().isDigit())
        return result;
    return result.mid(gap + 2);
}

namespace {

// The engine for the service, once the profile is free and its settings can run; nothing, with
// the exit status in `status`, when it cannot start or a signal ended the wait.
std::unique_ptr<TrainingEngine> headlessEngine(Profile profile, ServiceNotifier& notifier,
                                               int* status) {
    profile.resume = true;
    std::unique_ptr<TrainingEngine> engine;
    {
        ExitSignals waiting(true);
        try {
            engine = engineWhenFree(profile, notifier, waiting);
        } catch (...) {
            const int why = startupExitStatus();
            *status = fatal(exceptionDisplayText(currentExceptionMessage()), why);
            return nullptr;
        }
    }
    *status = 0;
    if (!engine)
        return nullptr; // ended while it waited
    if (const QString why = unrunnable(*engine, profile.name); !why.isEmpty()) {
        *status = fatal(why, exitConfig);
        return nullptr;
    }
    attachServices(*engine);
    // A session that names no folder uses the default one, waited for when missing.
    engine->startFolder(true);
    return engine;
}

// SIGTERM (or a console's close) ends the loop once the running update allows it: at once, or
// when it ends. A reload signal (systemctl reload) reads the settings again instead.
void endOnSignals(TrainingEngine& engine, ServiceNotifier& notifier, ExitSignals& exits) {
    auto ending = std::make_shared<bool>(false);
    const auto end = [&engine, ending] {
        *ending = true;
        const bool running = engine.updateRunning();
        if (!engine.tryDrop())
            return; // when the running update ends
        if (running)
            say(QStringLiteral("the update under way had not begun to change the playback "
                               "folder: it was dropped"),
                Priority::Notice);
        QCoreApplication::quit();
    };
    engine.hear(&engine, {EngineEvent::Kind::UpdateEnded}, [ending](const EngineEvent&) {
        if (*ending)
            QCoreApplication::quit();
    });
    QObject::connect(&exits, &ExitSignals::hurried, &engine, &TrainingEngine::recordEnd);
    QObject::connect(
        &exits, &ExitSignals::requested, [&engine, &notifier, ending, end](int signal) {
            if (isReloadSignal(signal) && !*ending) {
                notifier.reloading();
                const QString said = engine.reloadSettings();
                notifier.ready();
                say(said, engine.status().has(Warning::SettingsNotReloaded) ? Priority::Warning
                                                                            : Priority::Notice);
                return;
            }
            if (!*ending)
                say(QStringLiteral("ending: the session is saved"));
            end();
        });
}

} // namespace

int runHeadless(const Profile& given) {
    ServiceNotifier notifier;
    int status = 0;
    std::unique_ptr<TrainingEngine> engine = headlessEngine(given, notifier, &status);
    if (!engine)
        return status;
    // A worker stuck on a hung share or server stops the watchdog's keep-alive: restarted.
    notifier.setHealthy([&] { return engine->workerBusyFor() < TrainingEngine::stuckWorkerMs; });
    InstanceStatus statusFile(*engine, QStringLiteral("headless"));
    sayWhatHappens(*engine, notifier);
    ExitSignals exitSignals(true);
    endOnSignals(*engine, notifier, exitSignals);

    say(QStringLiteral("%1 runs the profile %2 headless (process %3)")
            .arg(QStringLiteral("Trillmate control"), given.name)
            .arg(QCoreApplication::applicationPid()));
    for (const QString& w : engine->status().warnings()) // those of the start-up
        say(QStringLiteral("warning: ") + w, Priority::Warning);
    engine->start(true);
    notifier.ready();
    QCoreApplication::exec();
    notifier.stopping();
    engine.reset(); // saves the session, releases the locks
    return 0;
}

} // namespace trillmate
