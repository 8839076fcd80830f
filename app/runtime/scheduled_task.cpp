/*
 * Writes the Task Scheduler entry for a profile and runs the restart loop that this entry's
 * command line asks for. taskDefinition builds the XML in memory and takes its arguments from
 * taskArguments, so the entry and the command line cannot drift apart. runRestarting starts the
 * program as a child process, blocks until it ends and lets afterExit decide between another round
 * and returning the status.
 */
#include "scheduled_task.h"

#include "errors.h"

#include <QDir>
#include <QProcess>
#include <QThread>
#include <QXmlStreamWriter>

namespace trillmate {

QString taskName(const Profile& profile) {
    return QStringLiteral("Trillmate %1").arg(profile.name);
}

QString taskArguments(const Profile& profile) {
    return QStringLiteral("--headless --profile %1 --restart-on-failure").arg(profile.name);
}

QString taskDefinition(const Profile& profile, const QString& programPath, const QString& user) {
    QString xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("Task"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.2"));
    w.writeDefaultNamespace(
        QStringLiteral("http://schemas.microsoft.com/windows/2004/02/mit/task"));
    w.writeStartElement(QStringLiteral("RegistrationInfo"));
    w.writeTextElement(QStringLiteral("Description"),
                       QStringLiteral("Keeps the playback folder of the Trillmate profile %1 "
                                      "stocked, with or without anybody logged on.")
                           .arg(profile.name));
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("Triggers"));
    w.writeStartElement(QStringLiteral("BootTrigger"));
    w.writeTextElement(QStringLiteral("Enabled"), QStringLiteral("true"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("Principals"));
    w.writeStartElement(QStringLiteral("Principal"));
    // This id ties the account to the action: the Context attribute of Actions below must hold the
    // same text.
    w.writeAttribute(QStringLiteral("id"), QStringLiteral("Lab"));
    w.writeTextElement(QStringLiteral("UserId"), user);
    w.writeTextElement(QStringLiteral("LogonType"), QStringLiteral("S4U"));
    w.writeTextElement(QStringLiteral("RunLevel"), QStringLiteral("LeastPrivilege"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("Settings"));
    // A start asked for while the task is running is dropped, so one entry never runs two
    // supervisors side by side.
    w.writeTextElement(QStringLiteral("MultipleInstancesPolicy"), QStringLiteral("IgnoreNew"));
    // The Task Scheduler's own defaults for both battery settings are true, which would keep the
    // task from running on battery power.
    w.writeTextElement(QStringLiteral("DisallowStartIfOnBatteries"), QStringLiteral("false"));
    w.writeTextElement(QStringLiteral("StopIfGoingOnBatteries"), QStringLiteral("false"));
    w.writeTextElement(QStringLiteral("StartWhenAvailable"), QStringLiteral("true"));
    w.writeTextElement(QStringLiteral("ExecutionTimeLimit"), QStringLiteral("PT0S")); // none
    w.writeStartElement(QStringLiteral("IdleSettings"));
    w.writeTextElement(QStringLiteral("StopOnIdleEnd"), QStringLiteral("false"));
    w.writeTextElement(QStringLiteral("RestartOnIdle"), QStringLiteral("false"));
    w.writeEndElement();
    w.writeTextElement(QStringLiteral("Enabled"), QStringLiteral("true"));
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("Actions"));
    w.writeAttribute(QStringLiteral("Context"), QStringLiteral("Lab"));
    w.writeStartElement(QStringLiteral("Exec"));
    // Backslashes are needed here because the working directory is cut at the last one:
    // C:/Apps/trillmate.exe becomes C:\Apps\trillmate.exe and gives C:\Apps. programPath must
    // therefore name a folder too.
    const QString command = QString(programPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
    w.writeTextElement(QStringLiteral("Command"), command);
    w.writeTextElement(QStringLiteral("Arguments"), taskArguments(profile));
    w.writeTextElement(QStringLiteral("WorkingDirectory"),
                       command.left(command.lastIndexOf(QLatin1Char('\\'))));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

AfterExit afterExit(int exitStatus, bool crashed) {
    // A crash is tested first because the exit status means nothing after one; a chance 0 there
    // must not count as a wanted end.
    if (crashed)
        return AfterExit::Restart;
    if (exitStatus == 0 || exitStatus == exitConfig || exitStatus == exitBadCommandLine)
        return AfterExit::End;
    return AfterExit::Restart;
}

int runRestarting(const QString& program, const QStringList& arguments, int delayMs) {
    // One hold serves all rounds. Each child passes through it in the same order: beforeStart
    // ahead of the launch, started once it runs, ended after it has finished.
    SupervisorHold hold;
    for (;;) {
        // A fresh QProcess each round carries no state or error over from the previous run.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.setInputChannelMode(QProcess::ForwardedInputChannel);
        hold.beforeStart(child);
        child.start(program, arguments);
        // A program that cannot be started ends the loop at once; only one that ran and then
        // failed is started again.
        if (!child.waitForStarted(-1)) {
            printError(QStringLiteral("cannot start %1: %2")
                           .arg(QDir::toNativeSeparators(program), child.errorString()));
            return exitRestartMayMend;
        }
        hold.started(child);
        child.waitForFinished(-1);
        hold.ended();
        const bool crashed = child.exitStatus() == QProcess::CrashExit;
        const int status = crashed ? exitRestartMayMend : child.exitCode();
        if (afterExit(child.exitCode(), crashed) == AfterExit::End)
            return status;
        printError(QStringLiteral("%1 (exit status %2); it starts again in %3 s")
                       .arg(crashed ? QStringLiteral("the program crashed")
                                    : QStringLiteral("the program failed"))
                       .arg(child.exitCode())
                       .arg(delayMs / 1000.0));
        // The wait blocks this thread and keeps a program that fails at once from being restarted
        // in a tight loop. There is no limit on the number of rounds.
        QThread::msleep(ulong(delayMs));
    }
}

} // namespace trillmate
