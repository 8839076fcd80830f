/*
 * Gathers the state and running totals of one engine into a plain struct, renders that struct as
 * labelled samples and puts the text on disk. Two paths fill the struct: engine events that carry
 * a report add to the totals and outcome times, while write() takes present values afresh from the
 * engine. Rendering depends on the struct alone, so the destructor can publish a last state
 * without asking the engine. The totals live in memory and begin at zero with a new object.
 */
#include "metrics.h"

#include "engine/training_engine.h"
#include "platform/durable_file.h"
#include "runtime/program_settings.h"
#include "runtime/status_line.h"

#include <QDateTime>
#include <QDir>
#include <QTimer>

#ifndef TRILLMATE_VERSION
// A build that defines no version still fills the label. It must be a string literal, since the
// constructor wraps it in QStringLiteral.
#define TRILLMATE_VERSION "0"
#endif

namespace trillmate {

namespace {

// A label's value, escaped as the format asks.
QString quoted(QString v) {
    // Backslashes go first: done last, they would double the ones just put before quotes and
    // newlines. So a"b becomes a\"b.
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

} // namespace

QString metricsText(const MetricsFacts& f) {
    // The bird is in the info series alone: a change of bird starts no new series elsewhere.
    const QString box = QStringLiteral("profile=%1").arg(quoted(f.profile));
    QString out;
    // A family's two header lines are written even when no sample follows, as for an empty
    // optional. Its samples must come straight after them, because the format wants a family's
    // lines in one group.
    const auto family = [&](const char* name, const char* type, const char* help) {
        out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                   .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    };
    const auto sample = [&](const char* name, const QString& labels, double value) {
        // Fifteen digits keep epoch seconds whole: 1700000123 stays as it is, where the default
        // six would give 1.7e+09. The three texts go in by one arg call, so a %3 inside a label is
        // not taken for a placeholder.
        out += QStringLiteral("%1{%2} %3\n")
                   .arg(QLatin1String(name), labels, QString::number(value, 'g', 15));
    };
    family("trillmate_info", "gauge", "The box's bird and the program's version; always 1.");
    // Here arg binds to the literal alone, so a percent sign in the profile's name, already inside
    // box, is left as it is.
    sample("trillmate_info",
           box + QStringLiteral(",bird=%1,version=%2").arg(quoted(f.bird), quoted(f.version)), 1);
    family("trillmate_up", "gauge", "1 while the program runs the profile, 0 once it ended.");
    sample("trillmate_up", box, f.up ? 1 : 0);
    family("trillmate_refreshing", "gauge", "1 while refreshing is switched on.");
    sample("trillmate_refreshing", box, f.refreshing ? 1 : 0);
    family("trillmate_retrying", "gauge", "1 while retries of a failed timed update run.");
    sample("trillmate_retrying", box, f.retrying ? 1 : 0);
    family("trillmate_lights_on", "gauge",
           "1 while the room's lights are on (or it has no light cycle); 0 at night, when no "
           "timed update runs.");
    sample("trillmate_lights_on", box, f.lit ? 1 : 0);
    family("trillmate_last_update_timestamp_seconds", "gauge",
           "When the last update of each outcome ended.");
    // An outcome that has not yet occurred has no sample, rather than one with time 0.
    for (auto it = f.lastUpdate.begin(); it != f.lastUpdate.end(); ++it)
        sample("trillmate_last_update_timestamp_seconds",
               box + QStringLiteral(",outcome=") + quoted(it.key()), double(it.value()));
    family("trillmate_last_success_timestamp_seconds", "gauge",
           "When the last update that replaced the set or found no match ended.");
    // Left out until a first success: a 0 would read as a success in 1970.
    if (f.lastSuccess)
        sample("trillmate_last_success_timestamp_seconds", box, double(*f.lastSuccess));
    family("trillmate_next_due_timestamp_seconds", "gauge",
           "When the next timed update is due, while refreshing.");
    if (f.nextDue)
        sample("trillmate_next_due_timestamp_seconds", box, double(*f.nextDue));
    family("trillmate_updates_total", "counter", "Updates since the program started.");
    for (auto it = f.updates.begin(); it != f.updates.end(); ++it)
        sample("trillmate_updates_total",
               box + QStringLiteral(",trigger=%1,outcome=%2")
                         .arg(quoted(it.key().first), quoted(it.key().second)),
               double(it.value()));
    family("trillmate_bouts_copied_total", "counter", "Bouts copied since the program started.");
    sample("trillmate_bouts_copied_total", box, double(f.copied));
    family("trillmate_bouts_missing_total", "counter",
           "Selected bouts not copied since the program started.");
    sample("trillmate_bouts_missing_total", box, double(f.missing));
    family("trillmate_echo_excluded_total", "counter",
           "Bouts left out as the box's own playback re-recorded, since the program started.");
    sample("trillmate_echo_excluded_total", box, double(f.echoExcluded));
    family("trillmate_yoke_waiting_seconds", "gauge",
           "A yoked box: how long the newest set of the box it follows has waited to be placed; "
           "0 once placed.");
    // No value means the box is not yoked, which differs from 0, a yoked box with nothing waiting.
    if (f.yokeWaiting)
        sample("trillmate_yoke_waiting_seconds", box, double(*f.yokeWaiting));
    family("trillmate_warnings", "gauge", "Standing warnings of the status line.");
    sample("trillmate_warnings", box, f.warnings);
    family("trillmate_interval_seconds", "gauge", "The refresh interval in force.");
    // The facts hold minutes and the series seconds: an interval of 30 is written as 1800.
    sample("trillmate_interval_seconds", box, f.interval * 60.0);
    family("trillmate_max_age_seconds", "gauge",
           "How old the last finished update may be before --check says CRITICAL.");
    sample("trillmate_max_age_seconds", box, f.maxAge * 60.0);
    family("trillmate_start_time_seconds", "gauge", "When the program started.");
    sample("trillmate_start_time_seconds", box, double(f.started));
    return out;
}

// The engine is the parent and so deletes this object at its own end, which bounds what the
// destructor may use.
MetricsFile::MetricsFile(TrainingEngine& engine, const QString& folder)
    : QObject(&engine), engine_(engine), folder_(folder), timer_(new QTimer(this)) {
    facts_.profile = engine.profile().name;
    facts_.version = QStringLiteral(TRILLMATE_VERSION);
    facts_.started = QDateTime::currentSecsSinceEpoch();
    engine.hear(this,
                {EngineEvent::Kind::UpdateEnded, EngineEvent::Kind::RefreshingSwitched,
                 EngineEvent::Kind::LightsSwitched},
                [this](const EngineEvent& e) {
                    // Counted before the write, so the file made for this event already includes
                    // it. An event without a report just refreshes the file.
                    if (e.report)
                        count(*e.report);
                    write();
                });
    // A new bird or interval is not among the events heard above, and a yoke's waiting time grows
    // with the clock; this tick brings them into the file.
    timer_->setInterval(60 * 1000);
    connect(timer_, &QTimer::timeout, this, &MetricsFile::write);
    timer_->start();
    QTimer::singleShot(0, this, &MetricsFile::write); // once the engine is whole
}

// Does not call write(): as a child of the engine this may run inside QObject's destructor, when
// the engine's own members are gone. The facts last gathered are published instead, with the
// totals and past times kept.
MetricsFile::~MetricsFile() {
    facts_.up = false;
    facts_.refreshing = facts_.retrying = false;
    facts_.nextDue.reset();
    writeText();
}

QString MetricsFile::writeText() const {
    // Whole or not at all: the collector may read it at any moment. Readable by the
    // exporter's own account; a link planted at its name is replaced, never written through.
    return writeByRename(path(), metricsText(facts_).toUtf8(),
                         QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                             QFile::ReadOther);
}

QString MetricsFile::path() const {
    return QDir(folder_).filePath(QStringLiteral("trillmate_%1.prom").arg(facts_.profile));
}

// Enters one ended update. An outcome other than Replaced or NoMatch moves its own time and
// counter but leaves lastSuccess, so the age of the last success goes on growing through failures.
void MetricsFile::count(const UpdateReport& r) {
    const QString outcome = outcomeWord(r.outcome);
    const qint64 at = r.finished.toSecsSinceEpoch();
    facts_.lastUpdate[outcome] = at;
    if (r.outcome == UpdateReport::Outcome::Replaced || r.outcome == UpdateReport::Outcome::NoMatch)
        facts_.lastSuccess = at;
    // A pair seen for the first time is inserted as 0 and then becomes 1.
    ++facts_.updates[{triggerWord(r.trigger), outcome}];
    facts_.copied += r.copied.size();
    facts_.missing += r.missing.size();
    facts_.echoExcluded += r.echoExcluded.size();
}

void MetricsFile::write() {
    facts_.bird = engine_.currentBirdId();
    facts_.interval = engine_.interval();
    // An interval of 30 minutes gives 65. The figure must stay equal to the one --check uses.
    facts_.maxAge = 2 * facts_.interval + 5;
    const EngineSnapshot now = engine_.snapshot();
    facts_.refreshing = now.refreshing;
    facts_.retrying = now.retrying;
    facts_.warnings = int(now.warnings.size());
    facts_.lit = engine_.lit();
    // Emptied first, so that a snapshot without a yoke leaves no old value behind.
    facts_.yokeWaiting.reset();
    if (const auto& y = now.yoke) {
        // A set waits when one was offered and none was followed yet, or the followed one is
        // older. Offered at 10:05, followed at 10:00 and now 10:07 gives 120 s; equal times give
        // 0.
        const bool waiting =
            y->offered.isValid() && (!y->followed.isValid() || y->followed < y->offered);
        // The floor of 0 covers an offer dated ahead of this clock.
        facts_.yokeWaiting =
            waiting ? std::max<qint64>(0, y->offered.secsTo(QDateTime::currentDateTime())) : 0;
    }
    facts_.nextDue.reset();
    if (now.nextDue.isValid())
        facts_.nextDue = now.nextDue.toSecsSinceEpoch();
    // A folder that cannot take it is said until it can: a silent gap reads as a dead box.
    const QString why = writeText();
    engine_.status().raiseIf(
        Warning::MetricsNotWritten,
        why.isEmpty() ? QString()
                      : QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(path()), why));
}

} // namespace trillmate
