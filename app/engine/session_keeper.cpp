/*
 * Limits how often the session is written: request() saves at once when the one-second timer
 * rests, and otherwise only marks a change, which the timer's end or flush() then saves.
 */
#include "session_keeper.h"

#include <QDir>
#include <QTimer>

namespace trillmate {

SessionKeeper::SessionKeeper(QString path, StatusLine& status, std::function<Session()> compose,
                             QObject* parent)
    : QObject(parent), path_(std::move(path)), status_(status), compose_(std::move(compose)),
      timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] {
        // The save restarts the timer, so a steady run of requests gives one save a second; a
        // second without a request lets it rest.
        if (std::exchange(pending_, false)) {
            saveNow();
            timer_->start();
        }
    });
}

void SessionKeeper::request() {
    if (timer_->isActive()) {
        pending_ = true;
        return;
    }
    saveNow();
    timer_->start();
}

void SessionKeeper::flush() {
    if (std::exchange(pending_, false))
        saveNow();
}

void SessionKeeper::saveNow() {
    const Session session = compose_();
    const QString error = writeSession(path_, session);
    if (error.isEmpty())
        status_.clear(Warning::SessionNotSaved);
    else
        status_.raise(Warning::SessionNotSaved, {QDir::toNativeSeparators(path_), error});
    emit saved(session);
}

} // namespace trillmate
