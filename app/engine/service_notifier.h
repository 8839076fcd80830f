#pragma once

#include <QObject>

class QTimer;

namespace trillmate {

// The service manager's notify protocol (systemd's sd_notify): READY, STATUS, STOPPING, and
// the watchdog's keep-alive every half period from the event loop, so that a hung loop gets
// restarted. Does nothing when no manager listens (NOTIFY_SOCKET unset).
class ServiceNotifier : public QObject {
    Q_OBJECT
public:
    explicit ServiceNotifier(QObject* parent = nullptr);

    void ready();
    void status(const QString& text);
    void stopping();

private:
    void send(const QByteArray& state);

    bool listening_ = false;
    QTimer* watchdog_ = nullptr;
};

} // namespace trillmate
