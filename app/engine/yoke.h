#pragma once

#include "playback/backoff.h"
#include "playback/bout_selection.h"
#include "runtime/path_rules.h"
#include "runtime/profile.h"
#include "runtime/program_settings.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <limits>
#include <optional>

class QFileSystemWatcher;
class QTimer;

namespace trillmate {

class StatusLine;

// One record of the followed box's playback log, as far as a yoked profile needs it.
struct SourceRecord {
    QDateTime time;
    QString outcome;
    QString bird;
    int minDuration = 0, maxDuration = 0;
    int interval = 0;       // 0: the log does not say
    QStringList files;      // copied_files, as the database holds them
    QStringList localFiles; // as the source read them; empty when no rule mapped
    QList<qint64> recnums;  // empty when the log is older than these columns
    QList<int> durations;
    qint64 end = 0; // where the record ends in its log: later records of one second are newer

    // Whether it came after the record of `time` that ended at `end`.
    bool after(const QDateTime& t, qint64 e) const {
        return !t.isValid() || time > t || (time == t && end > e);
    }
};

// What one read of a playback log found.
struct LogRead {
    QList<SourceRecord> records; // the whole records from the offset on, in order
    qint64 offset = 0;           // where the next read starts: after the last whole record
    QString error;               // why the log cannot be read; empty: it could
    bool missing = false;        // there is no log (yet)
};

// Reads the records appended to a playback log from `offset` on. A record still being
// written (no line end yet) waits for the next read. A log that no longer fits the offset was
// moved aside and begun again: it is read from its start. Far behind, only the last megabyte
// is read, since a yoked box follows the newest set only.
LogRead readAppended(const QString& path, qint64 offset);

// The record to follow now: the newest `replaced` one after the last one followed (its time,
// and where it ended in the log).
std::optional<SourceRecord> recordToFollow(const QList<SourceRecord>& records,
                                           const QDateTime& followed, qint64 followedEnd);

// Since when the followed box has offered nothing for longer than its maximum age (twice its
// interval plus 5 minutes), or nothing while it has. With no offer seen, the time is counted
// from `watchingSince`.
std::optional<QDateTime> quietSince(const QDateTime& lastOffer, const QDateTime& watchingSince,
                                    int intervalMinutes, const QDateTime& now);

// The bouts of a source record, read here through this PC's own [paths] rules: the source's
// local path where it had one, so that its rules carry over.
QList<SelectedBout> yokedBouts(const SourceRecord& record, const PathRules& rules);

// Whom a yoked profile follows, as its settings name it.
struct YokeSource {
    QString name;        // the profile, or the log's path for log=
    QString log;         // the playback log read
    QString sessionPath; // the followed profile's session, for its interval; empty for log=
    bool local = false;  // a log on this PC, which a watch sees at once
};

// The yoke that a profile's settings ask for, or nothing for a profile that makes its own
// selection. Throws EConfigError naming the key when it cannot be: the profile itself, a
// profile that does not exist, or one that is yoked itself.
std::optional<YokeSource> yokeSourceOf(const Profile& profile, const ProgramSettings& settings);

// Follows another box's playback log: every new `replaced` record is offered as `due`, the
// newest one only when several came at once. The log is watched where it lies on this PC and
// read at least every 10 s, on a thread of its own so that a hung share holds nothing else.
class YokeFollower : public QObject {
    Q_OBJECT
public:
    // A set that cannot be placed is tried again after a minute, then after twice as long
    // each time, up to a quarter of an hour: a lasting fault fills no log.
    static constexpr int firstRetrySeconds = 60;
    static constexpr int lastRetrySeconds = 15 * 60;

    YokeFollower(YokeSource source, StatusLine& status, QObject* parent = nullptr);
    ~YokeFollower() override;

    const YokeSource& source() const { return source_; }
    // Reads on from where an earlier run stopped.
    // `followedEnd`: where the followed record ended, or -1 when that is not known.
    void start(qint64 offset, const QDateTime& followed, qint64 followedEnd = -1);
    // Following is switched as refreshing is; switched on, it catches up with the newest set.
    void setFollowing(bool on);
    bool following() const { return following_; }

    // The newest `replaced` record seen, and when it came.
    const std::optional<SourceRecord>& newest() const { return newest_; }
    qint64 offset() const { return offset_; }
    const QDateTime& followed() const { return followed_; }
    qint64 followedEnd() const { return followedEnd_; }

    // A yoked update of `record` ended: `placed`, its set is in the folder; else it is
    // offered again after a minute, then after twice as long each time, up to 15 minutes. `busy`:
    // another update ran, and it is offered again when `offerDue` is next called.
    void ended(const SourceRecord& record, bool placed);
    void busy();
    // Offers the record that is due, if any.
    void offerDue();
    // Reads the log now, unless a read is under way.
    void poll();

signals:
    void due(const trillmate::SourceRecord& record);
    // A newer set was read.
    void changed();

private:
    void takeRead(const LogRead& read);
    void checkQuiet();
    void watch();

    YokeSource source_;
    StatusLine& status_;
    QTimer* timer_;
    QFileSystemWatcher* watcher_ = nullptr;
    bool following_ = false;
    // The read of the log on its own thread: one at a time, and one that hangs (a share gone
    // away) is given up on, up to a few.
    struct Reads {
        bool running = false;
        int generation = 0; // of the read under way; an abandoned one's answer is of an older one
        int abandoned = 0;  // reads given up on that have not ended yet
        QDateTime started;
    } reads_;
    QDateTime watchingSince_;
    qint64 offset_ = 0;
    QDateTime followed_;
    // Where the followed record ended; unknown after a restart, when a record of the same
    // second is taken as the one followed.
    qint64 followedEnd_ = std::numeric_limits<qint64>::max();
    std::optional<SourceRecord> newest_;
    int interval_ = 0;     // the source's, as its log last said it
    bool offered_ = false; // a record is offered and not ended yet
    // The set that could not be placed, and when it is tried again.
    struct Retry {
        std::optional<SourceRecord> failed;
        QDateTime at;
        Backoff waits{firstRetrySeconds};
    } retry_;
};

} // namespace trillmate
