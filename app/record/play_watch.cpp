/*
 * Counts opens of the files in one playback folder, by file name. The watch's descriptor wakes
 * read(), which adds to opens_; take() drains what is waiting, hands the counts over and starts
 * again from none. The hourly timer only raises countDue, and runs once startHourly() is called.
 */
#include "play_watch.h"

#include "playback/playback_update.h"

#include <QSocketNotifier>
#include <QTimer>

namespace trillmate {

PlayWatch::PlayWatch(QObject* parent) : QObject(parent), hourly_(new QTimer(this)) {
    hourly_->setInterval(60 * 60 * 1000);
    connect(hourly_, &QTimer::timeout, this, &PlayWatch::countDue);
}

void PlayWatch::startHourly() {
    hourly_->start();
}

PlayWatch::~PlayWatch() {
    stop();
}

// opens_ is kept, so counts outlast a change of folder until take(). The notifier goes first,
// while its descriptor is still open.
void PlayWatch::stop() {
    delete notifier_;
    notifier_ = nullptr;
    watch_.stop();
    folder_.clear();
}

QString PlayWatch::watch(const QString& folder) {
    if (folder == folder_ && watching())
        return QString();
    stop();
    if (folder.isEmpty())
        return QStringLiteral("no playback folder");
    QString why;
    switch (watch_.start(folder, &why)) {
    case OpenWatch::Refusal::Share:
        return QStringLiteral("a network share");
    case OpenWatch::Refusal::Unsupported:
        return QStringLiteral("this system does not tell");
    case OpenWatch::Refusal::Failed:
        return why;
    case OpenWatch::Refusal::None:
        break;
    }
    // Set only on success, so a refused folder is tried afresh at the next call.
    folder_ = folder;
    notifier_ = new QSocketNotifier(watch_.descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &PlayWatch::read);
    return QString();
}

void PlayWatch::read() {
    // The program's own files, and its own opens during an update, are not the player's.
    watch_.read([this](const QString& name) {
        // Opens read while ignoring_ is set are dropped, not held for later.
        if (!ignoring_ && !reservedFileName(name))
            ++opens_[name];
    });
}

QMap<QString, int> PlayWatch::take() {
    read(); // what waits unread belongs to this count
    return std::exchange(opens_, {});
}

} // namespace trillmate
