#pragma once

#include "runtime/profile.h"

#include <QObject>
#include <memory>
#include <optional>

class QLockFile;
class QTimer;

namespace trillmate {

class StatusLine;

// A service that waits for the window holding its profile marks so while it waits, so that
// a window opened on that profile takes up the profile's saved session and says who takes
// over after it.
class WaitingMark {
public:
    explicit WaitingMark(const Profile& profile);
    ~WaitingMark();

private:
    std::unique_ptr<QLockFile> lock_;
};

// The process of the service that waits for this profile, if one does.
std::optional<qint64> waitingService(const Profile& profile);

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
