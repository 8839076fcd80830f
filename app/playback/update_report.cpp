/*
 * Puts an update's report into words: the status text, the row for the playback log, and the fixed
 * words for outcomes and triggers, which the marker stores as well. PlaybackLog::fields builds the
 * row in the order of header() and passes each field through printable; unprintable turns the
 * escaped bytes of a logged name back. digestPlaced adds the placed files' digests to the report
 * and has to run before the row is built. holdsUpdate looks for an update's id near the end of the
 * log, so that a caller can tell whether its record is there.
 */
#include "update_report.h"

#include "playback/log_csv.h"

#include "platform/durable_file.h"
#include "platform/system_traits.h"
#include "playback/bout_selection.h"
#include "playback_update.h"
#include "runtime/file_digest.h"
#include "runtime/profile.h"
#include "runtime/regional_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cctype>

namespace trillmate {

namespace {

QString missingName(const MissingBout& m) {
    if (m.source.isEmpty())
        return QStringLiteral("(no file)");
    const QString name = boutFileName(m.source);
    // A path from which no file name can be taken is shown whole, so the reader still has
    // something to find the bout by.
    const QString shown = name.isEmpty() ? QDir::toNativeSeparators(m.source) : name;
    return m.reason.isEmpty() ? shown : shown + QStringLiteral(" (") + m.reason + QLatin1Char(')');
}

// "3 bouts, 1 copied, 1 missing: a.wav, 1 not placed: b.wav (same name as recnum 20)"
QString replacedWords(const UpdateReport& r) {
    QString words = QStringLiteral("%1 %2, %3 copied")
                        .arg(r.selected)
                        .arg(r.selected == 1 ? QStringLiteral("bout") : QStringLiteral("bouts"))
                        .arg(r.copied.size());
    // A bout whose name a later one took is there to read: it was not placed, not missed.
    for (const bool notPlaced : {false, true}) {
        // Each pass gathers one group, so the missing come before those not placed, whatever their
        // order in the report. A group with no names adds nothing.
        QStringList names;
        for (const MissingBout& m : r.missing)
            if (m.notPlaced == notPlaced)
                names.append(missingName(m));
        // The names are filled in last, so a "%1" within a file name stays as it is.
        if (!names.isEmpty())
            words += QStringLiteral(", %1 %2: %3")
                         .arg(names.size())
                         .arg(notPlaced ? QStringLiteral("not placed") : QStringLiteral("missing"),
                              names.join(", "));
    }
    if (!r.held.isEmpty())
        words += QStringLiteral("; kept as they were, held open by another program: %1")
                     .arg(r.held.join(QStringLiteral(", ")));
    return words;
}

// When an interrupted update began, as the log writes it.
QString startedText(const UpdateReport& r) {
    // isoWithOffset would turn an invalid time into a bare "+00:00".
    return r.started.isValid() ? isoWithOffset(r.started) : QString();
}

// The paths read, one per copied file, for a record where a [paths] rule applied.
QString localFiles(const UpdateReport& r) {
    if (r.localOf.isEmpty())
        return QString();
    QStringList read;
    // A copy that no rule mapped is listed under its own path, so once the column is filled it has
    // one entry for each of copied_files.
    for (const QString& c : r.copied)
        read.append(QDir::toNativeSeparators(r.localOf.value(c, c)));
    return read.join(QLatin1Char('|'));
}

// The placed files' SHA-256, in the order of copied_files; empty where none was taken.
QString copiedDigests(const UpdateReport& r) {
    if (r.sha256Of.isEmpty())
        return QString();
    // A file without a digest leaves an empty entry, so positions still match copied_files: three
    // copies, the second without one, give "aa||cc".
    QStringList out;
    for (const QString& c : r.copied)
        out.append(r.sha256Of.value(c));
    return out.join(QLatin1Char('|'));
}

// One of the facts of each copied file, in the order of copied_files; empty when a copy's
// facts are not known (a record from before they were kept).
template <typename T> QString copiedFacts(const UpdateReport& r, T BoutFacts::*member) {
    // Unlike the digests, one copy without facts empties the whole column. The member pointer lets
    // one function serve both the recnums and the durations.
    QStringList out;
    for (const QString& c : r.copied) {
        const auto f = r.factsOf.constFind(c);
        if (f == r.factsOf.cend())
            return QString();
        out.append(QString::number((*f).*member));
    }
    return out.join(QLatin1Char('|'));
}

} // namespace

// The words are stored in logs and markers, and recordedReport compares against them: after a
// change of word, a done marker already on disk would read back as Error. Error leaves the switch
// for the last return, which also catches a value outside the enum.
QString outcomeWord(UpdateReport::Outcome o) {
    switch (o) {
    case UpdateReport::Outcome::Replaced:
        return QStringLiteral("replaced");
    case UpdateReport::Outcome::NoMatch:
        return QStringLiteral("no-match");
    case UpdateReport::Outcome::Interrupted:
        return QStringLiteral("interrupted");
    case UpdateReport::Outcome::Dropped:
        return QStringLiteral("dropped");
    case UpdateReport::Outcome::Error:
        break;
    }
    return QStringLiteral("error");
}

QString triggerWord(Trigger t) {
    switch (t) {
    case Trigger::Timer:
        return QStringLiteral("timer");
    case Trigger::Yoked:
        return QStringLiteral("yoked");
    case Trigger::Button:
        break;
    }
    return QStringLiteral("button");
}

// Tries each trigger's own word, so the words stand in triggerWord alone. A new trigger has to
// join this list, or its word is not recognised and parseMarker falls back to the default.
std::optional<Trigger> triggerFromWord(const QString& word) {
    for (Trigger t : {Trigger::Button, Trigger::Timer, Trigger::Yoked})
        if (triggerWord(t) == word)
            return t;
    return std::nullopt;
}

QString statusText(const UpdateReport& r) {
    QString words;
    switch (r.outcome) {
    case UpdateReport::Outcome::Interrupted:
        // A completed update has placed its files, so its counts follow. They are appended after
        // arg has run, which keeps file names out of the pattern.
        if (r.completed)
            words = QStringLiteral("an update started %1 was cut short after its copies were "
                                   "made, and has been completed: ")
                        .arg(startedText(r)) +
                    replacedWords(r);
        else
            words =
                QStringLiteral("an update started %1 never ended; its temporary files were removed")
                    .arg(startedText(r));
        break;
    case UpdateReport::Outcome::NoMatch:
        words = QStringLiteral("no matching bout");
        break;
    case UpdateReport::Outcome::Error:
        words = QStringLiteral("failed: ") + r.errorText();
        break;
    case UpdateReport::Outcome::Replaced:
        words = replacedWords(r);
        break;
    case UpdateReport::Outcome::Dropped:
        words = QStringLiteral("the update was dropped before it began");
        break;
    }
    // Added whatever the outcome was. One gives "1 re-recorded playback left out", two give "2
    // re-recorded playbacks left out".
    if (const qsizetype echoes = r.echoExcluded.size(); echoes > 0)
        words += QStringLiteral("; %1 re-recorded playback%2 left out")
                     .arg(echoes)
                     .arg(echoes == 1 ? QString() : QStringLiteral("s"));
    QString text =
        formatTime(r.finished.time(), RegionalSettings::system()) + QStringLiteral("  ") + words;
    // A log that could not be written gets a line of its own and doesn't hide how the update
    // itself went.
    if (!r.logError.isEmpty())
        text += QStringLiteral("\nPlayback log not written: ") + r.logError;
    return text;
}

QString isoWithOffset(const QDateTime& local) {
    const int offset = local.offsetFromUtc();
    // The sign is written separately, so hours and minutes are taken from the absolute value. An
    // offset of -12600 seconds is 210 minutes, which gives "-03:30"; with the sign left in, both
    // parts would come out negative.
    const int minutes = qAbs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString printable(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const bool lineOrTab =
            c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t');
        // Escape, 0x1b, becomes the four characters "\x1b". Line breaks and tabs pass through
        // unchanged.
        if (!lineOrTab && (c.unicode() < 0x20 || c.unicode() == 0x7f))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c.unicode() >= 0xdc80 && c.unicode() <= 0xdcff) // a byte of a name not UTF-8
            out += QStringLiteral("\\x%1").arg(c.unicode() - 0xdc00, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Only escapes from 80 to ff are turned back; a control character's, such as "\x1b", stays as
// text. Where file names aren't bytes the text is returned as it was.
QString unprintable(const QString& logged) {
    if (!namesAreBytes)
        return logged;
    // Lower-case digits only, as printable writes them.
    static const QRegularExpression escaped(QStringLiteral("\\\\x([89a-f][0-9a-f])"));
    if (!logged.contains(QStringLiteral("\\x")))
        return logged;
    QString out;
    // Marks the end of what has been copied so far: the text between two escapes goes over
    // unchanged, and what follows the last one is added on return.
    qsizetype last = 0;
    for (auto it = escaped.globalMatch(logged); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += logged.mid(last, m.capturedStart() - last);
        // "\xe9" becomes 0xdc00 + 0xe9 = 0xdce9, the character that printable writes as that
        // escape.
        out += QChar(char16_t(0xdc00 + m.captured(1).toInt(nullptr, 16)));
        last = m.capturedEnd();
    }
    return out + logged.mid(last);
}

// Reads the files in the playback folder, not their sources, so the digest is of what was really
// placed there. The result is keyed by source path, as copiedDigests looks it up. A file that
// gives no digest gets no entry.
void digestPlaced(const QString& folder, UpdateReport& report) {
    for (const QString& source : report.copied)
        if (const QString sha = fileSha256(folder + QLatin1Char('/') + boutFileName(source));
            !sha.isEmpty())
            report.sha256Of.insert(source, sha);
}

QString PlaybackLog::defaultPath() {
    return Profile().logPath();
}

// The order must match fields() position by position, as nothing else ties a value to its column.
// update_id can't come first: holdsUpdate looks for it with a comma in front.
QStringList PlaybackLog::header() {
    return {QStringLiteral("time"),
            QStringLiteral("trigger"),
            QStringLiteral("bird"),
            QStringLiteral("min_duration_ms"),
            QStringLiteral("max_duration_ms"),
            QStringLiteral("outcome"),
            QStringLiteral("selected"),
            QStringLiteral("copied"),
            QStringLiteral("missing"),
            QStringLiteral("error"),
            QStringLiteral("copied_files"),
            QStringLiteral("profile"),
            QStringLiteral("playback_folder"),
            QStringLiteral("deleted_files"),
            QStringLiteral("db_host"),
            QStringLiteral("update_id"),
            QStringLiteral("local_files"),
            QStringLiteral("held_files"),
            QStringLiteral("copied_recnums"),
            QStringLiteral("copied_durations_ms"),
            QStringLiteral("bird_age_days"),
            QStringLiteral("interval_min"),
            QStringLiteral("yoked_to"),
            QStringLiteral("source_time"),
            QStringLiteral("echo_excluded"),
            QStringLiteral("copied_sha256")};
}

// Lists are joined with "|" into one field, while the missing bouts are only counted. For an
// interrupted update the error column holds its start time instead. An unknown age, an interval of
// 0 or an invalid source time leaves its field empty, so it can't be read as a real value.
QStringList PlaybackLog::fields(const UpdateReport& r) {
    QStringList f{isoWithOffset(r.finished),
                  triggerWord(r.trigger),
                  r.birdId,
                  QString::number(r.minDuration),
                  QString::number(r.maxDuration),
                  outcomeWord(r.outcome),
                  QString::number(r.selected),
                  QString::number(r.copied.size()),
                  QString::number(r.missing.size()),
                  r.outcome == UpdateReport::Outcome::Interrupted ? startedText(r) : r.errorText(),
                  r.copied.join(QLatin1Char('|')),
                  r.profile,
                  QDir::toNativeSeparators(r.playbackFolder),
                  r.deleted.join(QLatin1Char('|')),
                  r.dbHost,
                  r.updateId,
                  localFiles(r),
                  r.held.join(QLatin1Char('|')),
                  copiedFacts(r, &BoutFacts::recnum),
                  copiedFacts(r, &BoutFacts::duration),
                  r.birdAgeDays ? QString::number(*r.birdAgeDays) : QString(),
                  r.interval > 0 ? QString::number(r.interval) : QString(),
                  r.yokedTo,
                  r.sourceTime.isValid() ? isoWithOffset(r.sourceTime.toLocalTime()) : QString(),
                  r.echoExcluded.join(QLatin1Char('|')),
                  copiedDigests(r)};
    // Done last and over the whole row, so names inside the joined lists are covered too.
    for (QString& field : f)
        field = printable(field);
    return f;
}

bool PlaybackLog::holdsUpdate(const QString& updateId) const {
    QFile file(path_);
    // An empty id would search for ",,", which a row with an empty field contains. A log that
    // can't be opened counts as not holding the update.
    if (updateId.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    // A pending record is one of the last few: the one update, or a recovery's just before.
    constexpr qint64 tail = 256 * 1024;
    // Of a 300 KiB log the first 44 KiB are skipped. The read may then start in the middle of a
    // row, which does no harm: the bytes are searched, not parsed as CSV.
    if (file.size() > tail)
        file.seek(file.size() - tail);
    // The id's field is followed by local_files, or ended the line in earlier versions.
    const QByteArray recent = file.read(tail);
    return recent.contains(("," + updateId + ",").toUtf8()) ||
           recent.contains(("," + updateId + "\r\n").toUtf8());
}

QString PlaybackLog::append(const UpdateReport& report) const {
    // The report must be complete by now: fields() writes the digests it finds there and takes
    // none itself.
    return appendCsvRecord(path_, header(), fields(report));
}

} // namespace trillmate
