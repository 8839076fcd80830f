/*
 * Reads what a box leaves on disk and tells it as text, as JSON or as a monitoring verdict.
 * printStatus() finds the profiles by their files, gathers each into a Box with readBox() and
 * prints it through boxLine() or boxJson(). printCheck() fills a CheckFacts from one Box, the
 * settings and, for a yoked box, the other box's log. checkVerdict() then judges these facts and
 * adds performance data. The judging takes its clock and time zone from the facts, so the same
 * facts give the same answer.
 */
#include "box_report.h"

#include "playback/log_csv.h"
#include "playback/update_report.h"
#include "runtime/errors.h"
#include "runtime/instance_lock.h"
#include "runtime/profile.h"
#include "runtime/program_settings.h"
#include "runtime/session.h"
#include "runtime/status_file.h"

#include "platform/durable_file.h"
#include "platform/process_tree.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <cstdio>

namespace trillmate {

using namespace Qt::StringLiterals;

namespace {

// One record of the playback log, as far as a report needs it.
struct LogRecord {
    QDateTime time;
    QString trigger;
    QString outcome;
    int copied = 0, missing = 0;
    int echoes = 0; // bouts left out as the box's own playback re-recorded
};

// The log's last records: read from its end, since a log of months is large.
QList<LogRecord> lastRecords(const QString& path) {
    // A log that cannot be opened gives an empty list, the same as a box with no updates yet.
    QFile file;
    if (!openOwnForReading(file, path))
        return {};
    // A day of updates every five minutes, a few hundred kilobytes.
    const CsvTail tail = readCsvTail(file, 2 * 1024 * 1024);
    const CsvColumns& c = tail.columns;
    const qsizetype time = c["time"_L1], trigger = c["trigger"_L1], outcome = c["outcome"_L1],
                    copied = c["copied"_L1], missing = c["missing"_L1],
                    echoes = c["echo_excluded"_L1];
    QList<LogRecord> records;
    for (const QStringList& r : tail.records) {
        const QDateTime t = QDateTime::fromString(csvAt(r, time), Qt::ISODate);
        // Time and outcome are required, or the record is left out. The counts are optional:
        // toInt() makes 0 of text that is no number. The re-recorded bouts are a list joined by
        // "|", so "a|b|c" has two bars and counts 3, while an empty field counts 0, not 1.
        if (t.isValid() && outcome >= 0 && outcome < r.size())
            records.append({t, csvAt(r, trigger), csvAt(r, outcome), csvAt(r, copied).toInt(),
                            csvAt(r, missing).toInt(),
                            int(csvAt(r, echoes).isEmpty() ? 0 : csvAt(r, echoes).count('|') + 1)});
    }
    return records;
}

} // namespace

namespace {

// One profile as readBox() found it at one moment. The log runs from oldest to newest, so the
// searches for a latest record start at its end.
struct Box {
    QString name;
    std::optional<qint64> pid; // set: running
    std::optional<Session> session;
    // Why the session could not be read; it ends up in the UNKNOWN verdict.
    QString sessionError;
    StatusFile status; // its status file, while it runs (empty otherwise)
    QList<LogRecord> log;

    // The newest record whatever its outcome, unlike lastFinished().
    std::optional<LogRecord> last() const {
        return log.isEmpty() ? std::nullopt : std::optional(log.last());
    }
    // An update that found no match counts as finished, as one that replaced the set does; other
    // outcomes are passed over. Only the part of the log that was read is searched, so an older
    // finish gives nullopt.
    std::optional<QDateTime> lastFinished() const {
        for (qsizetype i = log.size() - 1; i >= 0; --i)
            if (log[i].outcome == QLatin1String("replaced") ||
                log[i].outcome == QLatin1String("no-match"))
                return log[i].time;
        return std::nullopt;
    }
    // Bouts left out today as re-recorded playback.
    int echoesToday() const {
        // Both dates are local, so the count starts again at the PC's own midnight.
        int n = 0;
        for (const LogRecord& r : log)
            if (r.time.toLocalTime().date() == QDate::currentDate())
                n += r.echoes;
        return n;
    }
};

Box readBox(const QString& name) {
    const Profile p{name};
    Box b;
    b.name = name;
    b.pid = holder(p.lockPath());
    b.session = readSession(p.sessionPath(), &b.sessionError);
    // The status file is taken only when its process is the one holding the lock. A file left by
    // process 812 while 907 holds the lock is ignored, and status stays empty, so an earlier run's
    // warnings and due times are not shown as current.
    if (b.pid) {
        if (const auto status = readStatusFile(p.statusPath()); status && status->pid == *b.pid)
            b.status = *status;
    }
    // Read whether or not the box runs, so a stopped box still shows its last update.
    b.log = lastRecords(p.logPath());
    return b;
}

QStringList profilesFound() {
    QStringList names;
    // The profile's name is the second group: "session-box1.json" and "status-box1.json" both give
    // "box1".
    static const QRegularExpression file(
        QStringLiteral("^(session|profile|status)-([A-Za-z0-9_-]+)\\.(json|lock)$"));
    for (const QString& entry : QDir(stateFolder()).entryList(QDir::Files, QDir::Name)) {
        const auto m = file.match(entry);
        if (m.hasMatch() && !names.contains(m.captured(2)))
            names.append(m.captured(2));
    }
    // The folder's order goes by file name, prefix first, so "profile-z" would come before
    // "session-a" without this.
    names.sort();
    return names;
}

// In the PC's own zone, for the status line; the verdicts use hhmmAt() and the zone of their
// facts. An invalid time gives an empty string.
QString hhmm(const QDateTime& t) {
    return t.toLocalTime().toString(QStringLiteral("HH:mm"));
}

// The time on the clock of `now`'s zone.
QString hhmmAt(const QDateTime& t, const QDateTime& now) {
    return t.toTimeZone(now.timeZone()).toString(QStringLiteral("HH:mm"));
}

// "14:05" today, "2026-12-16 14:05" on another day.
QString when(const QDateTime& t, const QDateTime& now) {
    // Converted before the dates are compared, so that "today" is the day in the zone of `now`:
    // 23:30 UTC on the 15th is already the 16th at +01:00.
    const QDateTime local = t.toTimeZone(now.timeZone());
    return local.date() == now.date() ? hhmmAt(t, now)
                                      : local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// How old a set is, counting the time the lights were on.
qint64 litAge(const CheckFacts& f, const QDateTime& since) {
    // Dark hours do not age a set: with lights off from 21:00 to 07:00, a set of 20:55 is 10
    // minutes old at 07:05, not over ten hours.
    return f.lights.litSeconds(since.toSecsSinceEpoch(), f.now.toSecsSinceEpoch(),
                               f.now.timeZone());
}

QJsonObject boxJson(const Box& b) {
    QJsonObject o{{QStringLiteral("profile"), b.name}, {QStringLiteral("running"), bool(b.pid)}};
    if (b.pid) {
        o.insert(QStringLiteral("pid"), *b.pid);
        o.insert(QStringLiteral("mode"), b.status.mode);
        // A missing key means that the status was not read, an empty array that the box warns of
        // nothing.
        if (b.status.pid == *b.pid) // its status file was read
            o.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(b.status.warnings));
    }
    if (b.session) {
        o.insert(QStringLiteral("bird"), b.session->birdId);
        o.insert(QStringLiteral("playback_folder"), b.session->playbackFolder);
        o.insert(QStringLiteral("min_duration_ms"), b.session->minDuration);
        o.insert(QStringLiteral("max_duration_ms"), b.session->maxDuration);
        o.insert(QStringLiteral("interval_minutes"), b.session->interval);
        // What the saved session says, so it can be true for a box that does not run; the check
        // makes that case CRITICAL.
        o.insert(QStringLiteral("refreshing"), b.session->refreshing);
        if (!b.session->yokedTo.isEmpty())
            o.insert(QStringLiteral("yoked_to"), b.session->yokedTo);
    }
    if (b.status.yoke)
        o.insert(QStringLiteral("yoke"), yokeJson(*b.status.yoke));
    // The running box's own account comes first. The log's last record stands in for it with three
    // fields only, so a reader cannot count on the others.
    if (b.status.lastUpdate)
        o.insert(QStringLiteral("last_update"), lastUpdateJson(*b.status.lastUpdate));
    else if (const auto r = b.last())
        o.insert(QStringLiteral("last_update"),
                 QJsonObject{{QStringLiteral("time"), isoWithOffset(r->time.toLocalTime())},
                             {QStringLiteral("trigger"), r->trigger},
                             {QStringLiteral("outcome"), r->outcome}});
    if (!b.status.nextDue.isEmpty())
        o.insert(QStringLiteral("next_due"), b.status.nextDue);
    if (!b.status.lightsOffUntil.isEmpty())
        o.insert(QStringLiteral("lights_off_until"), b.status.lightsOffUntil);
    o.insert(QStringLiteral("echo_excluded_today"), b.echoesToday());
    return o;
}

QString boxLine(const Box& b) {
    QStringList parts;
    parts << (b.pid ? QStringLiteral("running (process %1%2)")
                          .arg(*b.pid)
                          .arg(!b.status.mode.isEmpty() ? QStringLiteral(", ") + b.status.mode
                                                        : QString())
                    : QStringLiteral("not running"));
    if (b.session) {
        const Session& s = *b.session;
        parts << QStringLiteral("bird %1").arg(s.birdId.isEmpty() ? QStringLiteral("none")
                                                                  : s.birdId)
              << QStringLiteral("folder %1")
                     .arg(s.playbackFolder.isEmpty() ? QStringLiteral("default")
                                                     : QDir::toNativeSeparators(s.playbackFolder))
              << QStringLiteral("%1-%2 ms every %3 min")
                     .arg(s.minDuration)
                     .arg(s.maxDuration)
                     .arg(s.interval)
              << (s.refreshing ? QStringLiteral("refreshing") : QStringLiteral("not refreshing"));
        if (!s.yokedTo.isEmpty())
            parts << QStringLiteral("yoked to %1").arg(s.yokedTo);
    } else {
        parts << QStringLiteral("no saved session");
    }
    // Takes the last update and the times from boxJson(), so that the text and the JSON choose
    // between status file and log in the same way.
    const QJsonObject o = boxJson(b);
    const QJsonObject last = o.value(QStringLiteral("last_update")).toObject();
    if (!last.isEmpty())
        parts << QStringLiteral("last %1 %2")
                     .arg(hhmm(QDateTime::fromString(last.value(QStringLiteral("time")).toString(),
                                                     Qt::ISODate)),
                          last.value(QStringLiteral("outcome")).toString());
    if (o.contains(QStringLiteral("next_due")))
        parts << QStringLiteral("next %1").arg(hhmm(
            QDateTime::fromString(o.value(QStringLiteral("next_due")).toString(), Qt::ISODate)));
    if (o.contains(QStringLiteral("lights_off_until")))
        parts << QStringLiteral("lights off until %1")
                     .arg(hhmm(QDateTime::fromString(
                         o.value(QStringLiteral("lights_off_until")).toString(), Qt::ISODate)));
    if (const int echoes = b.echoesToday(); echoes > 0)
        parts << QStringLiteral("%1 re-recorded playback%2 left out today")
                     .arg(echoes)
                     .arg(echoes == 1 ? QString() : QStringLiteral("s"));
    // What the box's own status line warns of: a yoke's quiet source among them.
    if (b.pid)
        for (const QString& w : b.status.warnings)
            parts << QStringLiteral("warning: %1").arg(w);
    return b.name + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

// Hands the status back unchanged, so that a caller can print its line and return in one
// statement.
int report(const QString& line, int status) {
    std::printf("%s\n", line.toUtf8().constData());
    return status;
}

} // namespace

int printStatus(bool json) {
    QJsonArray all;
    const QStringList names = profilesFound();
    // With --json the empty array is the answer, and a sentence in front of it would no longer
    // parse.
    if (names.isEmpty() && !json) // a blank answer reads as a fault
        report(QStringLiteral("no profiles yet: none has been started on this PC (%1)")
                   .arg(QDir::toNativeSeparators(stateFolder())),
               0);
    for (const QString& name : names) {
        const Box b = readBox(name);
        // JSON is gathered and printed once as a single array after the loop; text goes out box by
        // box.
        if (json)
            all.append(boxJson(b));
        else
            report(boxLine(b), 0);
    }
    if (json)
        std::printf("%s", QJsonDocument(all).toJson(QJsonDocument::Indented).constData());
    // Zero whatever state the boxes are in; the exit status that judges a box is printCheck()'s.
    return 0;
}

namespace {

// Declared ahead because checkVerdict(), which wraps it, comes first.
CheckVerdict verdictOf(const CheckFacts& f, const QString& stateFolder);

} // namespace

CheckVerdict checkVerdict(const CheckFacts& f, const QString& stateFolder) {
    // The verdict is settled here; what follows only appends to its line and does not change its
    // status.
    CheckVerdict v = verdictOf(f, stateFolder);
    // The plugin convention's performance data, for a box that is meant to refresh, in the
    // units its guidelines know (s), with the thresholds the verdict goes by.
    if (v.status != CheckVerdict::Unknown && f.session && f.session->refreshing && f.running) {
        // Begins with a space because it follows the first figure directly.
        const QString counts = QStringLiteral(" copied=%1 missing=%2 warnings=%3")
                                   .arg(f.copied)
                                   .arg(f.missing)
                                   .arg(f.warnings);
        if (!f.session->yokedTo.isEmpty()) {
            // A yoked box is late by how long the other box's newest set has waited for it.
            const bool waiting =
                f.offered.isValid() && (!f.followed.isValid() || f.followed < f.offered);
            // The field between the semicolons is empty as there is no warning threshold, only a
            // critical one: two minutes of waiting at the default give "waiting=120s;;900". The
            // floor of 0 covers an offer stamped later than this clock.
            v.line += QStringLiteral(" | waiting=%1s;;%2")
                          .arg(waiting ? std::max<qint64>(0, f.offered.secsTo(f.now)) : 0)
                          .arg(qint64(f.maxAgeMinutes.value_or(15)) * 60) +
                      counts;
            // A yoked box has no age figure, since its own interval is not what it is judged by.
            return v;
        }
        // The same formula as in verdictOf(); the two must change together, or the printed
        // threshold is not the one applied.
        const int maxAge = f.maxAgeMinutes.value_or(2 * f.session->interval + 5);
        // The age counts from the later of the last finished update and the start, so a box
        // started after a long pause gets the full maximum age for its first update.
        QDateTime since = f.lastFinished;
        if (f.started.isValid() && (!since.isValid() || f.started > since))
            since = f.started;
        // Warned past one interval and a margin: the next update is late by then.
        const int warnAge = std::min(f.session->interval + 5, maxAge);
        // Interval 5 and maximum 15 give a set of four minutes "age=240s;600;900". A maximum of 8
        // pulls the warning threshold down to 480 too, so it does not pass the critical one. With
        // neither a finish nor a start known, there is no age to print and the data is left out.
        if (since.isValid())
            v.line += QStringLiteral(" | age=%1s;%2;%3")
                          .arg(litAge(f, since))
                          .arg(qint64(warnAge) * 60)
                          .arg(qint64(maxAge) * 60) +
                      counts;
    }
    return v;
}

namespace {

// A yoked box is late when a set of the box it follows waits for it longer than a quarter of
// an hour; that box's own silence is its warning.
CheckVerdict yokedVerdict(const CheckFacts& f, const QString& who) {
    using V = CheckVerdict;
    const QString source = f.session->yokedTo;
    const int lateMinutes = f.maxAgeMinutes.value_or(15);
    // A set is still waiting when none was followed, or the last one followed is older than the
    // offer. The limit is strict: 900 s at the default of 15 min still passes, 901 s is CRITICAL.
    // This comes before the standing warnings so that the graver finding is the one told.
    if (f.offered.isValid() && (!f.followed.isValid() || f.followed < f.offered) &&
        f.offered.secsTo(f.now) > qint64(lateMinutes) * 60)
        return {V::Critical, QStringLiteral("CRITICAL %1: the set that %2 offered at %3 is not "
                                            "placed yet (at most %4 min)")
                                 .arg(who, source, when(f.offered, f.now))
                                 .arg(lateMinutes)};
    if (!f.firstWarning.isEmpty())
        return {V::Warning, QStringLiteral("WARNING %1: %2").arg(who, f.firstWarning)};
    // Also the answer while the other box has offered nothing yet.
    QString line = QStringLiteral("OK %1: yoked to %2").arg(who, source);
    if (f.followed.isValid())
        line += QStringLiteral(", its set of %1 placed").arg(when(f.followed, f.now));
    return {V::Ok, line};
}

// The first test that applies decides, so their order is the rule. Later tests lean on earlier
// ones: the session is dereferenced only once it is known to be there, and the age is judged only
// for a box that refreshes, runs, follows no other and has its lights on.
CheckVerdict verdictOf(const CheckFacts& f, const QString& stateFolder) {
    using V = CheckVerdict;
    if (!f.known)
        return {V::Unknown, QStringLiteral("UNKNOWN %1: no such profile in %2")
                                .arg(f.name, QDir::toNativeSeparators(stateFolder))};
    if (!f.session)
        return {V::Unknown, QStringLiteral("UNKNOWN %1: its session cannot be read (%2)")
                                .arg(f.name, f.sessionError)};
    const Session& s = *f.session;
    const QString who = s.birdId.isEmpty() ? f.name : f.name + QLatin1Char(' ') + s.birdId;
    // Tested before f.running, so a box that was switched off and then closed is not reported as
    // dead.
    if (!s.refreshing) {
        if (s.stoppedBy == QLatin1String("person") && s.stoppedAt.isValid())
            return {V::Ok, QStringLiteral("OK %1: stopped by a person at %2")
                               .arg(f.name, when(s.stoppedAt, f.now))};
        // Switched off by something else, lately: the box may have stopped training by mistake.
        if (!s.stoppedBy.isEmpty() && s.stoppedAt.isValid() && s.stoppedAt.secsTo(f.now) < 86400)
            return {V::Warning,
                    QStringLiteral("WARNING %1: refreshing was switched off at %2, not by \"Stop\" "
                                   "or --stop but by a window that did not resume the session; "
                                   "start it again, or stop it with trillmate --profile %1 --stop")
                        .arg(f.name, when(s.stoppedAt, f.now))};
        // Also reached when the switch-off is 86400 s old or more, or has no valid time: the
        // warning above lapses by itself after a day.
        return {V::Ok, QStringLiteral("OK %1: not refreshing").arg(f.name)};
    }
    // The session is a saved file and still says refreshing after its process has ended, which is
    // how a crash shows up here.
    if (!f.running)
        return {V::Critical, QStringLiteral("CRITICAL %1: the session says refreshing, but no "
                                            "instance runs the profile")
                                 .arg(who)};
    // Before the lights and the age, since neither is applied to a yoked box.
    if (!s.yokedTo.isEmpty())
        return yokedVerdict(f, who);
    // In the dark neither the age nor retries are judged, only a standing warning.
    if (!f.lights.lit(f.now)) {
        // A set is stale by night with no bird to hear it; what stands is still said.
        if (!f.firstWarning.isEmpty())
            return {V::Warning, QStringLiteral("WARNING %1: %2").arg(who, f.firstWarning)};
        return {V::Ok, QStringLiteral("OK %1: lights off until %2")
                           .arg(who, hhmmAt(f.lights.nextChange(f.now), f.now))};
    }
    const int maxAge = f.maxAgeMinutes.value_or(2 * s.interval + 5);
    QDateTime since = f.lastFinished;
    // Kept apart from `since` because the message names the start when the age counts from it.
    const bool fromStart = f.started.isValid() && (!since.isValid() || f.started > since);
    if (fromStart)
        since = f.started;
    // No known time at all is CRITICAL at once, told as "yet". Otherwise the limit is strict and
    // in lit time: an interval of 5 allows 15 minutes, and 900 s still passes.
    if (!since.isValid() || litAge(f, since) > qint64(maxAge) * 60)
        return {V::Critical,
                QStringLiteral("CRITICAL %1: no update finished %2 (at most %3 min)")
                    .arg(who, since.isValid()
                                  ? QStringLiteral("since %1%2")
                                        .arg(hhmmAt(since, f.now),
                                             fromStart ? QStringLiteral(", the start") : QString())
                                  : QStringLiteral("yet"))
                    .arg(maxAge)};
    // Goes before the standing warnings; when both hold, only the retries are named.
    if (f.retrying)
        return {V::Warning,
                QStringLiteral("WARNING %1: the last timed update failed, retries are under way")
                    .arg(who)};
    if (!f.firstWarning.isEmpty())
        return {V::Warning, QStringLiteral("WARNING %1: %2").arg(who, f.firstWarning)};
    QString line = QStringLiteral("OK %1").arg(who);
    // simplified() turns line breaks into spaces, which keeps the answer on one line.
    if (!f.result.isEmpty())
        line += QStringLiteral(": ") + f.result.simplified();
    if (f.nextDue.isValid())
        line += QStringLiteral("; next ") + hhmmAt(f.nextDue, f.now);
    return {V::Ok, line};
}

} // namespace

// Gathers the facts, leaves the judging to checkVerdict(), then prints its line and returns its
// status.
int printCheck(const QString& name, std::optional<int> maxAgeMinutes) {
    CheckFacts f;
    f.name = name;
    f.maxAgeMinutes = maxAgeMinutes;
    // Taken once, so that all ages and dates in one verdict are measured from the same instant.
    f.now = QDateTime::currentDateTime();
    f.known = profilesFound().contains(name);
    try {
        f.lights = loadProgramSettings(settingsFilePath(), Profile{name}.settingsPath()).lights;
    } catch (const Exception&) {
        // always lit: a box whose settings do not read is judged as by day
    }
    // For an unknown name the facts stay at their defaults, and verdictOf() answers UNKNOWN before
    // it looks at them.
    if (f.known) {
        const Box b = readBox(name);
        f.session = b.session;
        f.sessionError = b.sessionError;
        f.running = b.pid.has_value();
        // From the log, not the status file, so that it reaches back past the box's last start.
        f.lastFinished = b.lastFinished().value_or(QDateTime());
        // With no status read the text is empty and the time invalid; the age then counts from the
        // log alone.
        f.started = QDateTime::fromString(b.status.started, Qt::ISODate);
        f.retrying = b.status.retrying;
        if (!b.status.warnings.isEmpty())
            f.firstWarning = b.status.warnings.first();
        if (const auto& last = b.status.lastUpdate) {
            f.result = last->result;
            f.copied = last->copied;
            f.missing = last->missing;
        } else {
            // Before this run's first update, the set in the folder is the last one placed.
            for (qsizetype i = b.log.size() - 1; i >= 0; --i)
                if (b.log[i].outcome == QLatin1String("replaced")) {
                    // Only a "replaced" record will do here, while lastFinished() also takes
                    // "no-match": these counts describe a set that was placed.
                    f.copied = b.log[i].copied, f.missing = b.log[i].missing;
                    break;
                }
        }
        // The count goes into the performance data, the first warning's text into the verdict.
        f.warnings = int(b.status.warnings.size());
        // The box's own account comes first; the other box's log, read below, can only move the
        // offer later: 10:00 here and a "replaced" record of 10:20 give 10:20. An empty text
        // leaves the time invalid, which means none.
        if (const auto& yoke = b.status.yoke) {
            f.offered = QDateTime::fromString(yoke->offered, Qt::ISODate);
            f.followed = QDateTime::fromString(yoke->followed, Qt::ISODate);
        }
        // A box of this PC is read here too, so that an instance that hangs is found late.
        if (b.session && validProfileName(b.session->yokedTo))
            for (const LogRecord& r : lastRecords(Profile{b.session->yokedTo}.logPath()))
                if (r.outcome == QLatin1String("replaced") &&
                    (!f.offered.isValid() || r.time > f.offered))
                    f.offered = r.time;
        const QJsonObject o = boxJson(b);
        if (o.contains(QStringLiteral("next_due")))
            f.nextDue =
                QDateTime::fromString(o.value(QStringLiteral("next_due")).toString(), Qt::ISODate);
    }
    // The folder is passed only to be named when the profile is unknown.
    const CheckVerdict v = checkVerdict(f, stateFolder());
    // The verdict's numeric value becomes the exit status, so renumbering the enum would change
    // what a monitoring system sees.
    return report(v.line, int(v.status));
}

} // namespace trillmate
