#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QProcess;
class QTimer;

namespace trillmate {

// The service manager's notify protocol (systemd's sd_notify): READY, RELOADING, STATUS,
// STOPPING, and
// the watchdog's keep-alive every half period from the event loop, so that a hung loop gets
// restarted. Does nothing when no manager listens (NOTIFY_SOCKET unset).
class ServiceNotifier : public QObject {
    Q_OBJECT
public:
    explicit ServiceNotifier(QObject* parent = nullptr);

    void ready();
    // The settings are read again; ready() follows when they have been.
    void reloading();
    void status(const QString& text);
    void stopping();
    // The watchdog is fed only while this says the program works: a worker stuck in one job
    // then gets the program restarted, though its event loop still turns.
    void setHealthy(std::function<bool()> healthy) { healthy_ = std::move(healthy); }

private:
    void send(const QByteArray& state);

    bool listening_ = false;
    QTimer* watchdog_ = nullptr;
    std::function<bool()> healthy_;
};

struct Profile;

// The Task Scheduler's entry of a profile (Windows; elsewhere each says why not): writes or
// removes it, empty or why not; `found` tells whether there was one to remove.
QString installTask(const Profile& profile, const QString& programPath);
QString removeTask(const Profile& profile, bool* found);
// The entry as the Task Scheduler holds it, in its XML (what `schtasks /query /xml` prints);
// empty, with why in `why`, when there is none or it cannot be read.
QString registeredTask(const Profile& profile, QString* why);

// A supervisor's hold on the program it restarts: the program ends with the supervisor (its
// death signal; on Windows a job), and on Windows a console's close or the system's shutdown
// waits for it to finish its update.
class SupervisorHold {
public:
    SupervisorHold();
    SupervisorHold(const SupervisorHold&) = delete;
    SupervisorHold& operator=(const SupervisorHold&) = delete;
    void beforeStart(QProcess& child);
    void started(QProcess& child);
    void ended();

private:
    [[maybe_unused]] void* job_ = nullptr;
    [[maybe_unused]] void* process_ = nullptr;
};

} // namespace trillmate
