/*
 * Keeps one box's file on the lab's board current. Engine events, a minute timer and a first
 * zero-delay shot all end in publish(), which gathers a BoardEntry, turns it into JSON and hands
 * the bytes to start(). start() lets one detached thread write at a time and keeps only the newest
 * bytes waiting behind it. The thread answers through the application's event loop to written(),
 * which stops the time limit and passes the result on as a warning. The thread and the publisher
 * share just the Writer, under its mutex.
 */
#include "board_publisher.h"

#include "engine/training_engine.h"
#include "platform/durable_file.h"
#include "playback/log_csv.h"
#include "service/instance_status.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <mutex>
#include <thread>

#ifndef TRILLMATE_VERSION
#define TRILLMATE_VERSION "0"
#endif

namespace trillmate {

using namespace Qt::StringLiterals;

// The one write in flight, and the newest bytes that wait for it; shared with the thread, which
// may outlive the publisher on a share that never answers.
struct BoardPublisher::Writer {
    // Guards the two fields below. It is not held during a write, so publish() does not block on a
    // share that hangs.
    std::mutex m;
    bool busy = false;
    std::optional<QByteArray> waiting;
};

namespace {

// The newest update that left a fresh set, from the log's end, for a box just started.
QString lastFinishedIn(const QString& log) {
    QFile file;
    if (!openOwnForReading(file, log))
        return QString();
    const CsvTail tail = readCsvTail(file, 512 * 1024);
    const qsizetype time = tail.columns["time"_L1], outcome = tail.columns["outcome"_L1];
    // Backwards, so the newest match wins: "replaced" at 10:00 and some other outcome at 10:05
    // give 10:00. With no match in the part read, the result is empty.
    for (qsizetype i = tail.records.size() - 1; i >= 0; --i) {
        const QString o = csvAt(tail.records[i], outcome);
        if (o == "replaced"_L1 || o == "no-match"_L1)
            return csvAt(tail.records[i], time);
    }
    return QString();
}

QString iso(const QDateTime& t) {
    return t.isValid() ? isoWithOffset(t.toLocalTime()) : QString();
}

} // namespace

BoardPublisher::BoardPublisher(TrainingEngine& engine, const QString& dir, const QString& mode)
    : QObject(&engine), engine_(engine), dir_(dir), mode_(mode), timer_(new QTimer(this)),
      bound_(new QTimer(this)), writer_(std::make_shared<Writer>()) {
    // Without this, the first file after a restart would show no finished update until the next
    // one ends.
    lastFinished_ = lastFinishedIn(engine.playbackLogPath());
    using Kind = EngineEvent::Kind;
    engine.hear(this, {Kind::UpdateEnded}, [this](const EngineEvent& e) {
        const UpdateReport& r = *e.report;
        last_ = lastUpdateOf(r);
        if (r.outcome == UpdateReport::Outcome::Replaced ||
            r.outcome == UpdateReport::Outcome::NoMatch)
            lastFinished_ = iso(r.finished);
        // Comes after both fields are set, since entry() reads them.
        publish();
    });
    engine.hear(
        this,
        {Kind::RefreshingSwitched, Kind::LightsSwitched, Kind::WarningRaised, Kind::WarningCleared},
        [this](const EngineEvent& e) {
            // Its own warning is said by the next write, not by one more of it.
            if (e.warning != Warning::BoardNotWritten || e.kind == Kind::RefreshingSwitched ||
                e.kind == Kind::LightsSwitched)
                publish();
        });
    // One tick a minute renews the heartbeat even when nothing else changes; against the 180 s of
    // silentAfterSeconds, a late tick does not yet make the box silent.
    timer_->setInterval(60 * 1000);
    connect(timer_, &QTimer::timeout, this, &BoardPublisher::publish);
    timer_->start();
    bound_->setSingleShot(true);
    bound_->setInterval(boundMs);
    connect(bound_, &QTimer::timeout, this, [this] {
        engine_.status().raise(Warning::BoardNotWritten,
                               {QStringLiteral("%1 does not answer within %2 s (a share that "
                                               "hangs?); the box's file waits for it")
                                    .arg(QDir::toNativeSeparators(path()))
                                    .arg(boundMs / 1000)});
    });
    QTimer::singleShot(0, this, &BoardPublisher::publish); // once the engine is whole
}

// Does not wait for a write under way: the detached thread keeps the Writer alive through its own
// shared_ptr.
BoardPublisher::~BoardPublisher() = default;

QString BoardPublisher::path() const {
    return QDir(dir_).filePath(boardFileName(boardHost(), engine_.profile().name));
}

BoardEntry BoardPublisher::entry() const {
    BoardEntry e;
    e.host = boardHost();
    e.profile = engine_.profile().name;
    e.version = QStringLiteral(TRILLMATE_VERSION);
    e.platform = QSysInfo::kernelType();
    e.mode = mode_;
    e.bird = engine_.currentBirdId();
    e.folder = QDir::toNativeSeparators(engine_.folderInUse());
    const TrainingLimits& l = engine_.limits();
    e.minDuration = l.min, e.maxDuration = l.max, e.interval = l.interval;
    // An interval of 5 min gives 15, the default that checkVerdict() uses too.
    e.maxAgeMinutes = 2 * l.interval + 5;
    const EngineSnapshot now = engine_.snapshot();
    e.refreshing = now.refreshing;
    e.retrying = now.retrying;
    if (!now.refreshing)
        e.switchedBy = engine_.stoppedByPersonAt().isValid() ? QStringLiteral("person") : QString();
    e.lights = engine_.settings().lights.text();
    e.lightsOffUntil = iso(now.lightsOnAt);
    if (const auto& y = now.yoke)
        e.yoke = StatusFile::Yoke{y->source, y->following, iso(y->offered), iso(y->followed)};
    e.lastUpdate = last_;
    e.lastFinished = lastFinished_;
    e.nextDue = iso(now.nextDue);
    // Its own warning is no news to the board that it could not reach.
    for (const QString& w : now.warnings)
        if (!w.startsWith(QLatin1String("The lab's board cannot be written")))
            e.warnings.append(w);
    // The time the entry was made, not written: bytes that waited for a slow share carry the older
    // time.
    e.heartbeat = iso(QDateTime::currentDateTime());
    return e;
}

void BoardPublisher::publish() {
    start(QJsonDocument(entry().toJson()).toJson(QJsonDocument::Indented));
}

void BoardPublisher::start(const QByteArray& bytes) {
    {
        // Testing and claiming busy happen under one lock, and the thread checks waiting and
        // clears busy under the same one, so no entry slips in between and is left unwritten.
        std::lock_guard lock(writer_->m);
        if (writer_->busy) {
            writer_->waiting = bytes; // the newest goes once the share answers
            return;
        }
        writer_->busy = true;
    }
    bound_->start();
    const QString file = path();
    // The thread gets copies and does not touch the publisher; self is only looked at back on the
    // application's thread.
    std::thread([writer = writer_, file, bytes, self = QPointer<BoardPublisher>(this)] {
        QByteArray next = bytes;
        QString error;
        for (;;) {
            QDir().mkpath(QFileInfo(file).absolutePath());
            error = writeByRename(file, next,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                      QFile::ReadOther);
            std::lock_guard lock(writer->m);
            // After a failure the waiting bytes are dropped, not tried at once; the next publish()
            // brings a newer entry anyway.
            if (!writer->waiting || !error.isEmpty()) {
                writer->waiting.reset();
                writer->busy = false;
                break;
            }
            // Empties the slot while taking the bytes; otherwise the loop would write them again
            // and again.
            next = *std::exchange(writer->waiting, std::nullopt);
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, error] {
                if (self)
                    self->written(error);
            },
            Qt::QueuedConnection);
    }).detach();
}

void BoardPublisher::written(const QString& error) {
    bound_->stop();
    engine_.status().raiseIf(
        Warning::BoardNotWritten,
        error.isEmpty() ? QString()
                        : QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(path()), error));
}

} // namespace trillmate
