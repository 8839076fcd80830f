#include "service_notifier.h"

#include <QTimer>
#include <ctime>
#ifndef Q_OS_WIN
#include <systemd/sd-daemon.h>
#endif

namespace trillmate {

#ifdef Q_OS_WIN
// No service manager listens on Windows: the Task Scheduler restarts a failed task by itself.
ServiceNotifier::ServiceNotifier(QObject* parent) : QObject(parent) {}
void ServiceNotifier::ready() {}
void ServiceNotifier::reloading() {}
void ServiceNotifier::status(const QString&) {}
void ServiceNotifier::stopping() {}
void ServiceNotifier::send(const QByteArray&) {}
#else
ServiceNotifier::ServiceNotifier(QObject* parent) : QObject(parent) {
    listening_ = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    uint64_t usec = 0;
    if (!listening_ || sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return;
    watchdog_ = new QTimer(this);
    watchdog_->setInterval(int(std::max<uint64_t>(usec / 2000, 1)));
    connect(watchdog_, &QTimer::timeout, this, [this] {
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
#endif

} // namespace trillmate
