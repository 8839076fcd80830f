#pragma once

#include "runtime/errors.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace trillmate {

// Who started an update: a person with "Update sounds", the refresh timer, or a record of the
// box that a yoked profile follows.
enum class Trigger { Button, Timer, Yoked };

// "button", "timer" or "yoked", as the playback log writes it.
QString triggerWord(Trigger trigger);
std::optional<Trigger> triggerFromWord(const QString& word);

// A selected bout whose file is not in the playback folder after the update, and why when
// more is known than that its source cannot be read.
struct MissingBout {
    QString source; // empty for a row without a file
    QString reason;
    bool notPlaced = false; // readable, but a later bout of the same name took its place

    bool operator==(const MissingBout&) const = default;
};

// What the database said of a copied bout.
struct BoutFacts {
    qint64 recnum = 0;
    int duration = 0; // `bout_duration`, in ms

    bool operator==(const BoutFacts&) const = default;
};

// What one playback list update did, for the status line and the playback log.
struct UpdateReport {
    // Interrupted: an update that never ended (the program was killed), found afterwards.
    // Dropped: stopped before it touched the playback folder (the program was closing); it is
    // not recorded.
    enum class Outcome { Replaced, NoMatch, Error, Interrupted, Dropped };

    QDateTime finished; // local time
    Trigger trigger = Trigger::Button;
    QString birdId;
    int minDuration = 0;
    int maxDuration = 0;
    Outcome outcome = Outcome::Error;
    int selected = 0;
    QStringList copied;               // source paths, as the database holds them
    QMap<QString, QString> localOf;   // a copied source that a [paths] rule mapped: the path read
    QMap<QString, BoutFacts> factsOf; // a copied source: its row's recnum and duration
    QMap<QString, QString> sha256Of;  // a copied source: the SHA-256 of the file placed
    QString unmapped;                 // a selected bout's path of another system that no rule maps
    QList<MissingBout> missing;
    QStringList deleted; // bare names of the files the update deleted
    // Bare names that another program held open, so that they kept their old content: an
    // old file not deleted, or a name whose new file was not placed.
    QStringList held;
    // Why it failed (Error): an entry that is not the program's (ForeignEntry) holds the
    // folder until it goes.
    std::optional<Fault> fault;
    // Interrupted only: when the update began (the log's error column holds it), and whether
    // it had staged every copy, so that the recovery completed it.
    QDateTime started;
    bool completed = false;
    // The playback folder's list after the update, as a file list shows it.
    QStringList listing;
    QString logError; // why its log record could not be written, if it could not
    QString profile;
    QString playbackFolder;
    QString dbHost;   // the database host's entry that answered the selection
    QString updateId; // for an update that touched the playback folder
    // The server answered: the selection, or a yoked set's check against the bouts table.
    bool serverAnswered = false;
    // Candidates left out as re-recordings of what this box placed, as the log writes each
    // ("recnum:file:matched_recnum:score").
    QList<QString> echoExcluded;
    std::optional<int> birdAgeDays; // at the update's start; none when the date does not read
    int interval = 0;               // the refresh interval in force, in minutes
    // A yoked profile's update: the profile (or log) it follows, and the time of the source's
    // record whose set it placed.
    QString yokedTo;
    QDateTime sourceTime;

    // The fault's words; empty when there is none.
    QString errorText() const { return fault ? fault->words : QString(); }
    bool failedOn(Fault::Kind kind) const { return fault && fault->kind == kind; }
};

// "replaced", "no-match", "error" or "interrupted", as the playback log writes it.
QString outcomeWord(UpdateReport::Outcome outcome);

// The status line's words for an update, after its time; a log that could not be written is
// said on a line of its own.
QString statusText(const UpdateReport& report);

// What exactly was offered: the SHA-256 of each copied file as placed in `folder`, which a
// recorder may later move or overwrite at its source.
void digestPlaced(const QString& folder, UpdateReport& report);

// A local time in ISO 8601 with its offset from UTC, e.g. 2026-12-15T21:30:05+01:00.
QString isoWithOffset(const QDateTime& local);

// The text with control characters (a NUL among them) shown as "\xNN", so that a log or a
// status file never holds them raw; line ends and tabs stay, as CSV quotes them.
QString printable(const QString& text);

// A logged path as the system names it: the bytes of a name that is not UTF-8, which the log
// writes as \xNN (80 to ff), are the path's own again. Off Windows, where paths are bytes.
QString unprintable(const QString& logged);

// Appends one record per update to the playback log, a CSV file with a header line.
class PlaybackLog {
public:
    explicit PlaybackLog(QString path) : path_(std::move(path)) {}
    // The default profile's log: playback-log.csv in the program's data folder.
    static QString defaultPath();

    static QStringList header();
    static QStringList fields(const UpdateReport& report);

    const QString& path() const { return path_; }
    // Writes and flushes the record; returns an empty text or why it could not be written. A
    // log whose header is not this version's is first moved aside, never rewritten, and a new
    // one started.
    QString append(const UpdateReport& report) const;
    // Whether a record of that update is among the log's last ones.
    bool holdsUpdate(const QString& updateId) const;

private:
    QString path_;
};

} // namespace trillmate
