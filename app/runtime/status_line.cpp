/*
 * Keeps the result line and the standing warnings, and turns a cause with its parts into words
 * through one constant table that also gives the weight. raise() and clear() find a warning by its
 * cause and instance together. The list keeps the order of arrival, and the readers build their
 * text from it on request, so no composed text is stored that could go stale. Where a change has a
 * signal of its own, that one is sent first and changed() after it.
 */
#include "status_line.h"

#include <QStringList>
#include <algorithm>

namespace trillmate {

namespace {

// Smaller is weightier: warningsByWeight sorts ascending on these numbers, so their order matters.
enum Weight { Failure = 0, Connection = 1, Notice = 2 };

struct Format {
    Warning cause;
    Weight weight;
    const char* text;
};

// Every standing warning's words.
constexpr Format formats[] = {
    {Warning::Permissions, Notice, "chmod 600 %1: others can read %2"},
    {Warning::UnknownSetting, Notice, "%1"},
    {Warning::SessionValue, Notice, "%1"},
    {Warning::NoSession, Notice, "No saved session to resume (%1): started afresh"},
    {Warning::FolderStays, Notice, "playback folder stays %1: %2 is refused (%3)"},
    {Warning::FolderRefused, Failure,
     "The playback folder %1 is refused (%2): updates are held until another one is opened"},
    {Warning::FolderMissing, Failure,
     "The playback folder %1 is missing: refreshing held, checked again every 15 s"},
    {Warning::FolderUnusable, Failure, "%1: refreshing held, tried again every 15 s"},
    {Warning::NotConnected, Connection, "not connected: %1"},
    {Warning::NoIndex, Notice,
     "No index of bouts is led by bird_name, so updates may be slow: ALTER "
     "TABLE bouts ADD INDEX bird_recnum (bird_name, recnum);"},
    {Warning::OtherHost, Notice, "reading from %1: %2 did not answer"},
    {Warning::LoginNotRemembered, Notice, "The last login was not remembered (%1): %2"},
    {Warning::Recovery, Failure, "%1"},
    {Warning::Unmapped, Failure, "%1"},
    {Warning::Closing, Notice, "finishing the update\u2026"},
    {Warning::BirdGone, Failure,
     "The saved bird \"%1\" is no longer in the settings table: on the first "
     "bird, refreshing not started"},
    {Warning::SessionNotSaved, Failure, "The session was not saved (%1): %2"},
    {Warning::LiveFolder, Notice, "%1"},
    {Warning::AlertFailed, Failure, "The alert command \"%1\" cannot be run: %2"},
    {Warning::SessionLogNotWritten, Notice, "Session log not written (%1): %2"},
    {Warning::NoSettingsFile, Connection,
     "no settings file: using user root with no password on localhost; create %1 (example: "
     "%2)"},
    {Warning::SettingsNotReloaded, Failure,
     "The settings were not read again, so the earlier ones stay: %1"},
    {Warning::YokeQuiet, Failure, "yoked to %1, which has offered nothing since %2"},
    {Warning::YokeLogUnreadable, Failure,
     "yoked to %1, whose playback log %2 cannot be read (%3): tried again every 10 s"},
    {Warning::ControlSocket, Notice, "%1"},
    {Warning::MetricsNotWritten, Notice, "The metrics file cannot be written: %1"},
    {Warning::BoardNotWritten, Notice, "The lab's board cannot be written: %1"},
    {Warning::ServiceWaits, Notice,
     "The service of %1 (process %2) waits for this window: it takes %1 over with its saved "
     "session when the window closes"},
    {Warning::YokeFuture, Notice,
     "yoked to %1, whose playback log has a record dated %2, ahead of this PC's clock: not "
     "followed"},
};

// There is no fallback row: a new Warning needs its line in formats before anything raises or
// weighs it. The rows may stand in any order.
const Format& formatOf(Warning cause) {
    const auto* f = std::find_if(std::begin(formats), std::end(formats),
                                 [cause](const Format& f) { return f.cause == cause; });
    Q_ASSERT(f != std::end(formats));
    return *f;
}

} // namespace

int warningWeight(Warning cause) {
    return formatOf(cause).weight;
}

// Placeholders count from 1, so %2 takes parts[1], and one without its part becomes empty.
// SessionNotSaved with the parts "a%2" and "disk full" gives "The session was not saved (a%2):
// disk full".
QString warningText(Warning cause, const QStringList& parts) {
    const Format* f = &formatOf(cause);
    // In one pass, so that a part that holds "%1" (a folder's name may) stays as it is.
    const QString format = QString::fromUtf8(f->text);
    QString text;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // One digit is read. The bounds test comes before the look ahead, so a % at the very end
        // is copied as it is.
        if (c == QLatin1Char('%') && i + 1 < format.size() && format[i + 1].isDigit()) {
            // The increment steps onto the digit, and the loop's own step then passes it.
            text += parts.value(format[++i].digitValue() - 1);
            continue;
        }
        text += c;
    }
    return text;
}

void StatusLine::setResult(const QString& text, bool failed) {
    // Compared before the fields are overwritten. The same result set again sends changed()
    // without resultChanged().
    const bool differs = text != result_ || failed != failed_;
    result_ = text;
    failed_ = failed;
    if (differs)
        emit resultChanged(text, failed);
    emit changed();
}

void StatusLine::raise(Warning cause, const QStringList& parts, int instance) {
    const QString text = warningText(cause, parts);
    for (Standing& w : warnings_) {
        if (w.cause != cause || w.instance != instance)
            continue;
        // The same words again are no event, so a cause raised at every retry tells its listeners
        // once.
        if (w.text == text)
            return;
        // Replaced in place, so the warning keeps its position in the list.
        w.text = text;
        emit raised(cause, text);
        emit changed();
        return;
    }
    warnings_.append({cause, instance, text});
    emit raised(cause, text);
    emit changed();
}

// Clearing a warning that does not stand does nothing and sends nothing.
void StatusLine::clear(Warning cause, int instance) {
    for (qsizetype i = 0; i < warnings_.size(); ++i) {
        if (warnings_[i].cause != cause || warnings_[i].instance != instance)
            continue;
        // Taken out before the signals, so a listener that reads the list finds it without this
        // warning; the words survive in the local copy.
        const QString text = warnings_.takeAt(i).text;
        emit cleared(cause, text);
        emit changed();
        return;
    }
}

void StatusLine::raiseIf(Warning cause, const QString& part) {
    if (part.isEmpty())
        clear(cause);
    else
        raise(cause, {part});
}

// Any instance of the cause counts.
bool StatusLine::has(Warning cause) const {
    return std::any_of(warnings_.begin(), warnings_.end(),
                       [cause](const Standing& w) { return w.cause == cause; });
}

QStringList StatusLine::warnings() const {
    QStringList lines;
    for (const Standing& w : warnings_)
        lines.append(w.text);
    return lines;
}

QStringList StatusLine::warningsByWeight() const {
    // A copy is sorted, so warnings_ itself stays in order of arrival.
    QList<Standing> sorted = warnings_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Standing& a, const Standing& b) {
        return warningWeight(a.cause) < warningWeight(b.cause);
    });
    QStringList lines;
    for (const Standing& w : sorted)
        lines.append(w.text);
    return lines;
}

// Two passes, because weight goes before arrival: a failure that came after a lost connection is
// still the one returned. A notice never is.
QString StatusLine::holdingWarning() const {
    for (const Standing& w : warnings_)
        if (warningWeight(w.cause) == Failure)
            return w.text;
    for (const Standing& w : warnings_)
        if (warningWeight(w.cause) == Connection)
            return w.text;
    return QString();
}

QString StatusLine::text() const {
    QStringList lines = warnings();
    // Without a result the warnings start at the first line, with no blank one above them.
    if (!result_.isEmpty())
        lines.prepend(result_);
    return lines.join(QLatin1Char('\n'));
}

} // namespace trillmate
