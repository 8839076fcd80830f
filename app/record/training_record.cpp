/*
 * Turns a box's playback and session logs into a record of what was offered, minute by minute, and
 * prints it as text, CSV or JSON. readTrainingLogs() gathers both logs, and those of a followed
 * box, into one input. coverage() merges marks and updates by time and cuts the period into pieces
 * without gaps or overlaps, which lets a day's minutes add up. buildTrainingRecord() then walks
 * the days once, in ascending order, with cursors that only move forward through pieces, updates
 * and marks. printReport() drives these steps in turn.
 */
#include "training_record.h"

#include "playback/log_csv.h"
#include "playback/update_report.h"
#include "record/session_log.h"
#include "runtime/defaults.h"
#include "runtime/errors.h"
#include "runtime/light_schedule.h"
#include "runtime/profile.h"
#include "runtime/program_settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <string_view>
#include <vector>

#ifndef TRILLMATE_VERSION
#define TRILLMATE_VERSION "0"
#endif

namespace trillmate {

using namespace Qt::StringLiterals;

// A finished update renews the set's age in coverage() and ends an outage. "no-match" counts as
// well as "replaced", and an interrupted update counts once it lists at least one copied recnum.
bool OfferedUpdate::finished() const {
    return outcome == QLatin1String("replaced") || outcome == QLatin1String("no-match") ||
           (outcome == QLatin1String("interrupted") && !recnums.isEmpty());
}

// A set stays fresh for two intervals and five minutes: with 10 min that is (20 + 5) * 60 = 1500
// s, so one missed timer update alone makes no outage. The widening to 64 bits comes before the
// multiplication, which keeps a large interval from overflowing.
qint64 maxAgeSeconds(int intervalMinutes) {
    return (2 * qint64(intervalMinutes) + 5) * 60;
}

namespace {

// These two texts are also markers: add() lets a more telling cause replace noUpdate, and
// causePhrase() compares against both. Use the constants, not copies of their words.
const QString notRunning = QStringLiteral("the program was not running");
const QString noUpdate = QStringLiteral("no update finished");

// A session mark or an update, in time order.
struct Point {
    // Exactly one of `mark` and `update` is set. Both point into the input's lists, so the input
    // must stay alive and unchanged while points are in use.
    qint64 at;
    const SessionMark* mark;
    const OfferedUpdate* update;
};

QList<Point> pointsOf(const TrainingInput& input) {
    QList<Point> points;
    points.reserve(input.marks.size() + input.updates.size());
    for (const SessionMark& m : input.marks)
        points.append({m.at, &m, nullptr});
    for (const OfferedUpdate& u : input.updates)
        points.append({u.at, nullptr, &u});
    // The sort is stable and marks were appended first, so within the same second a mark is
    // applied before an update. A folder change and the update that fills the new folder then work
    // out: the change clears `since`, the update sets it.
    std::stable_sort(points.begin(), points.end(),
                     [](const Point& a, const Point& b) { return a.at < b.at; });
    return points;
}

// What holds between two points.
struct State {
    LightSchedule lights; // as the session log last named it
    bool refreshing = false;
    int interval = defaults::intervalMinutes;
    qint64 since = LLONG_MIN; // the last finished update into this folder
    bool running = false;
    QString firstError; // since the last finished update
};

// Appends a piece and keeps the list free of empty and needlessly split ones, so callers may pass
// ranges that clipping has emptied or reversed. Pieces must come in time order, as the last one
// alone is looked at: covered 0-600 followed by covered 600-900 becomes 0-900.
void add(QList<TimePiece>& out, TimePiece p) {
    if (p.from >= p.to)
        return;
    if (!out.isEmpty() && out.last().kind == p.kind && out.last().to == p.from) {
        // One outage: its cause is the first that says more than that nothing finished.
        if (p.kind == TimePiece::Outage && out.last().cause != p.cause &&
            (out.last().cause == noUpdate || out.last().cause.isEmpty()))
            out.last().cause = p.cause;
        out.last().to = p.to;
        return;
    }
    out.append(p);
}

// Splits a lit stretch where the set goes stale. With a = 0, b = 3600 and a deadline of 1500, it
// is covered to 1500 and an outage from there. A deadline before `a` or after `b` empties one of
// the two pieces, and add() drops it.
void emitLit(QList<TimePiece>& out, const State& s, qint64 a, qint64 b, qint64 deadline) {
    if (!s.refreshing) {
        add(out, {a, b, TimePiece::Off, {}});
        return;
    }
    add(out, {a, std::min(b, deadline), TimePiece::Covered, {}});
    // The first error since the last finished update says most, so it wins even over a program
    // that has stopped; the stock phrases serve when no error was logged.
    const QString cause = !s.firstError.isEmpty() ? s.firstError
                          : !s.running            ? notRunning
                                                  : noUpdate;
    add(out, {std::max(a, deadline), b, TimePiece::Outage, cause});
}

void emitStretch(QList<TimePiece>& out, const State& s, qint64 a, qint64 b, const QTimeZone& zone) {
    if (a >= b)
        return;
    // A set grows stale by lit time only: the night is no set's age.
    const qint64 deadline =
        s.since == LLONG_MIN ? a : s.lights.afterLit(s.since, maxAgeSeconds(s.interval), zone);
    // Walks the lit spans, which must be ascending and lie within `a` to `b`, and fills the gaps
    // between them with Dark. After the loop the rest up to `b` is dark too; add() drops it when
    // the last span reaches `b`.
    qint64 at = a;
    for (const auto& [on, off] : s.lights.litSpans(a, b, zone)) {
        add(out, {at, on, TimePiece::Dark, {}});
        emitLit(out, s, on, off, deadline);
        at = off;
    }
    add(out, {at, b, TimePiece::Dark, {}});
}

bool lightsMark(const SessionMark& m) {
    return m.event == QLatin1String("lights_on") || m.event == QLatin1String("lights_off");
}

// Moves the state across one point. The order of the tests matters: light marks and the records
// about opens return early, before the session fields are taken over, so they change neither
// `refreshing` nor `interval`.
void apply(State& s, const Point& p) {
    if (const SessionMark* m = p.mark) {
        if (lightsMark(*m)) {
            if (const auto rule = LightSchedule::parse(m->note))
                s.lights = *rule;
            return;
        }
        if (m->event == QLatin1String("opened") || m->event == QLatin1String("watching") ||
            m->event == QLatin1String("unwatched"))
            return;
        // An exit record carries the switch as it stood, so a box closed while refreshing keeps
        // `refreshing` true. Once its set is stale, the time until the next launch is then an
        // outage with the program not running, rather than off.
        s.refreshing = m->refreshing;
        // A missing or unreadable interval is read as 0; the former value, or at first the
        // default, stays.
        if (m->interval > 0)
            s.interval = m->interval;
        // A start is fresh only with the set the folder holds: its age counts on, and a
        // folder of another set (or none) is fresh from its first update.
        if (m->event == QLatin1String("launch") || m->event == QLatin1String("start"))
            s.firstError.clear();
        if (m->event == QLatin1String("folder"))
            s.since = LLONG_MIN;
        if (m->event == QLatin1String("launch"))
            s.running = true;
        if (m->event == QLatin1String("exit"))
            s.running = false;
        return;
    }
    const OfferedUpdate& u = *p.update;
    // A logged update proves that the program ran, which matters where the session log has no
    // launch to say so.
    s.running = true;
    if (u.finished()) {
        s.since = p.at;
        s.firstError.clear();
    } else if (s.firstError.isEmpty()) {
        // Later errors are passed over, so an outage is named by what began it. An update with no
        // error text lends its outcome instead.
        s.firstError = u.error.isEmpty() ? u.outcome : u.error;
    }
}

bool afterKill(const Point& p) {
    return p.mark && p.mark->event == QLatin1String("launch") &&
           p.mark->note == QLatin1String("after_kill");
}

} // namespace

// Example with lights always on, refreshing on and a 10 min interval: launch at 0, a finished
// update at 60, then a launch after a kill at 7200. That gives an outage 0-60 (no update
// finished), covered 60-1560 and an outage 1560-7200 (the program was not running). The result is
// empty when `end` is not after `begin`.
QList<TimePiece> coverage(const TrainingInput& input, qint64 begin, qint64 end,
                          const QTimeZone& zone) {
    QList<TimePiece> out;
    const QList<Point> points = pointsOf(input);
    State s;
    qint64 prev = LLONG_MIN;
    // The extra turn past the last point draws the tail up to `end`. Points before `begin` draw
    // nothing, as their stretch is clipped away, but they are applied, so the period opens in the
    // state that the earlier records left.
    for (qsizetype i = 0; i <= points.size(); ++i) {
        const qint64 at = i < points.size() ? points[i].at : end;
        emitStretch(out, s, std::max(prev, begin), std::min(at, end), zone);
        if (i == points.size() || at >= end)
            break;
        apply(s, points[i]);
        // A kill ended the run at some time after its last record.
        if (i + 1 < points.size() && afterKill(points[i + 1]))
            s.running = false;
        prev = at;
    }
    return out;
}

namespace {

constexpr qint64 yokeLagSeconds = 15 * 60;

QString quietCause(const TimePiece& source, const QString& name, const QTimeZone& zone) {
    if (source.kind == TimePiece::Dark)
        return QStringLiteral("%1 offered no set (lights off)").arg(name);
    if (source.kind == TimePiece::Off) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(source.from, zone);
        return QStringLiteral("%1 offered no set (stopped at %2)")
            .arg(name, at.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }
    return QStringLiteral("%1's outage (%2)").arg(name, causePhrase(source.cause));
}

} // namespace

// Both lists must be in time order without overlaps. Example: an own outage 100-500 while the
// source is covered to 200, off 200-300 and covered again after. The walk yields outage 100-200,
// quiet 200-300, outage 300-500; the last is 200 s long, within the lag allowed below, so the
// result is outage 100-200 and quiet 200-500. Pieces other than outages keep their kind and times.
QList<TimePiece> apartFromSource(const QList<TimePiece>& own, const QList<TimePiece>& source,
                                 const QString& name, const QTimeZone& zone) {
    QList<TimePiece> out;
    const auto append = [&](const TimePiece& p) {
        if (p.from >= p.to)
            return;
        // Quiet stretches join only under the same cause, which keeps different reasons apart in
        // the list, for instance lights off followed by an outage of the source. Other kinds join
        // whenever they touch.
        if (!out.isEmpty() && out.last().kind == p.kind && out.last().to == p.from &&
            (p.kind != TimePiece::SourceQuiet || out.last().cause == p.cause)) {
            out.last().to = p.to;
            return;
        }
        out.append(p);
    };
    qsizetype s = 0;
    for (const TimePiece& p : own) {
        if (p.kind != TimePiece::Outage) {
            append(p);
            continue;
        }
        qint64 at = p.from;
        // `s` can move on for good, since later own pieces start no earlier. The inner loop scans
        // with its own index because one long source piece may overlap several outages of this
        // box.
        while (s < source.size() && source[s].to <= at)
            ++s;
        for (qsizetype i = s; at < p.to; ++i) {
            // Beyond what the source's logs cover, the gap is this box's own.
            if (i >= source.size() || source[i].from >= p.to) {
                append({at, p.to, TimePiece::Outage, p.cause});
                break;
            }
            const TimePiece& q = source[i];
            if (q.from > at)
                append({at, q.from, TimePiece::Outage, p.cause}), at = q.from;
            const qint64 to = std::min(q.to, p.to);
            // While the source was covered it did offer a set, so the gap remains this box's own
            // outage.
            append(q.kind == TimePiece::Covered
                       ? TimePiece{at, to, TimePiece::Outage, p.cause}
                       : TimePiece{at, to, TimePiece::SourceQuiet, quietCause(q, name, zone)});
            at = to;
        }
    }
    // Once the source offers again, following it takes a moment: up to the 15 minutes a
    // yoked set may wait, that is still the source's quiet.
    for (qsizetype i = out.size() - 1; i > 0; --i)
        if (out[i].kind == TimePiece::Outage && out[i - 1].kind == TimePiece::SourceQuiet &&
            out[i].from == out[i - 1].to && out[i].to - out[i].from <= yokeLagSeconds) {
            out[i - 1].to = out[i].to;
            // The walk runs from the end, so removing a piece shifts only those already visited.
            out.removeAt(i);
        }
    return out;
}

namespace {

qint64 midnight(QDate d, const QTimeZone& zone) {
    return QDateTime(d, QTime(0, 0), zone).toSecsSinceEpoch();
}

QString clock(qint64 at, const QTimeZone& zone) {
    return QDateTime::fromSecsSinceEpoch(at, zone).toString(QStringLiteral("HH:mm"));
}

QString dateTimeText(qint64 at, const QTimeZone& zone) {
    return QDateTime::fromSecsSinceEpoch(at, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The number of TimePiece kinds, which index the arrays below. A new kind needs this raised and
// its own minutes field in toMinutes().
constexpr int kinds = 5;

// Whole minutes of each kind that sum to the day's whole minutes.
void toMinutes(DayRow& row, const qint64 (&secs)[kinds]) {
    // `secs` must add up to row.seconds. Example: 90 s covered and 90 s outage make 180 s, so the
    // total is 3; rounding down gives 1 + 1 = 2, and the missing minute goes to the larger
    // remainder. Here both are 30 s, and the strict comparison gives it to the kind with the lower
    // number. The rounded-down sum cannot exceed the total, so minutes need only be added.
    const int total = int((row.seconds + 30) / 60);
    int minutes[kinds];
    int sum = 0;
    for (int k = 0; k < kinds; ++k)
        sum += minutes[k] = int(secs[k] / 60);
    // What rounding down left goes to the largest remainders.
    while (sum < total) {
        int best = 0;
        for (int k = 1; k < kinds; ++k)
            if (secs[k] - qint64(minutes[k]) * 60 > secs[best] - qint64(minutes[best]) * 60)
                best = k;
        ++minutes[best];
        ++sum;
    }
    row.covered = minutes[TimePiece::Covered];
    row.outage = minutes[TimePiece::Outage];
    row.off = minutes[TimePiece::Off];
    row.sourceQuiet = minutes[TimePiece::SourceQuiet];
    row.dark = minutes[TimePiece::Dark];
}

// Gives the text of a change for the day's list, such as "09:30 limits 300-800 ms", and an empty
// text for the events that change no setting, such as exit, opened or an ordinary launch. The
// caller leaves empty texts out.
QString changeText(const SessionMark& m, const QTimeZone& zone) {
    QString what = m.event;
    if (m.event == QLatin1String("start") || m.event == QLatin1String("stop"))
        what += m.note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m.note);
    else if (m.event == QLatin1String("bird"))
        what += QLatin1Char(' ') + m.bird;
    else if (m.event == QLatin1String("limits"))
        what += QStringLiteral(" %1-%2 ms").arg(m.minDuration).arg(m.maxDuration);
    else if (m.event == QLatin1String("interval"))
        what += QStringLiteral(" %1 min").arg(m.interval);
    else if (m.event == QLatin1String("folder"))
        what += QLatin1Char(' ') + m.folder;
    else if (m.event == QLatin1String("launch") && m.note == QLatin1String("after_kill"))
        what = QStringLiteral("launch after a kill");
    else
        return QString();
    return clock(m.at, zone) + QLatin1Char(' ') + what;
}

void addUpdate(DayRow& row, TrainingRecord& r, const OfferedUpdate& u) {
    row.echoes += u.echoes;
    r.echoes += u.echoes;
    TriggerCount& c = row.updates[u.trigger];
    (u.finished() ? c.finished : c.failed)++;
    if (!u.bird.isEmpty()) {
        if (!row.birds.contains(u.bird))
            row.birds.append(u.bird);
        if (!r.birds.contains(u.bird))
            r.birds.append(u.bird);
    }
    if (u.ageDays && !u.bird.isEmpty()) {
        auto it = row.ages.find(u.bird);
        if (it == row.ages.end())
            row.ages.insert(u.bird, {*u.ageDays, *u.ageDays});
        else
            *it = {std::min(it->first, *u.ageDays), std::max(it->second, *u.ageDays)};
        // The fallbacks are the far ends of the range, so the first age wins both comparisons.
        // `ageFrom` and `ageTo` are set together, and methodsParagraph() relies on that.
        r.ageFrom = std::min(r.ageFrom.value_or(INT_MAX), *u.ageDays);
        r.ageTo = std::max(r.ageTo.value_or(INT_MIN), *u.ageDays);
    }
    if (u.interval > 0 && !r.intervals.contains(u.interval))
        r.intervals.append(u.interval);
    if (u.finished() && !r.limits.contains({u.minDuration, u.maxDuration}))
        r.limits.append({u.minDuration, u.maxDuration});
    if (!u.yokedTo.isEmpty() && !r.yokedTo.contains(u.yokedTo))
        r.yokedTo.append(u.yokedTo);
    if (!u.sourceBird.isEmpty() && !r.trainedBirds.contains(u.sourceBird))
        r.trainedBirds.append(u.sourceBird);
    // A source time of 0 means none was logged. A set placed before its source's time, as when two
    // clocks disagree, gives no lag instead of a negative one.
    if (u.finished() && u.sourceAt > 0 && u.at >= u.sourceAt)
        r.lags.append(u.at - u.sourceAt);
    for (qsizetype i = 0; i < u.recnums.size(); ++i) {
        const qint64 recnum = u.recnums[i];
        // A bout placed again the same day adds its length once. value(i) yields 0 when the
        // durations list is shorter than the recnums, so a missing length shortens the sum but
        // keeps the bout counted.
        if (!row.bouts.contains(recnum)) {
            row.bouts.insert(recnum);
            row.boutMs += u.durations.value(i);
        }
        r.bouts.insert(recnum, u.durations.value(i));
    }
}

// The set that an `opened` record at `at` counts for: the last replacement before it with
// the files' names. `u` and `set` carry on from the last call; records come in time order.
const OfferedUpdate* setAt(qint64 at, const QList<const OfferedUpdate*>& updates, qsizetype& u,
                           const OfferedUpdate* set) {
    // A set qualifies when it has one name per recnum, because addOpens() uses a name's position
    // as the index of its recnum. Updates without a matching list are passed over and the former
    // set stays in force.
    for (; u < updates.size() && updates[u]->at <= at; ++u)
        if (!updates[u]->files.isEmpty() && updates[u]->files.size() == updates[u]->recnums.size())
            set = updates[u];
    return set;
}

// An `opened` record's counts, by the recnum of the bout under each name.
void addOpens(QMap<qint64, int>& byRecnum, const SessionMark& m, const OfferedUpdate* set) {
    if (!set)
        return;
    for (const QStringView each : QStringView(m.note).split(QLatin1Char('|'))) {
        // The last = separates the count, so a name may contain one: "a=b.wav=3" gives 3 opens of
        // a=b.wav. A name the set does not hold is skipped here, though the day's total, taken
        // from the record's own count, is not reduced by it.
        const qsizetype eq = each.lastIndexOf(QLatin1Char('='));
        const qsizetype i = eq > 0 ? set->files.indexOf(each.left(eq)) : -1;
        if (i >= 0)
            byRecnum[set->recnums[i]] += each.mid(eq + 1).toInt();
    }
}

// Splits the pieces into the day, from `next` on; returns the first piece that reaches
// past it.
qsizetype fillDay(DayRow& row, const QList<TimePiece>& pieces, qsizetype next, qint64 dayStart,
                  qint64 dayEnd) {
    // A piece across midnight is clipped to each day it touches: covered 22:00-02:00 gives 7200 s
    // to both. A piece that runs past the day is left unconsumed, so the next call begins with it;
    // one that ends exactly at dayEnd is consumed.
    qint64 secs[kinds] = {0, 0, 0, 0, 0};
    while (next < pieces.size() && pieces[next].from < dayEnd) {
        TimePiece p = pieces[next];
        p.from = std::max(p.from, dayStart);
        p.to = std::min(p.to, dayEnd);
        secs[p.kind] += p.to - p.from;
        row.pieces.append(p);
        if (pieces[next].to > dayEnd)
            break;
        ++next;
    }
    toMinutes(row, secs);
    return next;
}

template <class T> QList<const T*> inTimeOrder(const QList<T>& records) {
    // The result points into `records`, which must outlive it and not be resized. Records of the
    // same second keep their logged order.
    QList<const T*> out;
    for (const T& each : records)
        out.append(&each);
    std::stable_sort(out.begin(), out.end(), [](const T* a, const T* b) { return a->at < b->at; });
    return out;
}

// Walks the session log's records day by day: whether opens are watched, and each day's
// opens (by the bout under each name), changes and intervals.
class MarkWalk {
public:
    // `updates` is held by reference, so the caller's list must outlive the walk. day() must be
    // called for ascending days, since its cursors never go back.
    MarkWalk(const TrainingInput& input, const QList<const OfferedUpdate*>& updates)
        : marks_(inTimeOrder(input.marks)), updates_(updates) {}

    void day(DayRow& row, TrainingRecord& r, qint64 dayStart, qint64 nextDay,
             const QTimeZone& zone) {
        // A day counts as observed if watching held at its start or began during it, even if it
        // ended later the same day.
        bool observed = watching_;
        int opens = 0;
        for (; m_ < marks_.size() && marks_[m_]->at < nextDay; ++m_) {
            const SessionMark& mark = *marks_[m_];
            if (lightsMark(mark))
                rule_ = mark.note;
            // A launch or an exit ends the watch, so a new "watching" record must follow before
            // opens count as observed again. SessionRecorder forgets the old state at exit, so the
            // next run can write one.
            if (mark.event == QLatin1String("watching"))
                watching_ = observed = true;
            else if (mark.event == QLatin1String("unwatched") ||
                     mark.event == QLatin1String("launch") || mark.event == QLatin1String("exit"))
                watching_ = false;
            if (mark.at < dayStart)
                continue;
            if (mark.event == QLatin1String("opened")) {
                opens += mark.opens;
                set_ = setAt(mark.at, updates_, setUpdate_, set_);
                addOpens(row.opensOf, mark, set_);
            }
            if (const QString c = changeText(mark, zone); !c.isEmpty())
                row.changes.append(c);
            if (mark.refreshing && mark.interval > 0 && !r.intervals.contains(mark.interval))
                r.intervals.append(mark.interval);
        }
        // An unobserved day keeps no value, which is different from an observed day with 0 opens;
        // the period's total likewise stays empty until one day was observed.
        if (observed) {
            row.opens = opens;
            r.opens = r.opens.value_or(0) + opens;
        }
        // row.dark comes from fillDay(), which therefore has to run first. The rule judged is the
        // one in force after the day's marks; it is listed once, and only if the day had dark
        // minutes.
        if (const auto rule = LightSchedule::parse(rule_); rule && !rule->always() && row.dark > 0)
            if (!r.lights.contains(rule->prose()))
                r.lights.append(rule->prose());
    }

private:
    QList<const SessionMark*> marks_;
    const QList<const OfferedUpdate*>& updates_;
    qsizetype m_ = 0, setUpdate_ = 0;
    const OfferedUpdate* set_ = nullptr;
    bool watching_ = false;
    QString rule_; // the light rule in force
};

// The period's stretches: a yoked box's with its source's quiet told apart; the record's
// outages and quiet listed.
QList<TimePiece> periodPieces(const TrainingInput& input, qint64 begin, qint64 end,
                              const QTimeZone& zone, TrainingRecord& r) {
    // Both boxes are cut over the same period, so that their pieces can be laid over each other.
    // The source's pieces are used as they are, without telling apart a further source behind it.
    QList<TimePiece> pieces = coverage(input, begin, end, zone);
    if (input.source) {
        r.source = input.sourceName;
        pieces = apartFromSource(pieces, coverage(*input.source, begin, end, zone), r.source, zone);
    }
    // Seconds between a start and its first set are below the record's minutes: counted in
    // them, but listed as no outage.
    for (const TimePiece& p : pieces)
        if (p.kind == TimePiece::Outage && p.to - p.from >= 60)
            r.outages.append({p.from, p.to, p.cause});
        else if (p.kind == TimePiece::SourceQuiet)
            r.sourceQuiets.append({p.from, p.to, p.cause});
    return pieces;
}

// The period's minutes are sums of the days' rounded minutes, so the totals agree with the table's
// columns to the minute.
void addTotals(TrainingRecord& r, const DayRow& row) {
    for (const auto& [trigger, c] : row.updates.asKeyValueRange()) {
        r.finished += c.finished;
        r.failed += c.failed;
    }
    r.covered += row.covered;
    r.outage += row.outage;
    r.off += row.off;
    r.sourceQuiet += row.sourceQuiet;
    r.dark += row.dark;
}

} // namespace

TrainingRecord buildTrainingRecord(const TrainingInput& input, QDate from, QDate to,
                                   const QTimeZone& zone, qint64 now) {
    TrainingRecord r;
    r.from = from;
    r.to = to;
    const qint64 begin = midnight(from, zone);
    // The period stops at `now`, as time to come is neither covered nor an outage. A period that
    // lies wholly ahead, or ends before it begins, returns a record without days.
    const qint64 end = std::min(midnight(to.addDays(1), zone), now);
    if (end <= begin)
        return r;
    const QList<TimePiece> pieces = periodPieces(input, begin, end, zone, r);
    const QList<const OfferedUpdate*> updates = inTimeOrder(input.updates);
    MarkWalk marks(input, updates);
    qsizetype u = 0, piece = 0;
    for (QDate d = from; d <= to; d = d.addDays(1)) {
        const qint64 dayStart = midnight(d, zone);
        if (dayStart >= end)
            break;
        // Records are counted to the day's end: one written in this second is in.
        const qint64 nextDay = midnight(d.addDays(1), zone);
        const qint64 dayEnd = std::min(nextDay, end);
        DayRow row;
        row.date = d;
        // Taken from the two midnights, not as 86400: a day with a one-hour clock change has 82800
        // or 90000 s, and today ends at `now`.
        row.seconds = dayEnd - dayStart;
        piece = fillDay(row, pieces, piece, dayStart, dayEnd);
        for (const Outage& o : r.outages)
            if (o.from < dayEnd && o.to > dayStart)
                row.outages.append(o);
        // Updates from before the first day move the cursor without being added; coverage() has
        // already used them for the age of the set.
        for (; u < updates.size() && updates[u]->at < nextDay; ++u)
            if (updates[u]->at >= dayStart)
                addUpdate(row, r, *updates[u]);
        marks.day(row, r, dayStart, nextDay, zone);
        addTotals(r, row);
        r.days.append(row);
    }
    r.updates = r.finished + r.failed;
    return r;
}

namespace {

using Fields = CsvFields;

QString text(std::string_view v) {
    return csvText(v);
}

// Without `ok` the digits at the front are taken as they are: "12x" gives 12, while an empty,
// non-numeric or too large field gives 0. With `ok` the whole field must be a number, so a caller
// can tell a real 0 from a missing value.
int whole(std::string_view v, bool* ok = nullptr) {
    int n = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ok)
        *ok = error == std::errc() && end == v.data() + v.size() && !v.empty();
    return n;
}

// Keeps positions: "12||7" gives 12, 0, 7, as a part that is no number counts as 0. updateOf()
// reads recnums and durations with this, and they belong together by index. An empty text gives an
// empty list.
QList<qint64> numbers(std::string_view joined) {
    QList<qint64> out;
    while (!joined.empty()) {
        const size_t bar = joined.find('|');
        const std::string_view part = joined.substr(0, bar);
        qint64 n = 0;
        std::from_chars(part.data(), part.data() + part.size(), n);
        out.append(n);
        if (bar == std::string_view::npos)
            break;
        joined.remove_prefix(bar + 1);
    }
    return out;
}

std::string_view field(const Fields& f, qsizetype i) {
    return csvAt(f, i);
}

// The bare names of a copied_files field.
QStringList bareNames(std::string_view joined) {
    // Paths are cut after the last slash or backslash, whichever comes later, so a log written on
    // another system is read too. Without either, lastIndexOf() gives -1 and the name starts at 0.
    // Empty parts are dropped, unlike in numbers(); setAt() compares the list sizes before names
    // are used.
    QStringList names;
    for (const QString& path : text(joined).split(QLatin1Char('|'), Qt::SkipEmptyParts))
        names.append(path.mid(
            std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1));
    return names;
}

// The playback log's columns that the record reads, by their names.
struct UpdateColumns {
    qsizetype time = -1, trigger = -1, bird = -1, min = -1, max = -1, outcome = -1, error = -1,
              files = -1, recnums = -1, durations = -1, age = -1, interval = -1, yokedTo = -1,
              sourceTime = -1, echoes = -1;
    UpdateColumns() = default;
    explicit UpdateColumns(const CsvColumns& c)
        : time(c["time"_L1]), trigger(c["trigger"_L1]), bird(c["bird"_L1]),
          min(c["min_duration_ms"_L1]), max(c["max_duration_ms"_L1]), outcome(c["outcome"_L1]),
          error(c["error"_L1]), files(c["copied_files"_L1]), recnums(c["copied_recnums"_L1]),
          durations(c["copied_durations_ms"_L1]), age(c["bird_age_days"_L1]),
          interval(c["interval_min"_L1]), yokedTo(c["yoked_to"_L1]),
          sourceTime(c["source_time"_L1]), echoes(c["echo_excluded"_L1]) {}
};

OfferedUpdate updateOf(const Fields& r, const UpdateColumns& c, bool names) {
    OfferedUpdate u;
    u.at = logSeconds(field(r, c.time));
    u.trigger = text(field(r, c.trigger));
    u.bird = text(field(r, c.bird));
    u.minDuration = whole(field(r, c.min));
    u.maxDuration = whole(field(r, c.max));
    u.outcome = text(field(r, c.outcome));
    u.error = text(field(r, c.error));
    u.recnums = numbers(field(r, c.recnums));
    for (const qint64 d : numbers(field(r, c.durations)))
        u.durations.append(int(d));
    // An age of 0 days is a real age, so `ok` decides and not the number; an empty field leaves
    // `ageDays` unset.
    bool ok = false;
    if (const int days = whole(field(r, c.age), &ok); ok)
        u.ageDays = days;
    u.interval = whole(field(r, c.interval));
    u.yokedTo = text(field(r, c.yokedTo));
    if (const qint64 at = logSeconds(field(r, c.sourceTime));
        !u.yokedTo.isEmpty() && at != LLONG_MIN)
        u.sourceAt = at;
    if (names)
        u.files = bareNames(field(r, c.files));
    // A joined list of n entries has n - 1 bars: "5|9|12" has two, which counts three bouts. The
    // empty field is tested first because it would count as one.
    if (const std::string_view echoes = field(r, c.echoes); !echoes.empty())
        u.echoes = int(std::count(echoes.begin(), echoes.end(), '|')) + 1;
    return u;
}

// The session log's columns, by their names.
struct MarkColumns {
    qsizetype time = -1, event = -1, mode = -1, bird = -1, min = -1, max = -1, interval = -1,
              folder = -1, refreshing = -1, note = -1, opens = -1;
    MarkColumns() = default;
    explicit MarkColumns(const CsvColumns& c)
        : time(c["time"_L1]), event(c["event"_L1]), mode(c["mode"_L1]), bird(c["bird"_L1]),
          min(c["min_duration_ms"_L1]), max(c["max_duration_ms"_L1]),
          interval(c["interval_min"_L1]), folder(c["playback_folder"_L1]),
          refreshing(c["refreshing"_L1]), note(c["note"_L1]), opens(c["opens"_L1]) {}
};

// A number that is empty or unreadable becomes 0, as with `opens` of the events that have none.
// `refreshing` is on for exactly "1".
SessionMark markOf(const Fields& r, const MarkColumns& c) {
    SessionMark m;
    m.at = logSeconds(field(r, c.time));
    m.event = text(field(r, c.event));
    m.mode = text(field(r, c.mode));
    m.bird = text(field(r, c.bird));
    m.minDuration = whole(field(r, c.min));
    m.maxDuration = whole(field(r, c.max));
    m.interval = whole(field(r, c.interval));
    m.folder = text(field(r, c.folder));
    m.refreshing = field(r, c.refreshing) == "1";
    m.note = text(field(r, c.note));
    m.opens = whole(field(r, c.opens));
    return m;
}

// The log that a yoked update's `yoked_to` names: a profile's, or a log= path as written.
QString sourceLogOf(const QString& yokedTo) {
    if (yokedTo.contains(QLatin1Char('/')) || yokedTo.contains(QLatin1Char('\\')))
        return QDir::fromNativeSeparators(yokedTo);
    return Profile{yokedTo}.logPath();
}

// Reads the logs of the box a yoked profile followed last, where they can be read, and names
// the bird of each yoked update's source set from them.
void readSource(TrainingInput& in, const std::function<TrainingInput(const QString&)>& read) {
    for (qsizetype i = in.updates.size() - 1; i >= 0 && in.sourceName.isEmpty(); --i)
        in.sourceName = in.updates[i].yokedTo;
    if (in.sourceName.isEmpty())
        return;
    try {
        auto source = std::make_shared<TrainingInput>(read(sourceLogOf(in.sourceName)));
        // A followed log without its session log: the box is taken to refresh from its first
        // record, so that only its own gaps count as its quiet.
        if (source->marks.isEmpty() && !source->updates.isEmpty()) {
            SessionMark m;
            m.at = source->updates.first().at;
            m.event = QStringLiteral("launch");
            m.refreshing = true;
            m.interval = source->updates.first().interval;
            source->marks.append(m);
        }
        // Assigned after the reading succeeded, so that a failure leaves `in.source` empty and
        // periodPieces() then counts the gaps as the box's own.
        in.source = source;
    } catch (const Exception&) {
        return; // unread, its sets are named by their box alone, and its quiet is not told
    }
    // A yoked update carries the second at which its source placed the set, and that second is the
    // key here. With no replacement at exactly that time, value() gives an empty bird, which
    // addUpdate() leaves out. Of two replacements in one second, the later one's bird stays.
    QHash<qint64, QString> birdAt;
    for (const OfferedUpdate& u : in.source->updates)
        if (u.outcome == QLatin1String("replaced"))
            birdAt.insert(u.at, u.bird);
    for (OfferedUpdate& u : in.updates)
        if (u.yokedTo == in.sourceName && u.sourceAt != 0)
            u.sourceBird = birdAt.value(u.sourceAt);
}

TrainingInput readOwnLogs(const QString& playbackLog, const QString& sessionLog) {
    TrainingInput in;
    bool opens = false;
    const qint64 latest = plausibleTo(QDateTime::currentSecsSinceEpoch());
    const auto plausible = [&](qint64 at) {
        // An unreadable time is dropped without a word, whereas a readable one out of range is
        // counted, with its earliest and latest time, for the message in printReport().
        if (at == LLONG_MIN)
            return false;
        if (at >= plausibleFrom && at <= latest)
            return true;
        // The count is raised last: while it is still 0, the first time left out sets both ends
        // instead of being compared with their initial values.
        in.leftOutFirst = in.leftOut ? std::min(in.leftOutFirst, at) : at;
        in.leftOutLast = in.leftOut ? std::max(in.leftOutLast, at) : at;
        ++in.leftOut;
        return false;
    };
    MarkColumns markColumns;
    const auto markHeader = [&](const Fields& h) { markColumns = MarkColumns(CsvColumns(h)); };
    eachCsvRecordOf(sessionLog, markHeader, [&](const Fields& r) {
        if (SessionMark m = markOf(r, markColumns); plausible(m.at)) {
            opens = opens || m.event == QLatin1String("opened");
            in.marks.append(std::move(m));
        }
    });
    // The files' names tell which bout was opened; without opens they are not needed.
    UpdateColumns updateColumns;
    const auto updateHeader = [&](const Fields& h) {
        updateColumns = UpdateColumns(CsvColumns(h));
    };
    eachCsvRecordOf(playbackLog, updateHeader, [&](const Fields& r) {
        if (OfferedUpdate u = updateOf(r, updateColumns, opens); plausible(u.at))
            in.updates.append(std::move(u));
    });
    return in;
}

} // namespace

TrainingInput readTrainingLogs(const QString& playbackLog, const QString& sessionLog) {
    TrainingInput in = readOwnLogs(playbackLog, sessionLog);
    // The source is read with readOwnLogs(), not with this function, so a followed box's own
    // source is not read in turn and two boxes that name each other cause no endless reading.
    readSource(in, [](const QString& log) { return readOwnLogs(log, sessionLogBeside(log)); });
    return in;
}

std::optional<QPair<QDate, QDate>> loggedDates(const TrainingInput& input, const QTimeZone& zone) {
    qint64 first = LLONG_MAX, last = LLONG_MIN;
    for (const SessionMark& m : input.marks)
        first = std::min(first, m.at), last = std::max(last, m.at);
    for (const OfferedUpdate& u : input.updates)
        first = std::min(first, u.at), last = std::max(last, u.at);
    if (first == LLONG_MAX)
        return std::nullopt;
    return QPair<QDate, QDate>{QDateTime::fromSecsSinceEpoch(first, zone).date(),
                               QDateTime::fromSecsSinceEpoch(last, zone).date()};
}

// Rounds to whole minutes before choosing the form: 3690 s gives (3690 + 30) / 60 = 62, thus "1 h
// 2 min", 3600 s gives "1 h", and 29 s gives "0 min".
QString spanText(qint64 seconds) {
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("%1 h").arg(minutes / 60);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

namespace {

QString birdsText(const DayRow& d) {
    QStringList out;
    for (const QString& b : d.birds) {
        const auto age = d.ages.constFind(b);
        if (age == d.ages.cend())
            out.append(b);
        else if (age->first == age->second)
            out.append(QStringLiteral("%1 (%2)").arg(b).arg(age->first));
        else
            out.append(QStringLiteral("%1 (%2-%3)").arg(b).arg(age->first).arg(age->second));
    }
    return out.join(QStringLiteral(", "));
}

QString updatesText(const DayRow& d) {
    QStringList out;
    for (const auto& [trigger, c] : d.updates.asKeyValueRange())
        out.append(QStringLiteral("%1 %2/%3").arg(trigger).arg(c.finished).arg(c.failed));
    return out.join(QStringLiteral(", "));
}

QString opensText(const std::optional<int>& opens) {
    return opens ? QString::number(*opens) : QStringLiteral("not observed");
}

QString seconds1(qint64 ms) {
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

const Outage* longest(const TrainingRecord& r) {
    const Outage* best = nullptr;
    for (const Outage& o : r.outages)
        if (!best || o.to - o.from > best->to - best->from)
            best = &o;
    return best;
}

qint64 totalMs(const TrainingRecord& r) {
    qint64 ms = 0;
    for (const int d : r.bouts)
        ms += d;
    return ms;
}

std::optional<double> medianMs(const TrainingRecord& r) {
    // values() gives a copy, which can be sorted. With an even count the middle two are averaged:
    // 300 and 500 ms give 400. One of them is widened to double before the addition, so the sum
    // cannot overflow an int.
    QList<int> d = r.bouts.values();
    if (d.isEmpty())
        return std::nullopt;
    std::sort(d.begin(), d.end());
    const qsizetype n = d.size();
    return n % 2 ? double(d[n / 2]) : (double(d[n / 2 - 1]) + d[n / 2]) / 2.0;
}

// Off, dark and source-quiet minutes stay out of the sum, so the share is of the time in which
// this box was due to offer a set: 1380 covered and 60 outage give 95.8 %. Without such minutes
// there is no share, which also avoids a division by zero.
std::optional<double> coveredPercent(const TrainingRecord& r) {
    if (r.covered + r.outage == 0)
        return std::nullopt;
    return 100.0 * r.covered / double(r.covered + r.outage);
}

// Makes "a", "a or b" or "a, b or c"; value(0) turns an empty list into an empty text.
QString joinedOr(const QStringList& items) {
    if (items.size() <= 1)
        return items.value(0);
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") +
           items.last();
}

// A lag in seconds up to two minutes, else as a span.
QString lagText(double seconds) {
    return seconds < 120 ? QStringLiteral("%1 s").arg(qRound64(seconds))
                         : spanText(qint64(seconds));
}

// How a yoked control was offered the trained bird's sets, and how soon.
QString yokedText(const TrainingRecord& r) {
    const QString boxes = joinedOr(r.yokedTo);
    QString text = r.trainedBirds.isEmpty()
                       ? QStringLiteral(" was yoked to the bird of %1").arg(boxes)
                       : QStringLiteral(" was yoked to %1 %2 (in %3)")
                             .arg(r.trainedBirds.size() == 1 ? QStringLiteral("bird")
                                                             : QStringLiteral("birds"),
                                  joinedOr(r.trainedBirds), boxes);
    text += QStringLiteral(": each time %1 placed a new set, the same bouts were placed in this "
                           "bird's box")
                .arg(boxes);
    if (!r.lags.isEmpty()) {
        QList<qint64> lags = r.lags;
        std::sort(lags.begin(), lags.end());
        const qsizetype n = lags.size();
        const double median = n % 2 ? double(lags[n / 2]) : (lags[n / 2 - 1] + lags[n / 2]) / 2.0;
        text += QStringLiteral(", a median of %1 later (at most %2)")
                    .arg(lagText(median), lagText(double(lags.last())));
    }
    return text;
}

} // namespace

// Sorts a raw message into a short phrase by words found in it, ignoring case; the first match
// wins, so narrow tests precede wide ones. "Access denied for user" is the database's refusal,
// whereas "Access denied:" with a colon is taken as the folder's.
QString causePhrase(const QString& cause) {
    const auto has = [&](const char* words) {
        return cause.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    if (cause == notRunning)
        return QStringLiteral("program not running");
    if (cause == noUpdate || cause.isEmpty())
        return noUpdate;
    if (has("Access denied for user"))
        return QStringLiteral("database login refused");
    if (has("Can't connect") || has("Lost connection") || has("gone away") ||
        has("Unknown MySQL server host") || has("Unknown server host") || has("timed out"))
        return QStringLiteral("database unreachable");
    if (has("Unknown database") || (has("Table '") && has("doesn't exist")))
        return QStringLiteral("database or table missing");
    // On its own this means merely that the folder was the trouble. The two tests after it look
    // for a closer reason, and the plain phrase follows if neither fits.
    const bool folder = has("The playback folder") || has("Access denied:");
    if (has("The specified folder was not found") ||
        (folder && (has("No such file") || has("cannot find"))))
        return QStringLiteral("playback folder missing");
    if (folder && has("cannot be written"))
        return QStringLiteral("playback folder not writable");
    if (folder)
        return QStringLiteral("playback folder not usable");
    if (cause == QLatin1String("interrupted"))
        return QStringLiteral("update interrupted");
    return QStringLiteral("update failed");
}

QString methodsParagraph(const TrainingRecord& r, const QTimeZone& zone) {
    if (r.empty())
        return QString();
    QStringList intervals, limits;
    for (const int i : r.intervals)
        intervals.append(QString::number(i));
    for (const auto& [lo, hi] : r.limits)
        limits.append(QStringLiteral("%1\u2013%2").arg(lo).arg(hi));
    QString text =
        QStringLiteral("From %1 to %2, the playback folder of %3 %4")
            .arg(r.from.toString(Qt::ISODate), r.days.last().date.toString(Qt::ISODate),
                 r.birds.size() == 1 ? QStringLiteral("bird") : QStringLiteral("birds"),
                 r.birds.isEmpty() ? QStringLiteral("(none recorded)") : joinedOr(r.birds));
    if (r.ageFrom && *r.ageFrom == *r.ageTo)
        text += QStringLiteral(" (%1 days old)").arg(*r.ageFrom);
    else if (r.ageFrom)
        text += QStringLiteral(" (%1 to %2 days old)").arg(*r.ageFrom).arg(*r.ageTo);
    // A yoked control was offered another box's sets, as that box placed them.
    const QString how =
        r.yokedTo.isEmpty()
            ? QStringLiteral(" was refreshed every %1 min%2 with the bird's 10 most recent "
                             "bouts of %3 ms")
                  .arg(intervals.isEmpty() ? QStringLiteral("?") : joinedOr(intervals),
                       r.lights.isEmpty()
                           ? QString()
                           : QStringLiteral(" during the lights-on hours ") + joinedOr(r.lights),
                       limits.isEmpty() ? QStringLiteral("?") : joinedOr(limits))
            : yokedText(r);
    // arg() acts on the literal alone, before the texts are joined, so a percent sign in a bird's
    // or box's name within `how` is not taken for a placeholder. Half a second is added before the
    // division: 1500 ms gives 2 s.
    text += how + QStringLiteral(" (%1 %2; %3 distinct bouts offered, %4 s in total).")
                      .arg(r.updates)
                      .arg(r.updates == 1 ? QStringLiteral("update") : QStringLiteral("updates"))
                      .arg(r.bouts.size())
                      .arg((totalMs(r) + 500) / 1000);
    // This sentence is left open: the outage clause or "with no outage" below ends it, so the
    // pieces must be changed together.
    if (const auto p = coveredPercent(r))
        text += QStringLiteral(" A fresh set was available %1 % of the %2time that training ran")
                    .arg(*p, 0, 'f', 1)
                    .arg(r.lights.isEmpty() ? QString() : QStringLiteral("lit "));
    if (const Outage* l = longest(r))
        text +=
            QStringLiteral("; the %1 %2 (longest %3 on %4, %5) %6 listed in Table S1.")
                .arg(r.outages.size())
                .arg(r.outages.size() == 1 ? QStringLiteral("outage") : QStringLiteral("outages"),
                     spanText(l->to - l->from),
                     QDateTime::fromSecsSinceEpoch(l->from, zone).date().toString(Qt::ISODate),
                     causePhrase(l->cause),
                     r.outages.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    else if (coveredPercent(r))
        text += QStringLiteral(", with no outage.");
    if (r.echoes > 0)
        text += QStringLiteral(" %1 %2 left out as the box's own playback re-recorded by its "
                               "microphone: a bout whose waveform was coherent (over %3) with "
                               "one the box had placed in the previous %4 h.")
                    .arg(r.echoes)
                    .arg(r.echoes == 1 ? QStringLiteral("bout was") : QStringLiteral("bouts were"))
                    .arg(r.echoThreshold)
                    .arg(r.echoWindowHours);
    if (r.sourceQuiet > 0)
        text += QStringLiteral(" For %1 in all (%2 %3), %4 offered no set itself; that time is "
                               "not counted as this box's outage.")
                    .arg(spanText(qint64(r.sourceQuiet) * 60))
                    .arg(r.sourceQuiets.size())
                    .arg(r.sourceQuiets.size() == 1 ? QStringLiteral("stretch")
                                                    : QStringLiteral("stretches"),
                         r.source);
    // The program and its version, as a paper cites them.
    text += QStringLiteral(" The sets were placed by Trillmate control %1 (The Trillmate control "
                           "developers; see CITATION.cff).")
                .arg(QLatin1String(TRILLMATE_VERSION));
    return text;
}

QStringList dayTableHead(const TrainingRecord& r) {
    // dayTableCells() must return its cells in this order. The optional columns are inserted from
    // the right: quiet at 6, after off, and then lit at 3, before covered. The other way round,
    // lit would shift the columns and quiet would land before off.
    QStringList head{"date",
                     "birds (age, days)",
                     "updates finished/failed",
                     "covered",
                     "outage",
                     "off",
                     "bouts",
                     "bout s",
                     "opens",
                     "changes"};
    if (!r.source.isEmpty())
        head.insert(6, QStringLiteral("%1 quiet").arg(r.source));
    if (r.dark > 0)
        head.insert(3, QStringLiteral("lit"));
    return head;
}

QStringList dayTableCells(const TrainingRecord& r, const DayRow& d) {
    QStringList cells{d.date.toString(Qt::ISODate),
                      birdsText(d),
                      updatesText(d),
                      QString::number(d.covered),
                      QString::number(d.outage),
                      QString::number(d.off),
                      QString::number(d.bouts.size()),
                      seconds1(d.boutMs),
                      opensText(d.opens),
                      d.changes.join(QStringLiteral("; "))};
    // Both conditions look at the whole record and not at the day, so that each row has the same
    // columns as the head even on a day without quiet or dark minutes.
    if (!r.source.isEmpty())
        cells.insert(6, QString::number(d.sourceQuiet));
    if (r.dark > 0)
        cells.insert(3, QString::number(d.lit()));
    return cells;
}

namespace {

// The day rows as aligned columns under their head.
QString dayTable(const TrainingRecord& r) {
    const QStringList head = dayTableHead(r);
    QList<QStringList> rows{head};
    for (const DayRow& d : r.days)
        rows.append(dayTableCells(r, d));
    // There is one width per heading, so no row may be longer than the head. A cell is padded to
    // the widest of its column plus two spaces; the last one is left as it is.
    QList<qsizetype> widths(head.size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        out += line.trimmed() + QLatin1Char('\n');
    }
    return out;
}

// Outages (or a source's quiet), a line each with its times, length and cause.
QString stretchList(const QList<Outage>& list, const QString& none, const QTimeZone& zone) {
    if (list.isEmpty())
        return QStringLiteral("  ") + none + QLatin1Char('\n');
    // The values go in by one arg() call, so a percent sign in a logged cause cannot be taken for
    // a placeholder. Eleven characters fit spans up to "23 h 59 min"; longer ones push their cause
    // to the right.
    QString out;
    for (const Outage& o : list)
        out += QStringLiteral("  %1 to %2  %3  %4\n")
                   .arg(dateTimeText(o.from, zone), dateTimeText(o.to, zone),
                        spanText(o.to - o.from).leftJustified(11), o.cause);
    return out;
}

} // namespace

QString reportText(const TrainingRecord& r, const QTimeZone& zone) {
    QString out = QStringLiteral("Training record of profile %1, %2 to %3\n\n")
                      .arg(r.profile, r.from.toString(Qt::ISODate), r.to.toString(Qt::ISODate));
    if (r.empty())
        return out + QStringLiteral("Nothing was logged in that period.\n");
    out += dayTable(r);
    out += r.source.isEmpty()
               ? QStringLiteral("\nMinutes: covered, an outage, or off.")
               : QStringLiteral("\nMinutes: covered, an outage, off, or %1 quiet (no fresh set "
                                "here while %1 offered none).")
                     .arg(r.source);
    if (r.dark > 0)
        out += QStringLiteral(" Lit: the minutes within the lights-on hours (%1); the night is "
                              "none of the others.")
                   .arg(joinedOr(r.lights));
    out += QStringLiteral(" A day holds its own length (1380 or 1500 at a clock change); today's "
                          "row ends now.\n");
    // The lists here show each cause as it was recorded, while the paragraph for the methods
    // shortens it with causePhrase().
    out += QStringLiteral("\nOutages (Table S1)\n") +
           stretchList(r.outages, QStringLiteral("none"), zone);
    if (!r.source.isEmpty())
        out += QStringLiteral("\n%1 offered no set (not counted as outages here)\n").arg(r.source) +
               stretchList(r.sourceQuiets, QStringLiteral("never"), zone);
    out += QStringLiteral("\nSummary\n");
    out += QStringLiteral("  updates: %1 (%2 finished, %3 failed)\n")
               .arg(r.updates)
               .arg(r.finished)
               .arg(r.failed);
    out += QStringLiteral("  minutes: %1 covered, %2 outage, %3 off")
               .arg(r.covered)
               .arg(r.outage)
               .arg(r.off);
    if (!r.source.isEmpty())
        out += QStringLiteral(", %1 %2 quiet").arg(r.sourceQuiet).arg(r.source);
    if (r.dark > 0)
        out += QStringLiteral(", %1 lights off").arg(r.dark);
    out += QLatin1Char('\n');
    if (const auto p = coveredPercent(r))
        out += QStringLiteral("  coverage: %1 % of the %2time refreshing was on\n")
                   .arg(*p, 0, 'f', 1)
                   .arg(r.dark > 0 ? QStringLiteral("lit ") : QString());
    if (const Outage* l = longest(r))
        out += QStringLiteral("  longest outage: %1 from %2 (%3)\n")
                   .arg(spanText(l->to - l->from), dateTimeText(l->from, zone), l->cause);
    out += QStringLiteral("  distinct bouts offered: %1, %2 s in total")
               .arg(r.bouts.size())
               .arg(seconds1(totalMs(r)));
    if (const auto m = medianMs(r))
        out += QStringLiteral("; median duration %1 ms").arg(*m, 0, 'f', 0);
    out += QStringLiteral("\n  file opens by other programs: %1\n")
               .arg(r.opens ? QStringLiteral("%1 (a player may open a file once and play it "
                                             "many times)")
                                  .arg(*r.opens)
                            : QStringLiteral("not observed"));
    out += QStringLiteral("\nFor the methods (edit as needed):\n") + methodsParagraph(r, zone) +
           QLatin1Char('\n');
    return out;
}

QString reportCsv(const TrainingRecord& r, const QTimeZone& zone) {
    // The header and the rows below list 25 columns in the same order, with nothing but position
    // to tie them together; add a column at the same place in both.
    QStringList lines{csvLine({"date",           "day_minutes",      "birds",
                               "ages_days",      "updates",          "finished",
                               "failed",         "button_finished",  "button_failed",
                               "timer_finished", "timer_failed",     "covered_min",
                               "outage_min",     "off_min",          "outages",
                               "bouts",          "bout_s",           "opens_observed",
                               "opens",          "changes",          "yoked_finished",
                               "yoked_failed",   "source_quiet_min", "echo_excluded",
                               "lit_minutes"})};
    for (const DayRow& d : r.days) {
        // A bird without a logged age adds nothing, so `ages_days` may have fewer entries than
        // `birds`.
        QStringList ages;
        for (const QString& b : d.birds)
            if (const auto a = d.ages.constFind(b); a != d.ages.cend())
                ages.append(a->first == a->second
                                ? QString::number(a->first)
                                : QStringLiteral("%1-%2").arg(a->first).arg(a->second));
        // The sums run over each trigger found, while the columns after them pick three by name; a
        // trigger other than button, timer or yoked shows in the sums alone. value() gives a
        // default count for a missing trigger without adding it to the map.
        int finished = 0, failed = 0;
        for (const TriggerCount& c : d.updates)
            finished += c.finished, failed += c.failed;
        const TriggerCount button = d.updates.value(QStringLiteral("button"));
        const TriggerCount timer = d.updates.value(QStringLiteral("timer"));
        const TriggerCount yoked = d.updates.value(QStringLiteral("yoked"));
        lines.append(csvLine({d.date.toString(Qt::ISODate),
                              QString::number((d.seconds + 30) / 60),
                              d.birds.join(QLatin1Char('|')),
                              ages.join(QLatin1Char('|')),
                              QString::number(finished + failed),
                              QString::number(finished),
                              QString::number(failed),
                              QString::number(button.finished),
                              QString::number(button.failed),
                              QString::number(timer.finished),
                              QString::number(timer.failed),
                              QString::number(d.covered),
                              QString::number(d.outage),
                              QString::number(d.off),
                              QString::number(d.outages.size()),
                              QString::number(d.bouts.size()),
                              seconds1(d.boutMs),
                              d.opens ? QStringLiteral("1") : QStringLiteral("0"),
                              d.opens ? QString::number(*d.opens) : QString(),
                              d.changes.join(QLatin1Char('|')),
                              QString::number(yoked.finished),
                              QString::number(yoked.failed),
                              QString::number(d.sourceQuiet),
                              QString::number(d.echoes),
                              QString::number(d.lit())}));
    }
    // The outages follow after one empty line, with a header of their own; a yoked box's
    // source's quiet among them, told apart by its kind.
    lines.append(QString());
    lines.append(csvLine({"outage_from", "outage_to", "minutes", "cause", "kind"}));
    for (const auto& [list, kind] :
         {std::pair{&r.outages, "outage"}, std::pair{&r.sourceQuiets, "source_quiet"}})
        for (const Outage& o : *list)
            lines.append(csvLine({isoWithOffset(QDateTime::fromSecsSinceEpoch(o.from, zone)),
                                  isoWithOffset(QDateTime::fromSecsSinceEpoch(o.to, zone)),
                                  QString::number((o.to - o.from + 30) / 60), o.cause,
                                  QLatin1String(kind)}));
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

namespace {

QJsonObject opensJson(const QMap<qint64, int>& opens) {
    QJsonObject o;
    for (const auto& [recnum, n] : opens.asKeyValueRange())
        o.insert(QString::number(recnum), n);
    return o;
}

QString isoAt(qint64 at, const QTimeZone& zone) {
    return isoWithOffset(QDateTime::fromSecsSinceEpoch(at, zone));
}

QJsonObject dayJson(const DayRow& d, const QTimeZone& zone) {
    QJsonObject updates, ages;
    for (const auto& [trigger, c] : d.updates.asKeyValueRange())
        updates.insert(trigger, QJsonObject{{"finished", c.finished}, {"failed", c.failed}});
    for (const auto& [bird, a] : d.ages.asKeyValueRange())
        ages.insert(bird, QJsonArray{a.first, a.second});
    QJsonArray outages;
    for (const Outage& o : d.outages)
        outages.append(QJsonObject{{"from", isoAt(o.from, zone)}, {"to", isoAt(o.to, zone)}});
    // `opens` is null on a day that was not observed and a number, possibly 0, on one that was, so
    // readers can tell the two apart.
    return {{"date", d.date.toString(Qt::ISODate)},
            {"day_minutes", int((d.seconds + 30) / 60)},
            {"birds", QJsonArray::fromStringList(d.birds)},
            {"ages_days", ages},
            {"updates", updates},
            {"covered_min", d.covered},
            {"outage_min", d.outage},
            {"off_min", d.off},
            {"source_quiet_min", d.sourceQuiet},
            {"outages", outages},
            {"bouts", int(d.bouts.size())},
            {"bout_s", double(d.boutMs) / 1000.0},
            {"opens", d.opens ? QJsonValue(*d.opens) : QJsonValue()},
            {"opens_by_recnum", opensJson(d.opensOf)},
            {"changes", QJsonArray::fromStringList(d.changes)},
            {"echo_excluded", d.echoes},
            {"lit_minutes", d.lit()}};
}

// Outages, or a source's quiet, with their times, minutes and causes.
QJsonArray stretchesJson(const QList<Outage>& list, const QTimeZone& zone) {
    QJsonArray out;
    for (const Outage& o : list)
        out.append(QJsonObject{{"from", isoAt(o.from, zone)},
                               {"to", isoAt(o.to, zone)},
                               {"minutes", int((o.to - o.from + 30) / 60)},
                               {"cause", o.cause}});
    return out;
}

} // namespace

QByteArray reportJson(const TrainingRecord& r, const QTimeZone& zone) {
    QJsonArray days;
    for (const DayRow& d : r.days)
        days.append(dayJson(d, zone));
    const QJsonArray outages = stretchesJson(r.outages, zone);
    const QJsonArray quiets = stretchesJson(r.sourceQuiets, zone);
    // Both are empty when there is nothing to compute them from, and are written as null below, as
    // is an opens count that was not observed.
    const auto p = coveredPercent(r);
    const auto m = medianMs(r);
    const QJsonObject summary{{"updates", r.updates},
                              {"finished", r.finished},
                              {"failed", r.failed},
                              {"covered_min", r.covered},
                              {"outage_min", r.outage},
                              {"off_min", r.off},
                              {"source_quiet_min", r.sourceQuiet},
                              {"lights_off_min", r.dark},
                              {"coverage_percent", p ? QJsonValue(*p) : QJsonValue()},
                              {"bouts", int(r.bouts.size())},
                              {"bout_s", double(totalMs(r)) / 1000.0},
                              {"median_bout_ms", m ? QJsonValue(*m) : QJsonValue()},
                              {"opens", r.opens ? QJsonValue(*r.opens) : QJsonValue()}};
    const QJsonObject all{{"profile", r.profile},
                          {"from", r.from.toString(Qt::ISODate)},
                          {"to", r.to.toString(Qt::ISODate)},
                          {"days", days},
                          {"outages", outages},
                          {"source", r.source.isEmpty() ? QJsonValue() : QJsonValue(r.source)},
                          {"source_quiet", quiets},
                          {"summary", summary},
                          {"lights", QJsonArray::fromStringList(r.lights)},
                          {"methods", methodsParagraph(r, zone)}};
    return QJsonDocument(all).toJson(QJsonDocument::Indented);
}

// Returns 1 when the logs cannot be read, when they hold nothing and no date was asked for, or
// when the plot fails; otherwise 0. Messages go to stderr, which leaves stdout to the report
// itself.
int printReport(const ReportRequest& request, const PlotWriter& plot) {
    const Profile profile{request.profile};
    const QString playback = profile.logPath(), sessions = sessionLogBeside(playback);
    const QTimeZone zone = QTimeZone::systemTimeZone();
    TrainingInput input;
    try {
        input = readTrainingLogs(playback, sessions);
    } catch (const Exception& e) {
        std::fprintf(stderr, "trillmate: %s\n", e.what());
        return 1;
    }
    const auto dates = loggedDates(input, zone);
    // An empty log is an error when no date was asked for; with one, the report is made anyway,
    // with today filling in a missing start or end.
    if (!dates && !request.from && !request.to) {
        std::fprintf(stderr,
                     "trillmate: profile %s has no training record yet: %s and %s hold "
                     "nothing\n",
                     qUtf8Printable(request.profile),
                     qUtf8Printable(QDir::toNativeSeparators(playback)),
                     qUtf8Printable(QDir::toNativeSeparators(sessions)));
        return 1;
    }
    if (input.leftOut > 0)
        std::fprintf(stderr,
                     "trillmate: %d records dated outside 2000-01-01 to tomorrow were left out "
                     "(from %s to %s)\n",
                     input.leftOut,
                     qUtf8Printable(QDateTime::fromSecsSinceEpoch(input.leftOutFirst, zone)
                                        .toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
                     qUtf8Printable(QDateTime::fromSecsSinceEpoch(input.leftOutLast, zone)
                                        .toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    const QDate today = QDate::currentDate();
    const QDate earliest = QDateTime::fromSecsSinceEpoch(plausibleFrom, zone).date();
    // `from` is settled first, as it is the lower bound for `to`: std::clamp needs its bounds in
    // order, and `from` never exceeds `today`. A request that ends before it starts thus becomes
    // the single day `from`, and an end in the future is cut to today.
    const QDate from =
        std::clamp(request.from.value_or(dates ? dates->first : today), earliest, today);
    const QDate to =
        std::clamp(request.to.value_or(dates ? std::max(dates->second, from) : today), from, today);
    TrainingRecord record =
        buildTrainingRecord(input, from, to, zone, QDateTime::currentSecsSinceEpoch());
    record.profile = request.profile;
    try {
        const Profile p{request.profile};
        const ProgramSettings s =
            loadProgramSettings(settingsFilePath(), p.isDefault() ? QString() : p.settingsPath());
        record.echoThreshold = s.echoThreshold, record.echoWindowHours = s.echoWindowHours;
    } catch (const Exception&) {
        // the defaults: the record is read whatever the settings say
    }
    const QByteArray out = request.json  ? reportJson(record, zone)
                           : request.csv ? reportCsv(record, zone).toUtf8()
                                         : reportText(record, zone).toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    // The report is out before the plot is tried, so a failed plot changes the exit code but does
    // not cost the report.
    if (!request.plot.isEmpty()) {
        if (const QString why = plot(record, zone, request.plot); !why.isEmpty()) {
            std::fprintf(stderr, "trillmate: %s\n", qUtf8Printable(why));
            return 1;
        }
    }
    return 0;
}

} // namespace trillmate
