#pragma once

#include <QObject>
#include <functional>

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

} // namespace trillmate
