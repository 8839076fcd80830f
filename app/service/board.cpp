/*
 * Turns the files that the boxes leave in a shared folder into one view of the lab, and holds it
 * against an optional plan. readBoardFolder parses the entries and plan.csv; boardRows judges each
 * entry by the time now, notes where it differs from its plan line, and adds rows for plan lines
 * that no box answered. The finished rows then feed one of four outputs chosen by printBoard: a
 * check verdict, the changes of --apply, JSON or a text table. Nothing is kept between calls, so a
 * row is as fresh as the folder was when it was read.
 */
#include "board.h"

#include "playback/log_csv.h"
#include "runtime/command_line.h"
#include "runtime/errors.h"
#include "runtime/light_schedule.h"
#include "runtime/profile.h"
#include "runtime/program_settings.h"
#include "service/remote_control.h"

#include "platform/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>
#include <cstdio>

namespace trillmate {

using namespace Qt::StringLiterals;

// The fields in the list are written even when empty; those below are left out when there is
// nothing to tell, and fromJson reads their absence back as not set.
QJsonObject BoardEntry::toJson() const {
    QJsonObject o{{"schema"_L1, schema},
                  {"host"_L1, host},
                  {"profile"_L1, profile},
                  {"version"_L1, version},
                  {"platform"_L1, platform},
                  {"mode"_L1, mode},
                  {"bird"_L1, bird},
                  {"playback_folder"_L1, folder},
                  {"min_duration_ms"_L1, minDuration},
                  {"max_duration_ms"_L1, maxDuration},
                  {"interval_min"_L1, interval},
                  {"max_age_min"_L1, maxAgeMinutes},
                  {"refreshing"_L1, refreshing},
                  {"retrying"_L1, retrying},
                  {"switched_by"_L1, switchedBy},
                  {"lights"_L1, lights},
                  {"lights_off_until"_L1, lightsOffUntil},
                  {"warnings"_L1, QJsonArray::fromStringList(warnings)},
                  {"heartbeat"_L1, heartbeat}};
    if (yoke)
        o.insert("yoke"_L1, yokeJson(*yoke));
    if (lastUpdate)
        o.insert("last_update"_L1, lastUpdateJson(*lastUpdate));
    if (!lastFinished.isEmpty())
        o.insert("last_finished"_L1, lastFinished);
    if (!nextDue.isEmpty())
        o.insert("next_due"_L1, nextDue);
    return o;
}

// Nothing here fails: a missing field, or one of another type, becomes an empty text, 0 or false.
// Whether the object is a box's file at all is tested by readBoardFolder through the schema.
BoardEntry BoardEntry::fromJson(const QJsonObject& o) {
    BoardEntry e;
    const auto text = [&](const char* key) { return o.value(QLatin1String(key)).toString(); };
    const auto whole = [&](const char* key) { return o.value(QLatin1String(key)).toInt(); };
    e.schema = whole("schema");
    e.host = text("host"), e.profile = text("profile"), e.version = text("version");
    e.platform = text("platform"), e.mode = text("mode");
    e.bird = text("bird"), e.folder = text("playback_folder");
    e.minDuration = whole("min_duration_ms"), e.maxDuration = whole("max_duration_ms");
    e.interval = whole("interval_min"), e.maxAgeMinutes = whole("max_age_min");
    e.refreshing = o.value("refreshing"_L1).toBool();
    e.retrying = o.value("retrying"_L1).toBool();
    e.switchedBy = text("switched_by"), e.lights = text("lights");
    e.lightsOffUntil = text("lights_off_until");
    for (const QJsonValue& w : o.value("warnings"_L1).toArray())
        e.warnings.append(w.toString());
    e.heartbeat = text("heartbeat");
    // An empty object counts as none, so the optional stays unset and the box is not taken for a
    // yoked one.
    if (const QJsonObject y = o.value("yoke"_L1).toObject(); !y.isEmpty())
        e.yoke = yokeFromJson(y);
    if (const QJsonObject u = o.value("last_update"_L1).toObject(); !u.isEmpty())
        e.lastUpdate = lastUpdateFromJson(u);
    e.lastFinished = text("last_finished");
    e.nextDue = text("next_due");
    return e;
}

// The first label of the machine's name, in lower case and fit for a file name: "Rig 3.local"
// gives "rig_3". The result keeps to the characters that readBoardFolder accepts before the "--".
QString boardHost() {
    QString host = QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0).toLower();
    static const QRegularExpression unsafe(QStringLiteral("[^a-z0-9_-]"));
    host.replace(unsafe, QStringLiteral("_"));
    return host.isEmpty() ? QStringLiteral("localhost") : host;
}

// Both names may hold hyphens themselves, so the file name is not split again: the reader takes
// host and profile from the fields inside the file.
QString boardFileName(const QString& host, const QString& profile) {
    return host + QStringLiteral("--") + profile + QStringLiteral(".json");
}

// Columns are host, profile, bird, minimum, maximum, interval and lights, the last four optional.
// "Rig-3,left,b12,,900,30" gives host rig-3, no minimum, maximum 900 and interval 30. A row with a
// fault is reported and left out while the others go on; problems may be null.
QList<PlanLine> parsePlan(const QByteArray& text, QStringList* problems) {
    QList<PlanLine> out;
    const QList<QStringList> records = parseCsv(text);
    int line = 0;
    for (const QStringList& r : records) {
        // Counted before anything is skipped, so comments and empty records that the parser hands
        // over have their number too.
        ++line;
        QStringList f;
        for (const QString& each : r)
            f.append(each.trimmed());
        // The test for an empty list comes first, because f[0] needs a field to look at.
        if (f.isEmpty() || f.join(QString()).isEmpty() || f[0].startsWith(QLatin1Char('#')))
            continue;
        if (line == 1 && f[0].compare(QLatin1String("host"), Qt::CaseInsensitive) == 0)
            continue; // the header
        const auto bad = [&](const QString& why) {
            if (problems)
                problems->append(QStringLiteral("plan.csv, line %1: %2").arg(line).arg(why));
        };
        if (f.size() < 3 || f[0].isEmpty() || !validProfileName(f[1]) || f[2].isEmpty()) {
            bad(QStringLiteral("needs host,profile,bird"));
            continue;
        }
        PlanLine p;
        // Hosts are compared in lower case, profiles exactly as written.
        p.host = f[0].toLower(), p.profile = f[1], p.bird = f[2], p.line = line;
        bool fine = true;
        for (int i = 3; i <= 5 && i < f.size(); ++i) {
            // An empty cell leaves the value unset, which means that the plan does not care; 0 is
            // a value and is compared.
            if (f[i].isEmpty())
                continue;
            bool ok = false;
            const int n = f[i].toInt(&ok);
            if (!ok || n < 0) {
                bad(QStringLiteral("\"%1\" is not a whole number").arg(f[i]));
                fine = false;
                break;
            }
            (i == 3 ? p.minDuration : i == 4 ? p.maxDuration : p.interval) = n;
        }
        if (f.size() > 6 && !f[6].isEmpty()) {
            QString why;
            const auto rule = LightSchedule::parse(f[6], &why);
            if (!rule) {
                bad(QStringLiteral("the lights %1").arg(why));
                fine = false;
            } else {
                // Stored in the rule's own spelling, not the file's, so that compare and applyPlan
                // can match it as text with lightsText.
                p.lights = rule->text();
            }
        }
        // One bad cell drops the whole row, so a half-read line is never compared or applied.
        if (fine)
            out.append(p);
    }
    return out;
}

namespace {

// An empty or unreadable time gives an invalid QDateTime, which stands for "not known".
QDateTime timeOf(const QString& iso) {
    return iso.isEmpty() ? QDateTime() : QDateTime::fromString(iso, Qt::ISODate);
}

// "14:05" on `now`'s day, "2026-12-16 14:05" on another.
QString clockText(const QDateTime& t, const QDateTime& now) {
    // Moved to the zone of now before the days are compared: the box may have written its time
    // with another offset.
    const QDateTime local = t.toTimeZone(now.timeZone());
    return local.toString(local.date() == now.date() ? QStringLiteral("HH:mm")
                                                     : QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Gives a rule the same spelling as parsePlan does, so two ways to write one schedule are no
// drift. A rule that cannot be parsed is compared as it stands.
QString lightsText(const QString& rule) {
    const auto l = LightSchedule::parse(rule);
    return l ? l->text() : rule;
}

// The first case that fits decides, in this order: silent, not refreshing, yoked, lights off, age
// of the set. No branch sets Ok: one that finds no trouble leaves the state that the row came
// with.
void judge(BoardRow& row, const BoardEntry& e, const QDateTime& now) {
    row.bird = e.bird;
    row.warnings = e.warnings;
    const QDateTime beat = timeOf(e.heartbeat);
    const QDateTime finished = timeOf(e.lastFinished);
    // A finish ahead of this PC's clock counts as age 0. The age is plain elapsed time, with dark
    // hours included, unlike the lit time that decides on Late below.
    if (finished.isValid())
        row.setAge = std::max<qint64>(0, finished.secsTo(now));
    if (const QDateTime next = timeOf(e.nextDue); next.isValid())
        row.nextDue = clockText(next, now);
    using S = BoardRow::State;
    // Tested first, since without a recent heartbeat the other fields tell only how the box once
    // was.
    if (!beat.isValid() || beat.secsTo(now) > silentAfterSeconds) {
        row.state = S::Silent;
        row.stateText = beat.isValid() ? QStringLiteral("silent since %1").arg(clockText(beat, now))
                                       : QStringLiteral("silent (no heartbeat)");
        return;
    }
    if (!e.refreshing) {
        row.state = S::Off;
        // Who switched it off changes the words, not the state.
        row.stateText = e.switchedBy == QLatin1String("person")
                            ? QStringLiteral("stopped by a person")
                            : QStringLiteral("not refreshing");
    } else if (e.yoke) {
        const QDateTime offered = timeOf(e.yoke->offered), followed = timeOf(e.yoke->followed);
        row.stateText = QStringLiteral("yoked to %1").arg(e.yoke->source);
        // Late when the newest offered set has not been followed and more than 15 minutes have
        // passed. Offered at 14:00 and last followed at 13:30, the box is still in time at 14:15
        // and late a second after. A follow time equal to the offer counts as placed.
        if (offered.isValid() && (!followed.isValid() || followed < offered) &&
            offered.secsTo(now) > 15 * 60) {
            row.state = S::Late;
            row.stateText = QStringLiteral("the set %1 offered at %2 is not placed")
                                .arg(e.yoke->source, clockText(offered, now));
        }
    } else if (!e.lightsOffUntil.isEmpty()) {
        // Comes before the age test, so a box in its dark phase is not called late for a set that
        // it is not due to replace.
        row.state = S::Dark;
        row.stateText =
            QStringLiteral("lights off until %1").arg(clockText(timeOf(e.lightsOffUntil), now));
    } else {
        // The maximum age counts lit time, as --check does.
        const LightSchedule lights = LightSchedule::parse(e.lights).value_or(LightSchedule());
        // Without a maximum age of its own, a box gets two intervals and 5 minutes: an interval of
        // 30 gives 65 minutes, or 3900 s. Widened to 64 bits before the step to seconds.
        const qint64 maxAge =
            qint64(e.maxAgeMinutes > 0 ? e.maxAgeMinutes : 2 * e.interval + 5) * 60;
        // A box that has not finished any set is late at once; the test also keeps an invalid time
        // out of litSeconds.
        if (!finished.isValid() ||
            lights.litSeconds(finished.toSecsSinceEpoch(), now.toSecsSinceEpoch(), now.timeZone()) >
                maxAge) {
            row.state = S::Late;
            row.stateText = finished.isValid()
                                ? QStringLiteral("no set since %1").arg(clockText(finished, now))
                                : QStringLiteral("no set placed yet");
        } else {
            row.stateText = e.retrying ? QStringLiteral("retrying") : QStringLiteral("refreshing");
        }
    }
    // Only Ok is lowered to Warning. A late, dark or stopped box keeps its state, and its warnings
    // still show in their own column.
    if (row.state == S::Ok && (e.retrying || !e.warnings.isEmpty()))
        row.state = S::Warning;
}

QString who(const QString& profile, const QString& host) {
    return QStringLiteral("%1 on %2").arg(profile, host);
}

// Adds one line to the row's drift for each point that differs. What the plan leaves open is not
// compared.
void compare(BoardRow& row, const BoardEntry& e, const PlanLine& p) {
    const QString box = who(p.profile, p.host);
    if (e.bird != p.bird)
        row.drift.append(
            QStringLiteral("%1 trains %2; the plan says %3")
                .arg(box, e.bird.isEmpty() ? QStringLiteral("no bird") : e.bird, p.bird));
    // Both limits share one line, and a limit that the plan leaves open is shown with the box's
    // own value: a box at 40-800 against a plan with maximum 900 reads "has limits 40-800 ms; the
    // plan says 40-900 ms".
    if ((p.minDuration && *p.minDuration != e.minDuration) ||
        (p.maxDuration && *p.maxDuration != e.maxDuration))
        row.drift.append(QStringLiteral("%1 has limits %2-%3 ms; the plan says %4-%5 ms")
                             .arg(box)
                             .arg(e.minDuration)
                             .arg(e.maxDuration)
                             .arg(p.minDuration.value_or(e.minDuration))
                             .arg(p.maxDuration.value_or(e.maxDuration)));
    if (p.interval && *p.interval != e.interval)
        row.drift.append(QStringLiteral("%1 refreshes every %2 min; the plan says %3")
                             .arg(box)
                             .arg(e.interval)
                             .arg(*p.interval));
    // The plan's side was normalised by parsePlan, so just the box's side goes through lightsText.
    if (!p.lights.isEmpty() && lightsText(e.lights) != p.lights)
        row.drift.append(
            QStringLiteral("%1 has lights %2; the plan says %3")
                .arg(box, e.lights.isEmpty() ? QStringLiteral("always") : e.lights, p.lights));
}

} // namespace

// The time and the local host come in as arguments, so the same input gives the same rows.
QList<BoardRow> boardRows(const QList<BoardEntry>& entries, const QList<PlanLine>& plan,
                          const QDateTime& now, const QString& localHost) {
    QList<BoardRow> rows;
    // Remembers which plan lines found their box; the second loop makes rows of the rest.
    QList<bool> matched(plan.size(), false);
    for (const BoardEntry& e : entries) {
        BoardRow row;
        row.host = e.host.toLower();
        row.profile = e.profile;
        row.local = row.host == localHost.toLower();
        row.entry = e;
        judge(row, e, now);
        for (qsizetype i = 0; i < plan.size(); ++i)
            if (plan[i].host == row.host && plan[i].profile == row.profile) {
                matched[i] = true;
                row.planned = true;
                row.plan = plan[i];
                compare(row, e, plan[i]);
                break;
            }
        // With no plan lines at all, being unplanned is nothing to report.
        if (!plan.isEmpty() && !row.planned)
            row.drift.append(
                QStringLiteral("%1 is not in the plan").arg(who(row.profile, row.host)));
        rows.append(row);
    }
    for (qsizetype i = 0; i < plan.size(); ++i) {
        if (matched[i])
            continue;
        BoardRow row;
        row.host = plan[i].host, row.profile = plan[i].profile, row.bird = plan[i].bird;
        // The row has a plan but no entry, so whatever reads row.entry must test it first. Its
        // drift line is what brings it into the verdict, as a warning.
        row.state = BoardRow::State::Missing;
        row.stateText = QStringLiteral("never reported");
        row.local = row.host == localHost.toLower();
        row.planned = true;
        row.plan = plan[i];
        row.drift.append(QStringLiteral("%1 is in the plan (bird %2) but never reported")
                             .arg(who(row.profile, row.host), plan[i].bird));
        rows.append(row);
    }
    // Entries and missing boxes were appended apart; sorting by host, then profile, puts them in
    // one order.
    std::sort(rows.begin(), rows.end(), [](const BoardRow& a, const BoardRow& b) {
        return std::pair(a.host, a.profile) < std::pair(b.host, b.profile);
    });
    return rows;
}

BoardFolder readBoardFolder(const QString& dir) {
    BoardFolder out;
    const QDir d(dir);
    // A .json file with another kind of name is passed over without a word; one named like a box's
    // but without usable content is listed as unreadable.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_-]+--[A-Za-z0-9_-]+\\.json$"));
    for (const QString& file : d.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        if (!name.match(file).hasMatch())
            continue;
        QFile f(d.filePath(file));
        QJsonParseError error{};
        // A box's file is small; a larger one is no box's.
        const QJsonDocument doc = f.open(QIODevice::ReadOnly) && f.size() < 256 * 1024
                                      ? QJsonDocument::fromJson(f.readAll(), &error)
                                      : QJsonDocument();
        // One test for several failures: a file that does not open, is too large or is not JSON
        // leaves a document without an object, and a missing schema reads as 0. Higher schema
        // numbers are accepted.
        if (!doc.isObject() || doc.object().value("schema"_L1).toInt() < 1) {
            out.unreadable.append(file);
            continue;
        }
        out.entries.append(BoardEntry::fromJson(doc.object()));
    }
    QFile plan(d.filePath(QStringLiteral("plan.csv")));
    if (plan.exists()) {
        // Set even if the plan then cannot be read; in that case the plan stays empty and the
        // reason goes to planProblems.
        out.hasPlan = true;
        if (plan.open(QIODevice::ReadOnly))
            out.plan = parsePlan(plan.readAll(), &out.planProblems);
        else
            out.planProblems.append(
                QStringLiteral("plan.csv cannot be read: %1").arg(plan.errorString()));
    }
    return out;
}

// Builds the one line and status for a monitoring system. Any critical text outranks the warnings,
// which are then left out of the line.
CheckVerdict boardVerdict(const QList<BoardRow>& rows, const QString& dir) {
    using V = CheckVerdict;
    QStringList critical, warning, perf;
    for (const BoardRow& r : rows) {
        const QString box = who(r.profile, r.host);
        // A silent or late box is critical. Boxes that are off or in the dark add nothing by their
        // state, but their drift below still counts as a warning.
        if (r.state == BoardRow::State::Silent || r.state == BoardRow::State::Late)
            critical.append(box + QStringLiteral(": ") + r.stateText);
        else if (r.state == BoardRow::State::Warning && !r.warnings.isEmpty())
            warning.append(box + QStringLiteral(": ") + r.warnings.first());
        else if (r.state == BoardRow::State::Warning)
            warning.append(box + QStringLiteral(": ") + r.stateText);
        warning += r.drift;
        if (r.setAge && r.entry) {
            // Follows the 'label'=value;warning;critical form of monitoring plug-ins: an age of
            // 1200 s with a maximum of 90 minutes gives "=1200s;;5400". Without a maximum the last
            // place stays empty.
            const qint64 crit = qint64(r.entry->maxAgeMinutes) * 60;
            perf.append(QStringLiteral("'%1/%2 age'=%3s;;%4")
                            .arg(r.host, r.profile)
                            .arg(*r.setAge)
                            .arg(crit > 0 ? QString::number(crit) : QString()));
        }
    }
    V v;
    // Plan lines make rows too, so this needs both a folder without entries and no plan lines.
    if (rows.isEmpty()) {
        v = {V::Unknown, QStringLiteral("UNKNOWN lab board: no box has written to %1")
                             .arg(QDir::toNativeSeparators(dir))};
    } else if (!critical.isEmpty()) {
        v = {V::Critical,
             QStringLiteral("CRITICAL lab board: ") + critical.join(QStringLiteral("; "))};
    } else if (!warning.isEmpty()) {
        v = {V::Warning,
             QStringLiteral("WARNING lab board: ") + warning.join(QStringLiteral("; "))};
    } else {
        v = {V::Ok, QStringLiteral("OK lab board: %1 boxes").arg(rows.size())};
    }
    // The figures go after the bar, at the end, whatever the status is.
    if (!perf.isEmpty())
        v.line += QStringLiteral(" | ") + perf.join(QLatin1Char(' '));
    return v;
}

namespace {} // namespace

// Fractions are cut off, not rounded: 3599 s is "59 min", 3600 s "1 h 0 min", 172799 s "47 h 59
// min" and 172800 s "2 days".
QString boardAgeText(const std::optional<qint64>& s) {
    if (!s)
        return QStringLiteral("-");
    if (*s < 3600)
        return QStringLiteral("%1 min").arg(*s / 60);
    if (*s < 2 * 86400)
        return QStringLiteral("%1 h %2 min").arg(*s / 3600).arg(*s % 3600 / 60);
    return QStringLiteral("%1 days").arg(*s / 86400);
}

namespace {

// These words go into the JSON output, so changing one changes what its readers see. Without a
// default, a compiler can point out a state that has no case.
const char* stateWord(BoardRow::State s) {
    switch (s) {
    case BoardRow::State::Ok:
        return "ok";
    case BoardRow::State::Off:
        return "off";
    case BoardRow::State::Dark:
        return "lights_off";
    case BoardRow::State::Warning:
        return "warning";
    case BoardRow::State::Late:
        return "late";
    case BoardRow::State::Silent:
        return "silent";
    case BoardRow::State::Missing:
        return "missing";
    case BoardRow::State::Unreadable:
        return "unreadable";
    }
    return "?";
}

// An unknown age is written as null, not 0, which would mean a set placed just now. The box's
// whole entry goes along when there is one.
QJsonObject rowJson(const BoardRow& r) {
    QJsonObject o{{"host"_L1, r.host},
                  {"profile"_L1, r.profile},
                  {"bird"_L1, r.bird},
                  {"state"_L1, QLatin1String(stateWord(r.state))},
                  {"state_text"_L1, r.stateText},
                  {"set_age_s"_L1, r.setAge ? QJsonValue(double(*r.setAge)) : QJsonValue()},
                  {"next_due"_L1, r.nextDue},
                  {"warnings"_L1, QJsonArray::fromStringList(r.warnings)},
                  {"drift"_L1, QJsonArray::fromStringList(r.drift)},
                  {"local"_L1, r.local},
                  {"planned"_L1, r.planned}};
    if (r.entry)
        o.insert("box"_L1, r.entry->toJson());
    return o;
}

// The text is passed as an argument, not as the format, so a % in a name or warning prints as it
// is.
void out(const QString& line) {
    std::printf("%s\n", qUtf8Printable(line));
}

QString table(const QList<BoardRow>& rows) {
    // The headings are the first row of cells, so they count towards the widths like the data.
    QList<QStringList> cells{
        {"host", "profile", "bird", "state", "last set", "next", "plan", "warnings"}};
    for (const BoardRow& r : rows)
        cells.append({r.host, r.profile, r.bird.isEmpty() ? QStringLiteral("-") : r.bird,
                      r.stateText, boardAgeText(r.setAge),
                      r.nextDue.isEmpty() ? QStringLiteral("-") : r.nextDue,
                      !r.drift.isEmpty() ? QStringLiteral("drift")
                      : r.planned        ? QStringLiteral("ok")
                                         : QStringLiteral("-"),
                      r.warnings.join(QStringLiteral("; "))});
    QList<qsizetype> widths(cells[0].size(), 0);
    for (const QStringList& row : cells)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QString text;
    for (const QStringList& row : cells) {
        QString line;
        // The last column is not padded, and the trim below takes off the padding left when it is
        // empty.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}

// --apply: each drifting box of this PC gets the plan's bird, limits and interval, as --set
// gives them; a box of another PC is left to that PC.
int applyPlan(const QList<BoardRow>& rows) {
    int status = 0, changed = 0;
    for (const BoardRow& r : rows) {
        // Rows of boxes outside the plan carry drift as well, but there is nothing to apply to
        // them.
        if (r.drift.isEmpty() || !r.plan)
            continue;
        const QString box = who(r.profile, r.host);
        if (!r.local) {
            out(QStringLiteral("%1: left for that PC's own trillmate --board --apply").arg(box));
            continue;
        }
        // A planned box that never reported has no current values to compare with.
        if (!r.entry) {
            out(QStringLiteral("%1: never reported; start it there first").arg(box));
            continue;
        }
        // Only the values that differ are put in the request; the others stay unset, so the
        // request names nothing that is already right.
        ControlRequest set;
        set.action = ControlRequest::Action::Set;
        const PlanLine& p = *r.plan;
        if (p.bird != r.entry->bird)
            set.bird = p.bird;
        if (p.minDuration && *p.minDuration != r.entry->minDuration)
            set.minDuration = *p.minDuration;
        if (p.maxDuration && *p.maxDuration != r.entry->maxDuration)
            set.maxDuration = *p.maxDuration;
        if (p.interval && *p.interval != r.entry->interval)
            set.interval = *p.interval;
        if (!p.lights.isEmpty() && lightsText(r.entry->lights) != p.lights)
            out(QStringLiteral("%1: the plan's lights %2 are a setting: [schedule] lights in "
                               "its settings file; not changed here")
                    .arg(box, p.lights));
        // Reached with nothing set when the lights are the sole difference: the message above is
        // all, and the box does not count as changed.
        if (!set.bird && !set.minDuration && !set.maxDuration && !set.interval)
            continue;
        QStringList what;
        if (set.bird)
            what << QStringLiteral("bird=%1").arg(*set.bird);
        if (set.minDuration)
            what << QStringLiteral("min=%1").arg(*set.minDuration);
        if (set.maxDuration)
            what << QStringLiteral("max=%1").arg(*set.maxDuration);
        if (set.interval)
            what << QStringLiteral("interval=%1").arg(*set.interval);
        out(QStringLiteral("%1: --set %2").arg(box, what.join(QLatin1Char(' '))));
        // Pushes the buffered line out before runControl starts, so it stands ahead of whatever
        // that prints.
        std::fflush(stdout);
        // A failure is kept for the exit status, and the remaining boxes still get their turn.
        if (runControl(Profile{r.profile}, set) != 0)
            status = 1;
        // Counts requests made, failed ones included, so the message below appears when none was
        // needed.
        ++changed;
    }
    if (changed == 0)
        out(QStringLiteral("nothing to change on this PC (%1)").arg(boardHost()));
    return status;
}

} // namespace

// Returns the exit status. When several outputs are asked for, check goes before apply, and apply
// before JSON.
int printBoard(const BoardRequest& request) {
    QString dir = request.dir;
    if (dir.isEmpty()) {
        // The settings are read only when no folder was named, so a broken settings file does not
        // stop a call that names one.
        try {
            dir = loadProgramSettings().boardDir;
        } catch (const Exception& e) {
            std::fprintf(stderr, "trillmate: %s\n", qUtf8Printable(e.message()));
            return 3;
        }
    }
    if (dir.isEmpty()) {
        std::fprintf(stderr, "trillmate: no board folder: name one, or set [lab] board in %s\n",
                     qUtf8Printable(QDir::toNativeSeparators(settingsFilePath())));
        // A check answers 3, its "unknown"; an ordinary call answers 2.
        return request.check ? 3 : 2;
    }
    if (!QFileInfo(dir).isDir()) {
        const QString why =
            QStringLiteral("the board folder %1 cannot be read").arg(QDir::toNativeSeparators(dir));
        // A check puts its reason on standard output, where its verdict line goes in the other
        // cases too.
        if (request.check)
            out(QStringLiteral("UNKNOWN lab board: ") + why);
        else
            std::fprintf(stderr, "trillmate: %s\n", qUtf8Printable(why));
        return 3;
    }
    const BoardFolder folder = readBoardFolder(dir);
    const QList<BoardRow> rows =
        boardRows(folder.entries, folder.plan, QDateTime::currentDateTime(), boardHost());
    // Problems go to standard error, so the JSON or the check line on standard output stays whole.
    // They do not change the exit status.
    for (const QString& problem : folder.planProblems)
        std::fprintf(stderr, "trillmate: %s\n", qUtf8Printable(problem));
    for (const QString& file : folder.unreadable)
        std::fprintf(stderr, "trillmate: %s is no box's file; left out\n", qUtf8Printable(file));
    if (request.check) {
        const CheckVerdict v = boardVerdict(rows, dir);
        out(v.line);
        return int(v.status);
    }
    if (request.apply)
        return applyPlan(rows);
    if (request.json) {
        QJsonArray all;
        for (const BoardRow& r : rows)
            all.append(rowJson(r));
        std::printf("%s", QJsonDocument(all).toJson(QJsonDocument::Indented).constData());
        return 0;
    }
    // Comes after the JSON branch, which prints an empty array for an empty board instead of this
    // sentence.
    if (rows.isEmpty()) {
        out(QStringLiteral("no box has written to %1 yet").arg(QDir::toNativeSeparators(dir)));
        return 0;
    }
    std::printf("%s", qUtf8Printable(table(rows)));
    // The table has room just for the word "drift"; the full sentences are gathered under it, in
    // the order of the rows.
    QStringList drift;
    for (const BoardRow& r : rows)
        drift += r.drift;
    if (!drift.isEmpty()) {
        out(QStringLiteral("\nAgainst the plan (plan.csv):"));
        for (const QString& d : drift)
            out(QStringLiteral("  ") + d);
    }
    return 0;
}

} // namespace trillmate
