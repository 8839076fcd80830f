/*
 * Shows a window that a service waits for its profile: the waiting process holds a lock file named
 * after the profile, and a timer in the window asks for that lock's holder, raising a warning with
 * its process number or clearing it.
 */
#include "service_wait.h"

#include "engine/box_report.h"
#include "runtime/status_line.h"

#include <QLockFile>
#include <QTimer>

namespace trillmate {

namespace {

QString waitingPath(const Profile& profile) {
    return stateFolder() + QStringLiteral("/waiting-") + profile.name + QStringLiteral(".lock");
}

} // namespace

WaitingMark::WaitingMark(const Profile& profile)
    : lock_(std::make_unique<QLockFile>(waitingPath(profile))) {
    lock_->setStaleLockTime(0); // a wait of hours is no stale mark; a gone process's is
    lock_->tryLock(0);          // unmarked, a window only misses the notice
}

WaitingMark::~WaitingMark() = default;

std::optional<qint64> waitingService(const Profile& profile) {
    return holder(waitingPath(profile));
}

ServiceWaitNotice::ServiceWaitNotice(const Profile& profile, StatusLine& status, QObject* parent)
    : QObject(parent), profile_(profile), status_(status), timer_(new QTimer(this)) {
    timer_->setInterval(5000);
    connect(timer_, &QTimer::timeout, this, &ServiceWaitNotice::look);
    timer_->start();
    // The first look is made at once, or a window opened while a service waits would say nothing
    // for 5 seconds.
    look();
}

void ServiceWaitNotice::look() {
    if (const std::optional<qint64> pid = waitingService(profile_))
        status_.raise(Warning::ServiceWaits, {profile_.name, QString::number(*pid)});
    else
        status_.clear(Warning::ServiceWaits);
}

} // namespace trillmate
