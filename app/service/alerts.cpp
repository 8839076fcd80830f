/*
 * Listens to the engine's update events, works out from one flag where a streak of failures starts
 * and ends, and starts the matching command without waiting for it. What follows a start happens
 * in the process's signals, and each started group is remembered by number until the timer or the
 * destructor ends it.
 */
#include "alerts.h"

#include "engine/training_engine.h"
#include "platform/process_tree.h"
#include "runtime/errors.h"

#include <QDir>
#include <QProcess>
#include <QTimer>

namespace trillmate {

Alerts::Alerts(TrainingEngine& engine, QString onFailure, QString onRecovery, QString onSuccess)
    : QObject(&engine), engine_(engine), onFailure_(std::move(onFailure)),
      onRecovery_(std::move(onRecovery)), onSuccess_(std::move(onSuccess)) {
    engine.hear(this, {EngineEvent::Kind::TimedUpdateFailed}, [this](const EngineEvent& e) {
        // exchange returns the old value: of failure, failure, success, the first runs on_failure,
        // the second nothing, and the success on_success, then on_recovery.
        if (std::exchange(streak_, true))
            return;
        run(onFailure_, *e.report);
    });
    engine.hear(this, {EngineEvent::Kind::UpdateEnded}, [this](const EngineEvent& e) {
        const UpdateReport& r = *e.report;
        // A failed update leaves the streak as it is; failures by hand do not start one here.
        if (r.outcome == UpdateReport::Outcome::Error)
            return;
        run(onSuccess_, r);
        if (std::exchange(streak_, false))
            run(onRecovery_, r);
    });
}

Alerts::~Alerts() {
    for (const qint64 group : groups_)
        endTree(group);
}

void Alerts::run(const QString& commandLine, const UpdateReport& report) {
    if (commandLine.trimmed().isEmpty())
        return;
    // Holds its own copy of the command line, since it may be called after setCommands has
    // replaced the member.
    const auto cannotRun = [this, commandLine](const QString& why) {
        printError(warningText(Warning::AlertFailed, {commandLine, why}));
        engine_.status().raise(Warning::AlertFailed, {commandLine, why});
    };
    const std::optional<QStringList> words = splitCommandLine(commandLine);
    if (!words || words->isEmpty()) {
        cannotRun(QStringLiteral("a quote is not closed"));
        return;
    }
    const QString message = statusText(report);
    auto* process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TRILLMATE_PROFILE"), engine_.profile().name);
    env.insert(QStringLiteral("TRILLMATE_BIRD"), report.birdId);
    env.insert(QStringLiteral("TRILLMATE_FOLDER"), QDir::toNativeSeparators(report.playbackFolder));
    env.insert(QStringLiteral("TRILLMATE_TIME"), isoWithOffset(report.finished));
    env.insert(QStringLiteral("TRILLMATE_MESSAGE"), message);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    startAlone(*process);
    // A process that failed to start sends no finished(), so it is deleted here instead.
    connect(process, &QProcess::errorOccurred, this, [process, cannotRun](auto e) {
        if (e != QProcess::FailedToStart)
            return;
        cannotRun(process->errorString());
        process->deleteLater();
    });
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    connect(process, &QProcess::started, this, [this, process, message] {
        engine_.status().clear(Warning::AlertFailed);
        process->write(message.toUtf8() + '\n');
        // Closing the channel lets a command that reads to the end of its input go on.
        process->closeWriteChannel();
        // What it left running in its group goes too, though it may have ended itself.
        adoptTree(*process);
        const qint64 group = process->processId();
        groups_.append(group);
        // Whoever takes the group off the list ends it. The timer is bound to this object, so it
        // cannot fire after the destructor.
        QTimer::singleShot(killAfterMs, this, [this, group] {
            if (groups_.removeOne(group))
                endTree(group);
        });
    });
    process->start(words->value(0), words->mid(1));
}

} // namespace trillmate
