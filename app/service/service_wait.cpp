/*
 * Asks at intervals whether a service process waits for this profile, and raises or clears one
 * standing warning on the status line to match.
 */
#include "service_wait.h"

#include "runtime/status_line.h"
#include "service/box_report.h"

#include <QLockFile>
#include <QTimer>

namespace trillmate {

ServiceWaitNotice::ServiceWaitNotice(const Profile& profile, StatusLine& status, QObject* parent)
    : QObject(parent), profile_(profile), status_(status), timer_(new QTimer(this)) {
    timer_->setInterval(5000);
    connect(timer_, &QTimer::timeout, this, &ServiceWaitNotice::look);
    timer_->start();
    // The timer first fires after 5 s, so the first look is made here.
    look();
}

void ServiceWaitNotice::look() {
    if (const std::optional<qint64> pid = waitingService(profile_))
        status_.raise(Warning::ServiceWaits, {profile_.name, QString::number(*pid)});
    else
        status_.clear(Warning::ServiceWaits);
}

} // namespace trillmate
