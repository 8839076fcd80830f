/*
 * Appends a running box's events to a CSV log and reads back the last one at the next launch.
 * SessionRecorder keeps two sessions: `current_`, as last saved, and `logged_`, as the log last
 * said. Their difference decides which records are due, and write() stamps each record with
 * `logged_`, so a field must be copied there before its event is written. Nothing is recorded
 * before launch() or after exit(). Limits wait for a restarting timer; the other changes are
 * written at once.
 */
#include "session_log.h"

#include "playback/log_csv.h"
#include "playback/update_report.h"
#include "runtime/status_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace trillmate {

QString sessionLogBeside(const QString& playbackLog) {
    const QFileInfo info(playbackLog);
    QString name = info.fileName();
    // A name with the usual prefix keeps its tail: playback-log-A.csv gives session-log-A.csv.
    // Another name is kept whole behind a new prefix, so birds.csv gives session-log-birds.csv.
    if (name.startsWith(QLatin1String("playback-log")))
        name.replace(0, int(qstrlen("playback-log")), QStringLiteral("session-log"));
    else
        name = QStringLiteral("session-log-") + name;
    return info.dir().filePath(name);
}

// fields() returns its values in this same order, one per column; add or move a column in both
// places.
QStringList SessionLog::header() {
    return {QStringLiteral("time"),
            QStringLiteral("event"),
            QStringLiteral("profile"),
            QStringLiteral("mode"),
            QStringLiteral("bird"),
            QStringLiteral("min_duration_ms"),
            QStringLiteral("max_duration_ms"),
            QStringLiteral("interval_min"),
            QStringLiteral("playback_folder"),
            QStringLiteral("refreshing"),
            QStringLiteral("note"),
            QStringLiteral("opens")};
}

QStringList SessionLog::fields(const SessionEvent& e) const {
    const Session& s = e.state;
    QStringList f{isoWithOffset(e.time),
                  e.event,
                  profile_,
                  e.mode,
                  s.birdId,
                  QString::number(s.minDuration),
                  QString::number(s.maxDuration),
                  QString::number(s.interval),
                  QDir::toNativeSeparators(s.playbackFolder),
                  s.refreshing ? QStringLiteral("1") : QStringLiteral("0"),
                  e.note,
                  e.opens > 0 ? QString::number(e.opens) : QString()};
    for (QString& field : f)
        field = printable(field);
    return f;
}

QString SessionLog::append(const SessionEvent& e) const {
    return appendCsvRecord(path_, header(), fields(e));
}

QString SessionLog::lastEvent() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The search covers the last 16 KiB, and the column is found by its header name. Going
    // backwards, records too short to hold an event are passed over; without such a column, or
    // with no record, the result is empty.
    const CsvTail tail = readCsvTail(file, 16 * 1024);
    const qsizetype event = tail.columns[QLatin1StringView("event")];
    for (qsizetype i = tail.records.size() - 1; i >= 0; --i)
        if (event >= 0 && tail.records[i].size() > event)
            return tail.records[i][event];
    return QString();
}

SessionRecorder::SessionRecorder(SessionLog log, StatusLine& status, QObject* parent)
    : QObject(parent), log_(std::move(log)), status_(status), rest_(new QTimer(this)) {
    rest_->setSingleShot(true);
    rest_->setInterval(restMs);
    connect(rest_, &QTimer::timeout, this, &SessionRecorder::recordLimits);
}

SessionRecorder::~SessionRecorder() = default;

void SessionRecorder::launch(const QString& mode, const Session& state) {
    mode_ = mode;
    logged_ = current_ = state;
    // Read before this launch is written, since afterwards the last event would be this launch
    // itself.
    const QString last = log_.lastEvent();
    launched_ = true;
    write(QStringLiteral("launch"), !last.isEmpty() && last != QLatin1String("exit")
                                        ? QStringLiteral("after_kill")
                                        : QString());
}

void SessionRecorder::switched(bool on, const QString& by, const Session& now) {
    if (!launched_)
        return;
    current_ = now;
    current_.refreshing = on;
    const Session keep = logged_;
    logged_ = current_;
    // What else changed with it waits for its own record.
    logged_.birdId = keep.birdId;
    logged_.minDuration = keep.minDuration;
    logged_.maxDuration = keep.maxDuration;
    logged_.interval = keep.interval;
    logged_.playbackFolder = keep.playbackFolder;
    write(on ? QStringLiteral("start") : QStringLiteral("stop"), by);
    // Writes the changes held back above, each as its own record. `logged_` already has `on`, so
    // no second start or stop follows unless `now` disagrees with it.
    saved(now);
}

void SessionRecorder::saved(const Session& now) {
    if (!launched_)
        return;
    current_ = now;
    if (now.refreshing != logged_.refreshing) {
        logged_.refreshing = now.refreshing;
        write(now.refreshing ? QStringLiteral("start") : QStringLiteral("stop"),
              QStringLiteral("saved"));
    }
    if (now.birdId != logged_.birdId) {
        logged_.birdId = now.birdId;
        write(QStringLiteral("bird"));
    }
    if (now.interval != logged_.interval) {
        logged_.interval = now.interval;
        write(QStringLiteral("interval"));
    }
    if (now.playbackFolder != logged_.playbackFolder) {
        logged_.playbackFolder = now.playbackFolder;
        write(QStringLiteral("folder"));
    }
    if (now.minDuration != logged_.minDuration || now.maxDuration != logged_.maxDuration)
        rest_->start(); // again: a slider that still moves
}

void SessionRecorder::recordLimits() {
    // Limits moved away and back within the rest leave no record: 300 to 350 to 300 ms compares
    // equal here.
    if (current_.minDuration == logged_.minDuration && current_.maxDuration == logged_.maxDuration)
        return;
    logged_.minDuration = current_.minDuration;
    logged_.maxDuration = current_.maxDuration;
    write(QStringLiteral("limits"));
}

void SessionRecorder::opened(const QMap<QString, int>& opens) {
    if (!launched_ || opens.isEmpty())
        return;
    QStringList each;
    int total = 0;
    for (auto it = opens.begin(); it != opens.end(); ++it) {
        each.append(it.key() + QLatin1Char('=') + QString::number(it.value()));
        total += it.value();
    }
    write(QStringLiteral("opened"), each.join(QLatin1Char('|')), total);
}

void SessionRecorder::lights(bool on, const QString& rule) {
    if (launched_)
        write(on ? QStringLiteral("lights_on") : QStringLiteral("lights_off"), rule);
}

void SessionRecorder::watching(bool on, const QString& note) {
    // `watching_` is empty until the first call after a launch, and an empty optional equals
    // neither true nor false, so that first state is written whichever it is.
    if (!launched_ || watching_ == on)
        return;
    watching_ = on;
    write(on ? QStringLiteral("watching") : QStringLiteral("unwatched"), note);
}

void SessionRecorder::exit() {
    if (!launched_)
        return;
    // Pending limits go in before the exit, so that "exit" stays the last event, which the next
    // launch looks for. Clearing `watching_` lets a later launch record the state anew.
    rest_->stop();
    recordLimits();
    write(QStringLiteral("exit"));
    launched_ = false;
    watching_.reset();
}

void SessionRecorder::write(const QString& event, const QString& note, int opens) {
    SessionEvent e{QDateTime::currentDateTime(), event, mode_, logged_, note, opens};
    // A failed append raises the warning and the next successful one clears it; the event itself
    // is not kept for another try.
    const QString error = log_.append(e);
    if (error.isEmpty())
        status_.clear(Warning::SessionLogNotWritten);
    else
        status_.raise(Warning::SessionLogNotWritten,
                      {QDir::toNativeSeparators(log_.path()), error});
}

} // namespace trillmate
