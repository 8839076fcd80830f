/*
 * Keeps track of what a resume of the saved session still waits for, and what a save may write
 * meanwhile. read() takes in the saved session and marks its bird and folder as awaited, begin()
 * lets the steps run, facts() hands resumeStep() what is kept here, and finish() ends it. The
 * pending flags feed both facts() and composeSession(), so clearing one lets the current value
 * into the next save.
 */
#include "resume.h"

#include <QFileInfo>
#include <QTimer>

namespace trillmate {

Session composeSession(const Session& current, const std::optional<Session>& saved,
                       bool birdPending, bool folderPending, const QString& awaitedFolder) {
    Session s = current;
    if (!saved)
        return s;
    if (birdPending)
        s.birdId = saved->birdId;
    if (folderPending)
        s.playbackFolder = awaitedFolder;
    // A resume starts refreshing only once neither is awaited; until then the current state would
    // turn a saved true into false.
    if (birdPending || folderPending)
        s.refreshing = saved->refreshing;
    return s;
}

Resume::Resume(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setInterval(15000);
    // Both failures are forgotten before the signal, since the receiver takes its next step from
    // facts() and would otherwise wait again.
    connect(timer_, &QTimer::timeout, this, [this] {
        readFailed_ = false;
        folderRefused_ = false;
        emit retryDue();
    });
}

void Resume::read(const QString& sessionPath, StatusLine& status) {
    QString why;
    QStringList adjusted;
    saved_ = readSession(sessionPath, &why, &adjusted);
    for (qsizetype i = 0; i < adjusted.size(); ++i)
        status.raise(Warning::SessionValue, {adjusted[i]}, int(i));
    if (!saved_) {
        if (QFileInfo::exists(sessionPath))
            unreadable_ = why;
        status.raise(Warning::NoSession, {why});
        return;
    }
    // Until they are restored, saves keep these from the saved session.
    birdPending_ = !saved_->birdId.isEmpty();
    folderPending_ = !saved_->playbackFolder.isEmpty();
    folder_ = saved_->playbackFolder;
}

void Resume::await(const QString& folder) {
    // Without a saved session there is nothing to wait in, and a saved folder still awaited is not
    // displaced.
    if (!saved_ || folderPending_)
        return;
    folder_ = folder;
    folderPending_ = true;
}

void Resume::begin() {
    if (saved_)
        progress_ = Progress::Running;
}

ResumeFacts Resume::facts(bool birdsRead, bool readRunning, bool birdInTable, bool folderThere,
                          bool refreshing) const {
    ResumeFacts f;
    f.birdsRead = birdsRead;
    f.readRunning = readRunning;
    f.readFailed = readFailed_;
    f.birdPending = birdPending();
    f.birdGone = birdGone_;
    f.birdInTable = f.birdPending && birdInTable;
    f.folderPending = folderPending();
    f.folderThere = f.folderPending && folderThere;
    f.folderRefused = folderRefused_;
    f.refreshingSaved = saved_ && saved_->refreshing;
    f.refreshing = refreshing;
    return f;
}

void Resume::birdGone() {
    birdPending_ = false;
    birdGone_ = true;
}

void Resume::finish() {
    timer_->stop();
    progress_ = Progress::Ended;
}

} // namespace trillmate
