#pragma once

#include "runtime/instance_lock.h"
#include "runtime/profile.h"

#include <QObject>
class QTimer;

namespace trillmate {

class StatusLine;

// Keeps the window's notice that the profile's service waits for it, looked at every 5 s.
class ServiceWaitNotice : public QObject {
    Q_OBJECT
public:
    ServiceWaitNotice(const Profile& profile, StatusLine& status, QObject* parent = nullptr);
    void look();

private:
    Profile profile_;
    StatusLine& status_;
    QTimer* timer_;
};

} // namespace trillmate
