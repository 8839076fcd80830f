/*
 * Tells systemd how the program is doing over the notification socket, ties a supervised child's
 * life to its parent, and answers task requests with a text that points to the user service. The
 * notifier's messages all go through send, which does nothing unless the constructor found
 * NOTIFY_SOCKET set. The task functions share the one text that installTask returns.
 */
#include "platform/service_host.h"

#include "runtime/scheduled_task.h"

#include <QProcess>
#include <QTimer>
#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <systemd/sd-daemon.h>

namespace trillmate {

ServiceNotifier::ServiceNotifier(QObject* parent) : QObject(parent) {
    listening_ = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    uint64_t usec = 0;
    if (!listening_ || sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return;
    watchdog_ = new QTimer(this);
    // Half the watchdog's period, in milliseconds: 30000000 µs gives 15000 ms, so one late beat
    // does not miss the deadline. The floor of 1 keeps a very short period from giving 0.
    watchdog_->setInterval(int(std::max<uint64_t>(usec / 2000, 1)));
    connect(watchdog_, &QTimer::timeout, this, [this] {
        // With no health check set, every tick beats; a failing check withholds the beat and
        // leaves systemd to act on the silence.
        if (!healthy_ || healthy_())
            send("WATCHDOG=1");
    });
    watchdog_->start();
}

void ServiceNotifier::ready() {
    send("READY=1");
}

void ServiceNotifier::reloading() {
    // With the time it began, which systemd's notify-reload services ask for.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    send("RELOADING=1\nMONOTONIC_USEC=" +
         QByteArray::number(qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000));
}

void ServiceNotifier::status(const QString& text) {
    // One line: the protocol's states are separated by line ends.
    send("STATUS=" + QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8());
}

void ServiceNotifier::stopping() {
    send("STOPPING=1");
}

void ServiceNotifier::send(const QByteArray& state) {
    if (listening_)
        sd_notify(0, state.constData());
}

SupervisorHold::SupervisorHold() {}

// The modifier runs in the child between fork and exec, so it may make async-signal-safe calls
// only.
void SupervisorHold::beforeStart(QProcess& child) {
    // A SIGTERM to the supervisor reaches the program as its own.
    child.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

void SupervisorHold::started(QProcess&) {}

void SupervisorHold::ended() {}

QString registeredTask(const Profile& profile, QString* why) {
    *why = installTask(profile, QString());
    return QString();
}

QString installTask(const Profile&, const QString&) {
    return QStringLiteral("the Task Scheduler is Windows'; on Linux, the user service "
                          "trillmate@NAME does this (README: Running unattended)");
}

QString removeTask(const Profile& profile, bool* found) {
    *found = false;
    return installTask(profile, QString());
}

} // namespace trillmate
