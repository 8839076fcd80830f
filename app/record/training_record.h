#pragma once

#include "runtime/defaults.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>

namespace trillmate {

// One record of the playback log, as the training record needs it; times in seconds since
// the epoch.
struct OfferedUpdate {
    qint64 at = 0;
    QString trigger;
    QString outcome;
    QString bird;
    QString error;
    int minDuration = 0, maxDuration = 0;
    QList<qint64> recnums;
    QList<int> durations; // ms, one per recnum
    std::optional<int> ageDays;
    int interval = 0;    // 0: not recorded
    QStringList files;   // the copied files' bare names; read only where opens were counted
    QString yokedTo;     // a yoked profile's update: the box it followed
    qint64 sourceAt = 0; // and when that box's set was placed; 0: not recorded
    QString sourceBird;  // the bird that box trained then, where its log tells
    // Bouts left out as the box's own playback re-recorded (`echo_excluded`).
    int echoes = 0;

    // It left a fresh set in the folder, or found that none was due.
    bool finished() const;
};

// One record of the session log.
struct SessionMark {
    qint64 at = 0;
    QString event;
    QString mode;
    QString bird;
    int minDuration = 0, maxDuration = 0, interval = 0;
    QString folder;
    bool refreshing = false;
    QString note;
    int opens = 0;
};

struct TrainingInput {
    QList<SessionMark> marks;     // in the order written
    QList<OfferedUpdate> updates; // in the order written
    // A yoked profile's: the box it followed (the newest `yoked_to`) and that box's own logs,
    // where they can be read. Its quiet is not this box's outage.
    QString sourceName;
    std::shared_ptr<const TrainingInput> source;
    // Records dated outside the plausible span (a clock far off, a crafted line): left out,
    // and said, as the earliest and latest of them.
    int leftOut = 0;
    qint64 leftOutFirst = 0, leftOutLast = 0;
};

// The span a training record can cover: from 2000 to a day past now. A record outside it
// would stretch the period over decades.
inline constexpr qint64 plausibleFrom = 946684800; // 2000-01-01 00:00 UTC
inline qint64 plausibleTo(qint64 now) {
    return now + 86400;
}

// A stretch of time of one kind.
struct TimePiece {
    // SourceQuiet: a yoked box without a fresh set while the box it follows offered none.
    // Dark: outside the room's lights-on hours, when no set is due.
    enum Kind { Covered, Outage, Off, SourceQuiet, Dark };
    qint64 from = 0, to = 0;
    Kind kind = Off;
    QString cause; // an outage's
};

struct Outage {
    qint64 from = 0, to = 0;
    QString cause; // the first failure's text, or why no update could finish
};

struct TriggerCount {
    int finished = 0, failed = 0;
};

struct DayRow {
    QDate date;
    qint64 seconds = 0;                   // the day's length, or up to now for today
    int covered = 0, outage = 0, off = 0; // whole minutes, summing to the day's
    int sourceQuiet = 0;                  // with these
    int dark = 0;                         // and the night's; the rest is lit time
    QMap<QString, QPair<int, int>> ages;  // bird: its age in days, lowest and highest
    QStringList birds;                    // in the order they came
    QMap<QString, TriggerCount> updates;  // by trigger
    QList<Outage> outages;                // those that touch the day, whole
    QSet<qint64> bouts;                   // distinct recnums offered
    qint64 boutMs = 0;                    // their total duration
    QStringList changes;                  // "14:05 limits 600-3500 ms"
    std::optional<int> opens;             // none: not observed
    QMap<qint64, int> opensOf;            // by recnum, where the file's bout is known
    QList<TimePiece> pieces;              // the day's stretches, for its picture
    int echoes = 0;                       // bouts left out as re-recorded playback
    int lit() const { return int((seconds + 30) / 60) - dark; }
};

struct TrainingRecord {
    QString profile;
    QDate from, to;
    QList<DayRow> days;
    QList<Outage> outages;      // within the period, clipped to it
    QString source;             // a yoked box's source, where its logs were read
    QList<Outage> sourceQuiets; // when it offered no set, and why
    // The period's totals.
    int covered = 0, outage = 0, off = 0, sourceQuiet = 0, dark = 0;
    int updates = 0, finished = 0, failed = 0;
    QMap<qint64, int> bouts; // distinct recnums offered: their duration
    QStringList birds;
    std::optional<int> ageFrom, ageTo;
    QList<int> intervals;          // in force while refreshing, in the order seen
    QList<QPair<int, int>> limits; // of the updates, in the order seen
    QStringList yokedTo;           // the boxes whose sets a yoked profile placed
    QStringList trainedBirds;      // the birds those sets were of, where their logs tell
    QList<qint64> lags;            // each yoked set's seconds after its source placed it
    std::optional<int> opens;      // none: not observed on any day
    int echoes = 0;                // bouts left out as re-recorded playback
    // The guard's rule as the methods paragraph states it: the profile's settings.
    double echoThreshold = defaults::echoThreshold;
    int echoWindowHours = defaults::echoWindowHours;
    QStringList lights; // the light rules in force, as prose ("07:00–21:00"); none: always lit
    bool empty() const { return days.isEmpty(); }
};

// The longest time an update may lie back while refreshing runs: twice the interval and
// five minutes, in seconds.
qint64 maxAgeSeconds(int intervalMinutes);

// A yoked box's outages split where the box it follows (`source`, its own coverage) had no
// fresh set either: those stretches are the source's quiet, "box1 offered no set (stopped at
// 21:00)" or "box1's outage (database unreachable)", not this box's outage.
QList<TimePiece> apartFromSource(const QList<TimePiece>& own, const QList<TimePiece>& source,
                                 const QString& name, const QTimeZone& zone);

// Whether each moment was covered, an outage, or off, from the logs: off while refreshing was
// switched off; covered while it was on and an update finished into the folder within the
// maximum age before (a launch or a start makes nothing fresh); an outage otherwise, whether
// or not the program ran. Outside the lights-on hours that the session log names, dark, and
// the maximum age counts lit time only. From `begin` to `end`, merged; local times in `zone`.
QList<TimePiece> coverage(const TrainingInput& input, qint64 begin, qint64 end,
                          const QTimeZone& zone);

// The day rows and totals for the local dates `from` to `to` of `zone`, up to `now`.
TrainingRecord buildTrainingRecord(const TrainingInput& input, QDate from, QDate to,
                                   const QTimeZone& zone, qint64 now);

// Reads the two logs; a log that is not there gives no records. Throws EInOutError for one
// that cannot be read.
TrainingInput readTrainingLogs(const QString& playbackLog, const QString& sessionLog);

// The first and last local dates the logs hold; none when they hold nothing.
std::optional<QPair<QDate, QDate>> loggedDates(const TrainingInput& input, const QTimeZone& zone);

// An outage's cause as a short phrase for a paper ("database unreachable", "program not
// running", "playback folder missing"); the full text stays in the tables.
QString causePhrase(const QString& cause);

// The text report's table of days: its head, and one day's cells in that order.
QStringList dayTableHead(const TrainingRecord& r);
QStringList dayTableCells(const TrainingRecord& r, const DayRow& d);

// The report as text: a table of days, the outages, the totals, and a paragraph for a
// methods section.
QString reportText(const TrainingRecord& r, const QTimeZone& zone);
QString reportCsv(const TrainingRecord& r, const QTimeZone& zone);
QByteArray reportJson(const TrainingRecord& r, const QTimeZone& zone);
QString methodsParagraph(const TrainingRecord& r, const QTimeZone& zone);

// "2 h 10 min", "45 min"
QString spanText(qint64 seconds);

// What --report asks for.
struct ReportRequest {
    QString profile;
    std::optional<QDate> from, to;
    bool csv = false, json = false;
    QString plot; // a .png or .pdf to draw, or nothing
};

// Draws the record into a file; returns an empty text or why not.
using PlotWriter =
    std::function<QString(const TrainingRecord&, const QTimeZone&, const QString& path)>;

// trillmate --report: the record on stdout, the picture into its file. Returns the exit
// status: 0, or 1 when the logs cannot be read or the picture not written.
int printReport(const ReportRequest& request, const PlotWriter& plot);

} // namespace trillmate
