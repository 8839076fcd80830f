/*
 * Follows the playback log of another box and offers its newest `replaced` record to be placed
 * here. A timer, and a file watch for a local log, call poll, which reads the appended bytes on a
 * separate thread; takeRead then runs on this object's thread, moves the offset on, keeps the
 * newest record and lets checkQuiet and offerDue act on it. One offer is open at a time, until
 * ended or busy closes it. Nothing is offered until setFollowing switches following on.
 */
#include "yoke.h"

#include "platform/durable_file.h"
#include "playback/log_csv.h"
#include "playback/update_report.h"
#include "runtime/errors.h"
#include "runtime/session.h"
#include "runtime/status_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QThread>
#include <QTimer>
#include <cctype>
#include <memory>

namespace trillmate {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 tailBytes = 1024 * 1024;
constexpr int pollMs = 10 * 1000;
constexpr int hungReadSeconds = 15;
constexpr int maxAbandonedReads = 3;
// A record dated later than this PC's clock by more than this is not followed: one dated 2099
// would hold every later set back.
constexpr int futureMarginSeconds = 5 * 60;

} // namespace

namespace {

// An empty string split by QString gives one empty part, which would count as one file.
QStringList split(const QString& field) {
    return field.isEmpty() ? QStringList() : field.split(QLatin1Char('|'));
}

// One part that is no number empties the whole list, so that no later number slides to another
// file: "12|x|14" gives no numbers, and recordOf then sees a length that differs from the files'.
template <typename T> QList<T> numbers(const QString& field) {
    QList<T> out;
    for (const QString& n : split(field)) {
        bool ok = false;
        const qint64 v = n.toLongLong(&ok);
        if (!ok)
            return {};
        out.append(T(v));
    }
    return out;
}

SourceRecord recordOf(const QStringList& row, const CsvColumns& column) {
    const auto field = [&](const char* name) {
        return csvAt(row, column[QLatin1StringView(name)]);
    };
    SourceRecord r;
    r.time = QDateTime::fromString(field("time"), Qt::ISODate);
    r.outcome = field("outcome");
    r.bird = field("bird");
    r.minDuration = field("min_duration_ms").toInt();
    r.maxDuration = field("max_duration_ms").toInt();
    r.interval = field("interval_min").toInt();
    r.files = split(unprintable(field("copied_files")));
    r.localFiles = split(unprintable(field("local_files")));
    r.recnums = numbers<qint64>(field("copied_recnums"));
    r.durations = numbers<int>(field("copied_durations_ms"));
    // The lists are matched by index, so one of another length is dropped whole: with 3 files and
    // 2 local paths, yokedBouts takes all 3 copied paths.
    if (r.localFiles.size() != r.files.size())
        r.localFiles.clear();
    // Both go together, since yokedBouts tests only the length of recnums before it reads from
    // either.
    if (r.recnums.size() != r.files.size() || r.durations.size() != r.files.size())
        r.recnums.clear(), r.durations.clear();
    return r;
}

} // namespace

namespace {

// Opens the log and reads its header: its columns, with the file at its first record. Nothing
// when it cannot be read as a playback log (yet), with why in `read`.
std::optional<CsvColumns> openLog(QFile& file, const QString& path, LogRead& read) {
    // exists is false for a link whose target is gone; such a link goes on to the open, and does
    // not count as missing.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        read.missing = true;
        read.error = QStringLiteral("no such file");
        return std::nullopt;
    }
    // Never a FIFO or a device: a read that waits for ever, or never ends.
    if (!openRegularForReading(file, path, &read.error))
        return std::nullopt;
    const QByteArray headerLine = file.readLine(maxRecordBytes + 1);
    if (!headerLine.endsWith('\n')) { // an empty log, or its header still being written
        if (headerLine.size() >= maxRecordBytes)
            read.error = QStringLiteral("it is not a playback log (its first line is longer "
                                        "than %1 KB)")
                             .arg(maxRecordBytes / 1024);
        return std::nullopt;
    }
    const CsvColumns columns(parseCsv(headerLine).value(0));
    if (!columns.has("time"_L1) || !columns.has("outcome"_L1)) {
        read.error = QStringLiteral("it is not a playback log");
        return std::nullopt;
    }
    return columns;
}

} // namespace

LogRead readAppended(const QString& path, qint64 offset) {
    LogRead read;
    QFile file;
    const std::optional<CsvColumns> column = openLog(file, path, read);
    if (!column)
        return read;
    const qint64 headerEnd = file.pos();
    const qint64 size = file.size();
    // An offset past the end, or not at a record's start, is of a log since moved aside.
    bool atRecord = offset >= headerEnd && offset <= size;
    if (atRecord && offset > headerEnd) {
        file.seek(offset - 1);
        atRecord = file.read(1) == "\n";
    }
    qint64 from = atRecord ? offset : headerEnd;
    bool skipPartial = false;
    // With 3 MB unread, only the last 1 MB is taken; the cut may fall inside a record, so
    // everything up to the first line end is thrown away.
    if (size - from > tailBytes) {
        from = size - tailBytes;
        skipPartial = true;
    }
    file.seek(from);
    QByteArray bytes = file.read(size - from);
    if (skipPartial) {
        const qsizetype lineEnd = bytes.indexOf('\n');
        if (lineEnd < 0)
            return read;
        from += lineEnd + 1;
        bytes.remove(0, lineEnd + 1);
    }
    qsizetype begin = 0;
    for (const RecordEnd& e : recordEnds(bytes)) {
        const qsizetype end = e.end;
        // begin moves on before any continue, so that a record skipped below is not read again;
        // after the loop it stands behind the last whole record.
        const qsizetype start = std::exchange(begin, end);
        if (e.broken)
            continue;
        const QList<QStringList> rows = parseCsv(QByteArrayView(bytes).sliced(start, end - start));
        if (rows.size() != 1)
            continue;
        SourceRecord r = recordOf(rows[0], *column);
        // Counted in the whole file, not in the buffer: a record that ends at 120 of bytes read
        // from 5000 has its end at 5120.
        r.end = from + end;
        if (r.time.isValid())
            read.records.append(std::move(r));
    }
    // A record past the cap that has no line end yet is not waited for without end.
    if (bytes.size() - begin > maxRecordBytes && bytes.indexOf('\n', begin) < 0)
        begin = bytes.size();
    read.offset = from + begin;
    return read;
}

std::optional<SourceRecord> recordToFollow(const QList<SourceRecord>& records,
                                           const QDateTime& followed, qint64 followedEnd) {
    // On equal times >= lets the later one in the list win. With 10:00, 10:05 and 10:03 in the
    // list and 10:01 followed, 10:05 is chosen.
    std::optional<SourceRecord> newest;
    for (const SourceRecord& r : records)
        if (r.outcome == QLatin1String("replaced") && !r.files.isEmpty() &&
            r.after(followed, followedEnd) && (!newest || r.time >= newest->time))
            newest = r;
    return newest;
}

std::optional<QDateTime> quietSince(const QDateTime& lastOffer, const QDateTime& watchingSince,
                                    int intervalMinutes, const QDateTime& now) {
    const QDateTime since = lastOffer.isValid() ? lastOffer : watchingSince;
    if (!since.isValid())
        return std::nullopt;
    // An interval of 30 minutes gives 3900 s: after an offer at 10:00:00, quiet begins at
    // 11:05:01. The sum is in 64 bits, so a huge interval does not overflow.
    const qint64 maxAge = (2 * qint64(intervalMinutes) + 5) * 60;
    if (since.secsTo(now) <= maxAge)
        return std::nullopt;
    return since;
}

QList<SelectedBout> yokedBouts(const SourceRecord& r, const PathRules& rules) {
    QList<SelectedBout> bouts;
    for (qsizetype i = 0; i < r.files.size(); ++i) {
        SelectedBout b;
        b.file = r.files[i];
        // recordOf leaves recnums and durations both as long as files or both empty, so one test
        // covers the two.
        if (i < r.recnums.size()) {
            b.recnum = r.recnums[i];
            b.duration = r.durations[i];
        }
        const LocalPath local =
            rules.toLocal(i < r.localFiles.size() ? r.localFiles[i] : r.files[i]);
        b.local = local.path;
        b.mapped = local.mapped || i < r.localFiles.size();
        bouts.append(b);
    }
    return bouts;
}

std::optional<YokeSource> yokeSourceOf(const Profile& profile, const ProgramSettings& s) {
    // The log's path wins when both settings are given. It is not marked local, so it is polled
    // and not watched, and it has no session to ask for an interval.
    if (!s.yokeLog.isEmpty())
        return YokeSource{QDir::toNativeSeparators(s.yokeLog), s.yokeLog, QString(), false};
    if (s.yokeSource.isEmpty())
        return std::nullopt;
    const auto bad = [&](const QString& problem) {
        badSetting(s.yokeFile, settingKey(Setting::YokeSource), problem);
    };
    if (s.yokeSource == profile.name)
        bad(QStringLiteral("names this profile itself: \"%1\"").arg(s.yokeSource));
    const Profile source{s.yokeSource};
    const bool exists =
        QFileInfo::exists(source.logPath()) || QFileInfo::exists(source.sessionPath()) ||
        QFileInfo::exists(source.lockPath()) ||
        QFileInfo::exists(source.isDefault() ? settingsFilePath() : source.settingsPath());
    if (!exists)
        bad(QStringLiteral("names no profile of this PC: \"%1\" has no settings file, session or "
                           "playback log; start it once, or give it its settings file %2")
                .arg(s.yokeSource, QDir::toNativeSeparators(source.settingsPath())));
    ProgramSettings theirs;
    // When the load throws, theirs keeps its default values and the test below runs on those.
    try {
        theirs = loadProgramSettings(settingsFilePath(),
                                     source.isDefault() ? QString() : source.settingsPath());
    } catch (const Exception&) {
        // its own settings are its own instance's to report
    }
    if (!theirs.yokeSource.isEmpty() || !theirs.yokeLog.isEmpty())
        bad(QStringLiteral("names %1, which is yoked itself: a yoked profile follows a box that "
                           "makes its own selection")
                .arg(s.yokeSource));
    return YokeSource{s.yokeSource, source.logPath(), source.sessionPath(), true};
}

YokeFollower::YokeFollower(YokeSource source, StatusLine& status, QObject* parent)
    : QObject(parent), source_(std::move(source)), status_(status), timer_(new QTimer(this)) {
    timer_->setInterval(pollMs);
    connect(timer_, &QTimer::timeout, this, &YokeFollower::poll);
}

YokeFollower::~YokeFollower() = default;

void YokeFollower::start(qint64 offset, const QDateTime& followed, qint64 followedEnd) {
    offset_ = offset;
    // A time ahead of the clock, kept by an earlier version, would hold every set back.
    const QDateTime now = QDateTime::currentDateTime();
    // At 12:00 a time of 12:03 is kept and one of 12:10 becomes 12:00. The changed time no longer
    // matches the end that came with it, so that end is dropped below.
    followed_ = followed > now.addSecs(futureMarginSeconds) ? now : followed;
    // Not known: no record of that second is taken for a later one.
    followedEnd_ = followedEnd >= 0 && followed_ == followed ? followedEnd
                                                             : std::numeric_limits<qint64>::max();
    watch();
    timer_->start();
    poll();
}

void YokeFollower::watch() {
    // A share is only read: a watch there misses the other PC's writes, and may hang.
    if (!source_.local || watcher_)
        return;
    watcher_ = new QFileSystemWatcher(this);
    const QFileInfo log(source_.log);
    QDir().mkpath(log.absolutePath());
    watcher_->addPath(log.absolutePath()); // the log made anew, or moved aside
    if (log.exists())
        watcher_->addPath(log.absoluteFilePath());
    const auto changed = [this] {
        // The watcher lets go of a file that is renamed or removed. Without adding the new one,
        // appends to it would be seen only at the timer's next tick.
        if (!watcher_->files().contains(QFileInfo(source_.log).absoluteFilePath()) &&
            QFileInfo::exists(source_.log))
            watcher_->addPath(QFileInfo(source_.log).absoluteFilePath());
        poll();
    };
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, changed);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
}

void YokeFollower::setFollowing(bool on) {
    if (on == following_)
        return;
    following_ = on;
    watchingSince_ = on ? QDateTime::currentDateTime() : QDateTime();
    // checkQuiet does nothing once following is off, so the warning is taken down here.
    if (!on)
        status_.clear(Warning::YokeQuiet);
    checkQuiet();
    offerDue();
}

void YokeFollower::poll() {
    // A change signalled during a read starts no second one; what that read missed comes with the
    // next signal or tick.
    if (reads_.running) {
        if (reads_.started.secsTo(QDateTime::currentDateTime()) < hungReadSeconds)
            return;
        // A read that hangs (a share gone away) is said, and left behind for a fresh one; a
        // few at most, so that a share that never answers gathers no threads.
        status_.raise(Warning::YokeLogUnreadable,
                      {source_.name, QDir::toNativeSeparators(source_.log),
                       QStringLiteral("no answer for %1 s").arg(hungReadSeconds)});
        // After three are given up on, a fourth read stays under way, so at most four threads wait
        // at once; a new one begins only after one of them ends.
        if (reads_.abandoned >= maxAbandonedReads)
            return;
        ++reads_.abandoned;
        ++reads_.generation;
    }
    reads_.running = true;
    reads_.started = QDateTime::currentDateTime();
    // Held by both the thread and the handler, so a read that outlasts its turn, or this object,
    // still has somewhere to write.
    auto result = std::make_shared<LogRead>();
    QThread* reader = QThread::create(
        [result, path = source_.log, offset = offset_] { *result = readAppended(path, offset); });
    connect(reader, &QThread::finished, this, [this, result, generation = reads_.generation] {
        if (generation != reads_.generation) {
            --reads_.abandoned; // a read given up on: what it found is old
            return;
        }
        reads_.running = false;
        takeRead(*result);
    });
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    reader->start();
}

void YokeFollower::takeRead(const LogRead& read) {
    // The profile's own log is not there before its first update: nothing to say yet.
    if (!read.error.isEmpty() && !(read.missing && source_.local)) {
        status_.raise(Warning::YokeLogUnreadable,
                      {source_.name, QDir::toNativeSeparators(source_.log), read.error});
    } else {
        status_.clear(Warning::YokeLogUnreadable);
    }
    // After an error the old offset stands, so that a share that comes back is read on from there.
    if (read.error.isEmpty())
        offset_ = read.offset;
    const QDateTime latest = QDateTime::currentDateTime().addSecs(futureMarginSeconds);
    QList<SourceRecord> records;
    QDateTime ahead;
    for (const SourceRecord& r : read.records) {
        if (r.time > latest) {
            ahead = r.time;
            continue;
        }
        records.append(r);
        if (r.interval > 0)
            interval_ = r.interval;
    }
    // A read without records leaves this warning as it was; it goes once a read brings records and
    // none is ahead.
    if (ahead.isValid())
        status_.raise(Warning::YokeFuture,
                      {source_.name, ahead.toString(QStringLiteral("yyyy-MM-dd HH:mm"))});
    else if (!read.records.isEmpty())
        status_.clear(Warning::YokeFuture);
    // An invalid time puts every record after it, so this is the newest of the read, followed or
    // not; offerDue compares it with followed_.
    const auto newest = recordToFollow(records, QDateTime(), 0);
    const bool newer = newest && (!newest_ || newest->after(newest_->time, newest_->end));
    if (newer)
        newest_ = newest;
    checkQuiet();
    offerDue();
    // Last, so that a listener finds newest_, the warnings and the offer up to date.
    if (newer)
        emit changed();
}

void YokeFollower::checkQuiet() {
    if (!following_)
        return;
    // The log's own interval comes first, then the one in the followed profile's session, then the
    // default of a new Session.
    int interval = interval_;
    if (interval <= 0 && !source_.sessionPath.isEmpty())
        if (const auto theirs = readSession(source_.sessionPath))
            interval = theirs->interval;
    if (interval <= 0)
        interval = Session().interval;
    const auto quiet = quietSince(newest_ ? newest_->time : QDateTime(), watchingSince_, interval,
                                  QDateTime::currentDateTime());
    if (!quiet) {
        status_.clear(Warning::YokeQuiet);
        return;
    }
    const QDateTime local = quiet->toLocalTime();
    const QString when = local.date() == QDate::currentDate()
                             ? local.toString(QStringLiteral("HH:mm"))
                             : local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    status_.raise(Warning::YokeQuiet, {source_.name, when});
}

void YokeFollower::offerDue() {
    // A newer record that comes while an offer is open waits in newest_ for the first call after
    // it is closed.
    if (!following_ || !newest_ || offered_ || !newest_->after(followed_, followedEnd_))
        return;
    if (retry_.failed && retry_.failed->time == newest_->time &&
        retry_.failed->end == newest_->end && QDateTime::currentDateTime() < retry_.at)
        return;
    // Set before the signal: a slot called directly may run ended or busy, and setting the flag
    // afterwards would leave the offer open with nobody to close it.
    offered_ = true;
    emit due(*newest_);
}

void YokeFollower::ended(const SourceRecord& record, bool placed) {
    offered_ = false;
    if (placed) {
        // followed_ only moves forward here, so that an older record placed late does not bring a
        // newer one up again.
        if (record.after(followed_, followedEnd_)) {
            followed_ = record.time;
            followedEnd_ = record.end;
        }
        retry_.failed.reset();
        retry_.waits.reset();
    } else {
        // Another record's failure starts the waits again.
        if (!retry_.failed || retry_.failed->time != record.time ||
            retry_.failed->end != record.end)
            retry_.waits.reset();
        retry_.failed = record;
        // For one record the waits are 60, 120, 240, 480 and then 900 s. No timer is set for them:
        // the first offerDue after retry_.at offers it again, and takeRead makes that call.
        retry_.at = QDateTime::currentDateTime().addSecs(retry_.waits.failed(lastRetrySeconds));
    }
}

// Unlike a failure this adds no wait, so the record is due at the next offerDue.
void YokeFollower::busy() {
    offered_ = false;
}

} // namespace trillmate
