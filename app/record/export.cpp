/*
 * Exports the playback offered over a span of local dates as a BIDS dataset folder. exportFrom
 * reads the logs and settles the dates; readPlacements rebuilds from the playback log which sets
 * of bouts stood in a folder and for how long. writeExportFolder then fills in absent digests,
 * copies each distinct sound into stimuli/ under its SHA-256 and writes the tables, which find
 * their sounds again through keyOf. The digests must come first, since the keys are made of them.
 * The folder is built under a temporary name and renamed into place at the end.
 */
#include "export.h"

#include "platform/durable_file.h"
#include "playback/log_csv.h"
#include "playback/update_report.h"
#include "record/session_log.h"
#include "record/training_record.h"
#include "runtime/errors.h"
#include "runtime/file_digest.h"
#include "runtime/profile.h"
#include "runtime/program_settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSaveFile>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <sndfile.h>

#ifndef TRILLMATE_VERSION
// Used when the build defines no version; the text goes into the dataset description, the README
// and methods.txt.
#define TRILLMATE_VERSION "0"
#endif

namespace trillmate {

using namespace Qt::StringLiterals;

namespace {

QString textOf(std::string_view v) {
    return csvField(csvText(v));
}

QStringList parts(std::string_view joined) {
    // Splitting an empty text would give a list of one empty entry, which placementOf would take
    // for a bout or a recnum; an empty cell must give an empty list.
    return joined.empty() ? QStringList() : textOf(joined).split(QLatin1Char('|'));
}

qint64 number(const QString& s, bool* ok = nullptr) {
    // Text that is not a number gives 0, which is how an absent recnum or duration reads later.
    return s.toLongLong(ok);
}

QString bareName(const QString& path) {
    // Looks for both separators, since a logged path may come from another system. With neither
    // found, -1 + 1 = 0 keeps the whole text.
    return path.mid(
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1);
}

// "recnum:file:matched_recnum:score": the file may hold colons (a drive letter).
std::optional<Placement::LeftOut> leftOutOf(const QString& entry) {
    // Cuts at the first colon and the last two, so that colons between them stay in the name.
    // "12:C:/b.wav:7:0.93" has its cuts at 2, 11 and 13, which gives recnum 12, file "C:/b.wav",
    // match 7 and score "0.93". With fewer than three colons, as in "12:a:5", the second cut falls
    // on the first and the entry is passed over.
    const qsizetype first = entry.indexOf(QLatin1Char(':'));
    const qsizetype last = entry.lastIndexOf(QLatin1Char(':'));
    const qsizetype matched = last > 0 ? entry.lastIndexOf(QLatin1Char(':'), last - 1) : -1;
    if (first < 0 || matched <= first)
        return std::nullopt;
    Placement::LeftOut l;
    l.recnum = entry.left(first).toLongLong();
    l.file = entry.mid(first + 1, matched - first - 1);
    l.matched = entry.mid(matched + 1, last - matched - 1).toLongLong();
    l.score = entry.mid(last + 1);
    return l;
}

// Where each column stands, looked up by name once per header so that each record can then be read
// by position.
struct Columns {
    qsizetype time, trigger, bird, outcome, files, profile, folder, id, local, recnums, durations,
        age, yokedTo, sourceTime, echoes, sha;
    explicit Columns(const CsvColumns& c)
        : time(c["time"_L1]), trigger(c["trigger"_L1]), bird(c["bird"_L1]),
          outcome(c["outcome"_L1]), files(c["copied_files"_L1]), profile(c["profile"_L1]),
          folder(c["playback_folder"_L1]), id(c["update_id"_L1]), local(c["local_files"_L1]),
          recnums(c["copied_recnums"_L1]), durations(c["copied_durations_ms"_L1]),
          age(c["bird_age_days"_L1]), yokedTo(c["yoked_to"_L1]), sourceTime(c["source_time"_L1]),
          echoes(c["echo_excluded"_L1]), sha(c["copied_sha256"_L1]) {}
};

// A record that left a new set in the folder: replaced, or interrupted once its copies
// were whole.
std::optional<Placement> placementOf(const CsvFields& r, const Columns& c) {
    const std::string_view outcome = csvAt(r, c.outcome);
    const QStringList recnums = parts(csvAt(r, c.recnums));
    // An interrupted update counts only when its record lists recnums; without them there is no
    // set to export.
    if (outcome != "replaced" && !(outcome == "interrupted" && !recnums.isEmpty()))
        return std::nullopt;
    Placement p;
    // A set without a readable time can neither be ordered nor assigned to a day, so the record is
    // dropped whole.
    p.at = logSeconds(csvAt(r, c.time));
    if (p.at == LLONG_MIN)
        return std::nullopt;
    p.updateId = textOf(csvAt(r, c.id));
    p.trigger = textOf(csvAt(r, c.trigger));
    p.bird = textOf(csvAt(r, c.bird));
    p.profile = textOf(csvAt(r, c.profile));
    p.folder = textOf(csvAt(r, c.folder));
    p.yokedTo = textOf(csvAt(r, c.yokedTo));
    // An unreadable source time leaves the field as it was made; Clock::iso turns a 0 into an
    // empty cell.
    if (const qint64 s = logSeconds(csvAt(r, c.sourceTime)); s != LLONG_MIN)
        p.sourceAt = s;
    bool ok = false;
    if (const int age = textOf(csvAt(r, c.age)).toInt(&ok); ok)
        p.ageDays = age;
    // These lists run in parallel with the recnums: entry i of each belongs to bout i, and the
    // number of files decides how many bouts there are.
    const QStringList files = parts(csvAt(r, c.files));
    const QStringList local = parts(csvAt(r, c.local));
    const QStringList durations = parts(csvAt(r, c.durations));
    const QStringList sha = parts(csvAt(r, c.sha));
    for (qsizetype i = 0; i < files.size(); ++i) {
        Placement::Bout b;
        b.file = files[i];
        // Local paths are used only when there is one for each file. With three files and two
        // local paths nothing tells which is lacking, so the database's own path stands in for all
        // three.
        b.local = local.size() == files.size() ? local[i] : files[i];
        // value() gives an empty text past a list's end, so a shorter list leaves a recnum or
        // duration of 0 and an empty digest instead of ending the export.
        b.recnum = number(recnums.value(i));
        b.durationMs = int(number(durations.value(i)));
        b.sha256 = sha.value(i);
        // Set now, because digestUnlogged may fill the digest later; offersCsv tells the two
        // origins apart by this flag.
        b.shaLogged = !b.sha256.isEmpty();
        p.bouts.append(b);
    }
    for (const QString& e : parts(csvAt(r, c.echoes)))
        if (const auto l = leftOutOf(e))
            p.leftOut.append(*l);
    return p;
}

// Opens counted while each set stood, by the bare names of its files; none where they were
// not watched.
void countOpens(QList<Placement>& placements, const TrainingInput& marks) {
    // Pointers into the caller's marks, sorted by time without changing them; marks of the same
    // second keep their logged order.
    QList<const SessionMark*> ordered;
    for (const SessionMark& m : marks.marks)
        ordered.append(&m);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SessionMark* a, const SessionMark* b) { return a->at < b->at; });
    // The stretches when opens were watched.
    QList<QPair<qint64, qint64>> watched;
    // LLONG_MIN means that no stretch is open. A second "watching" within a stretch changes
    // nothing, and a "launch" also closes one that has no end mark of its own.
    qint64 since = LLONG_MIN;
    for (const SessionMark* m : ordered) {
        if (m->event == "watching"_L1 && since == LLONG_MIN)
            since = m->at;
        else if ((m->event == "unwatched"_L1 || m->event == "launch"_L1 || m->event == "exit"_L1) &&
                 since != LLONG_MIN)
            watched.append({since, m->at}), since = LLONG_MIN;
    }
    // Still watched at the log's end: the stretch is left open to the right.
    if (since != LLONG_MIN)
        watched.append({since, LLONG_MAX});
    // Placements and stretches both run in order of time, so a stretch that ended before one set
    // is over for all later ones and `w` never steps back.
    qsizetype w = 0;
    for (Placement& p : placements) {
        const qint64 to = p.removed ? p.removed : LLONG_MAX;
        while (w < watched.size() && watched[w].second <= p.at)
            ++w;
        // The stretch overlaps the set's time in the folder, so its bouts start at 0 and not at
        // nothing. Watched from 100 to 200, a set that stood from 150 to 300 gets 0; one placed at
        // 200 needs a later stretch.
        if (w < watched.size() && watched[w].first < to)
            for (Placement::Bout& b : p.bouts)
                b.opened = 0;
    }
    for (const SessionMark* m : ordered) {
        if (m->event != "opened"_L1)
            continue;
        // The set that stood when the opens were counted.
        auto it = std::upper_bound(placements.begin(), placements.end(), m->at,
                                   [](qint64 at, const Placement& p) { return at < p.at; });
        // Opens marked before the first placement belong to no known set.
        if (it == placements.begin())
            continue;
        Placement& p = *(it - 1);
        for (const QString& each : m->note.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            // The note holds "name=count" entries joined by bars. The last equals sign is the
            // divider, so "a=b.wav=3" counts 3 for "a=b.wav".
            const qsizetype eq = each.lastIndexOf(QLatin1Char('='));
            for (Placement::Bout& b : p.bouts)
                if (eq > 0 && bareName(b.file) == each.left(eq))
                    b.opened = b.opened.value_or(0) + each.mid(eq + 1).toInt();
        }
    }
}

} // namespace

QList<Placement> readPlacements(const QString& playbackLog, const TrainingInput& marks,
                                qint64 begin, qint64 end) {
    // All sets of the log are gathered first and cut to the period last. A set's removal may come
    // from one placed after the period, and the opens must be matched against the whole sequence.
    QList<Placement> all;
    std::optional<Columns> columns;
    eachCsvRecordOf(
        playbackLog, [&](const CsvFields& h) { columns.emplace(CsvColumns(h)); },
        [&](const CsvFields& r) {
            // Records that come before any header have no column positions and are skipped; a
            // further header would replace the positions for what follows it.
            if (columns)
                if (std::optional<Placement> p = placementOf(r, *columns))
                    all.append(std::move(*p));
        });
    // Sets placed in the same second keep the order of the log, which decides which of them
    // replaced the other.
    std::stable_sort(all.begin(), all.end(),
                     [](const Placement& a, const Placement& b) { return a.at < b.at; });
    // Each set stands until the next one placed into its folder.
    QHash<QString, qsizetype> lastIn;
    // Sets at 100 and 160 in one folder and at 120 in another: the first gets removed = 160, while
    // the one at 120 is untouched by either. A set that nothing followed keeps its 0, which is
    // read as still standing.
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (const auto it = lastIn.constFind(all[i].folder); it != lastIn.cend())
            all[*it].removed = all[i].at;
        lastIn.insert(all[i].folder, i);
    }
    countOpens(all, marks);
    // The end is exclusive, so a set placed exactly at midnight after the last day is left to the
    // next day.
    QList<Placement> period;
    for (Placement& p : all)
        if (p.at >= begin && p.at < end)
            period.append(std::move(p));
    return period;
}

namespace {

// A file written whole, or an error naming it.
void put(const QString& path, const QByteArray& bytes) {
    // Makes the folders on the way, which is how the per-bird and per-day folders come into being.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // The flush is part of the test: QFile buffers what it writes, so a full disk may show only
    // there.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() ||
        !f.flush())
        throw EInOutError(QStringLiteral("%1 cannot be written: %2")
                              .arg(QDir::toNativeSeparators(path), f.errorString()));
}

QByteArray jsonBytes(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// A BIDS label: letters and digits only.
QString label(const QString& bird) {
    // "B-12_a" becomes "B12a". Hyphens and underscores divide the parts of a BIDS file name, so
    // they cannot stay within a label; a name with nothing left becomes "unknown".
    QString out;
    for (const QChar c : bird)
        if (c.isLetterOrNumber() && c.unicode() < 128)
            out += c;
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}

QString tsvCell(const QString& s) {
    // BIDS tables write "n/a" for a value that is not there. Tabs and line ends would break the
    // row into other cells or lines, and the format has no quoting for them.
    if (s.isEmpty())
        return QStringLiteral("n/a");
    QString out = s;
    out.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

QString suffixOf(const QString& file) {
    // "X.FLAC" gives "flac". A name without a suffix, or with more than five characters after its
    // last dot, is given "wav".
    const QString s = QFileInfo(bareName(file)).suffix().toLower();
    return s.isEmpty() || s.size() > 5 ? QStringLiteral("wav") : s;
}

// What the export knows of each distinct bout offered: its stimulus file, or why not.
struct Stimulus {
    // Exactly one of the name and the reason is filled by copyStimuli; the tables test the name.
    QString name; // "SHA.wav" in stimuli/; empty: missing
    QString why;
    double nyquist = 0;
};

// The SHA-256 of each bout whose placement did not take one: its file as it is now.
void digestUnlogged(QList<Placement>& placements) {
    // A bout offered in many sets is hashed once per path, as hashing reads the whole file.
    QHash<QString, QString> known; // path: its digest now
    for (Placement& p : placements)
        for (Placement::Bout& b : p.bouts) {
            if (!b.sha256.isEmpty())
                continue;
            auto it = known.find(b.local);
            if (it == known.end())
                it = known.insert(b.local, fileSha256(b.local));
            // This is the digest of what the path holds now, so shaLogged stays false. A digest
            // that is still empty makes the bout count as missing in copyStimuli.
            b.sha256 = *it;
        }
}

double nyquistOf(const QString& path) {
    // Half the sample rate, 22050 for a file of 44100 Hz, as the upper edge of a Raven selection.
    // A file that does not open gives 0.
    SF_INFO info{};
    SNDFILE* f = openSoundFile(path, &info);
    if (!f)
        return 0;
    sf_close(f);
    return info.samplerate / 2.0;
}

// Copies each distinct bout into stimuli/, named by its SHA-256, from a file that still holds
// those bytes: its source as read, or the playback folder's copy while it stands.
QHash<QString, Stimulus> copyStimuli(const QString& dir, const QList<Placement>& placements,
                                     const std::function<void(const QString&)>& progress) {
    QMap<QString, QStringList> candidates; // in digest order, for the same bytes each time
    QMap<QString, QString> fileOf;
    for (const Placement& p : placements)
        for (const Placement::Bout& b : p.bouts) {
            // Must be built just as in keyOf, through which the tables look the result up. The
            // prefix keeps a path from being taken for a digest.
            const QString key =
                b.sha256.isEmpty() ? QStringLiteral("missing:") + b.local : b.sha256;
            // The same digest may have been offered from several paths; all are gathered, since
            // one of them may still hold the bytes when the others have changed. The folder's copy
            // is listed only for a set that nothing has replaced.
            QStringList& c = candidates[key];
            for (const QString& path :
                 {b.local, b.file, p.removed ? QString() : p.folder + '/' + bareName(b.file)})
                if (!path.isEmpty() && !c.contains(path))
                    c.append(path);
            fileOf.insert(key, b.file);
        }
    QHash<QString, Stimulus> out;
    QDir().mkpath(dir + QStringLiteral("/stimuli"));
    qsizetype done = 0;
    for (auto it = candidates.cbegin(); it != candidates.cend(); ++it) {
        // Reports each hundredth bout and the last one, so that a long copy shows progress without
        // a line per file.
        if (++done % 100 == 0 || done == candidates.size())
            progress(
                QStringLiteral("copying the stimuli: %1 of %2").arg(done).arg(candidates.size()));
        Stimulus s;
        if (it.key().startsWith(QLatin1String("missing:"))) {
            s.why = QStringLiteral("the file cannot be read, and no digest was taken when it was "
                                   "placed");
            out.insert(it.key(), s);
            continue;
        }
        const QString name = it.key() + QLatin1Char('.') + suffixOf(fileOf.value(it.key()));
        const QString target = dir + QStringLiteral("/stimuli/") + name;
        for (const QString& from : *it) {
            // A path proves nothing by itself: the file may have been overwritten since it was
            // offered, so its bytes must match before it is copied.
            if (fileSha256(from) != it.key())
                continue;
            // QFile::copy refuses to write over an existing file. The copy is then hashed as well,
            // so that a source that changed while it was read is not accepted under the old
            // digest.
            QFile::remove(target);
            if (QFile::copy(from, target) && fileSha256(target) == it.key()) {
                s.name = name;
                s.nyquist = nyquistOf(target);
                break;
            }
        }
        if (s.name.isEmpty())
            s.why = QStringLiteral("no file holds the bytes that were placed any more");
        out.insert(it.key(), s);
    }
    return out;
}

QString keyOf(const Placement::Bout& b) {
    // The link between a bout and its Stimulus: two bouts with the same bytes share one key even
    // when their paths differ. Changing a bout's digest after copyStimuli would make the lookup
    // come back empty.
    return b.sha256.isEmpty() ? QStringLiteral("missing:") + b.local : b.sha256;
}

// Local times, each converted once: a year holds a hundred thousand sets.
class Clock {
public:
    explicit Clock(const QTimeZone& zone) : zone_(zone) {}
    QString iso(qint64 at) {
        // A time of 0 means none, such as a set not yet removed, and gives an empty cell instead
        // of the first second of 1970.
        if (at == 0)
            return QString();
        auto it = iso_.constFind(at);
        if (it == iso_.cend())
            it = iso_.insert(at, isoWithOffset(QDateTime::fromSecsSinceEpoch(at, zone_)));
        return *it;
    }
    QDate date(qint64 at) const { return QDateTime::fromSecsSinceEpoch(at, zone_).date(); }
    qint64 midnight(QDate d) {
        auto it = midnight_.constFind(d);
        // The day's start in the export's zone, from which writeDays counts its onsets.
        if (it == midnight_.cend())
            it = midnight_.insert(d, QDateTime(d, QTime(0, 0), zone_).toSecsSinceEpoch());
        return *it;
    }

private:
    QTimeZone zone_;
    QHash<qint64, QString> iso_;
    QHash<QDate, qint64> midnight_;
};

QByteArray offersCsv(const QList<Placement>& placements, const QHash<QString, Stimulus>& stimuli,
                     const QString& profile, Clock& clock) {
    QByteArray out;
    // Room for about ten bouts a set at 400 bytes a line, so that the text seldom has to grow and
    // be copied.
    out.reserve(placements.size() * 10 * 400);
    out += csvLine({"profile", "bird", "age_dph", "update_id", "trigger", "placed_at", "removed_at",
                    "recnum", "file", "local_file", "duration_ms", "sha256", "sha256_from",
                    "stim_file", "opened", "yoked_to", "source_time"})
               .toUtf8() +
           "\r\n";
    for (const Placement& p : placements) {
        const QString placed = clock.iso(p.at), removed = clock.iso(p.removed),
                      source = clock.iso(p.sourceAt);
        // An unknown age is an empty cell, apart from an age of 0 days.
        const QString age = p.ageDays ? QString::number(*p.ageDays) : QString();
        for (const Placement::Bout& b : p.bouts) {
            const Stimulus s = stimuli.value(keyOf(b));
            // One row per bout and set, so a bout offered in five sets has five rows. `opened` is
            // empty where opens were not watched and 0 where they were and none came; sha256_from
            // says whether the digest dates from the placement or from this export.
            out += csvLine({p.profile.isEmpty() ? profile : p.profile, p.bird, age, p.updateId,
                            p.trigger, placed, removed, QString::number(b.recnum),
                            QDir::toNativeSeparators(b.file), QDir::toNativeSeparators(b.local),
                            QString::number(b.durationMs), b.sha256,
                            b.sha256.isEmpty() ? QString()
                            : b.shaLogged      ? QStringLiteral("placement")
                                               : QStringLiteral("export"),
                            s.name.isEmpty() ? QStringLiteral("missing")
                                             : QStringLiteral("stimuli/") + s.name,
                            b.opened ? QString::number(*b.opened) : QString(), p.yokedTo, source})
                       .toUtf8() +
                   "\r\n";
        }
    }
    return out;
}

QByteArray leftOutCsv(const QList<Placement>& placements, Clock& clock) {
    // The header is written even when nothing was left out, so a reader finds the same columns in
    // any export.
    QByteArray out =
        csvLine({"update_id", "placed_at", "bird", "recnum", "file", "matched_recnum", "score"})
            .toUtf8() +
        "\r\n";
    for (const Placement& p : placements)
        for (const Placement::LeftOut& l : p.leftOut)
            out += csvLine({p.updateId, clock.iso(p.at), p.bird, QString::number(l.recnum),
                            QDir::toNativeSeparators(l.file), QString::number(l.matched), l.score})
                       .toUtf8() +
                   "\r\n";
    return out;
}

QByteArray missingCsv(const QList<Placement>& placements, const QHash<QString, Stimulus>& stimuli) {
    QByteArray out = csvLine({"sha256", "recnum", "file", "local_file", "why"}).toUtf8() + "\r\n";
    QSet<QString> said;
    for (const Placement& p : placements)
        for (const Placement::Bout& b : p.bouts) {
            // Each missing sound is listed once, with the recnum and paths of the first offer that
            // had it, however many sets held it.
            const QString key = keyOf(b);
            const Stimulus s = stimuli.value(key);
            if (!s.name.isEmpty() || said.contains(key))
                continue;
            said.insert(key);
            out += csvLine({b.sha256, QString::number(b.recnum), QDir::toNativeSeparators(b.file),
                            QDir::toNativeSeparators(b.local), s.why})
                       .toUtf8() +
                   "\r\n";
        }
    return out;
}

QByteArray shaSums(const QHash<QString, Stimulus>& stimuli) {
    QStringList lines;
    // A digest, two spaces and a path relative to the dataset's root: the form that sha256sum
    // checks. Missing sounds have no file and no line.
    for (auto it = stimuli.cbegin(); it != stimuli.cend(); ++it)
        if (!it->name.isEmpty())
            lines.append(it.key() + QStringLiteral("  stimuli/") + it->name);
    // A QHash has no fixed order, so without the sort the same stimuli could give a different file
    // on each run.
    lines.sort();
    return lines.isEmpty() ? QByteArray() : (lines.join(QLatin1Char('\n')) + '\n').toUtf8();
}

// Written beside each events table as its BIDS sidecar. Its keys must match the column names in
// writeDays, and the levels of trial_type the two words written there.
const QJsonObject eventsSidecar{
    {"onset",
     QJsonObject{{"Description", "When the set holding the bout was placed in the playback "
                                 "folder, from the day's local midnight."},
                 {"Units", "s"}}},
    {"duration", QJsonObject{{"Description", "How long the bout stayed in the playback folder, "
                                             "until the next set replaced it; n/a: still there."},
                             {"Units", "s"}}},
    {"trial_type",
     QJsonObject{{"Description", "What the box did."},
                 {"Levels", QJsonObject{{"offer", "the bout was offered for playback"},
                                        {"yoked_offer", "the bout was offered as the set of "
                                                        "the box this one is yoked to"}}}}},
    {"stim_file", QJsonObject{{"Description", "The bout's sound, in the dataset's stimuli "
                                              "folder, named by its SHA-256."}}},
    {"recnum", QJsonObject{{"Description", "The bout's recnum in the lab database's bouts "
                                           "table."}}},
    {"bout_duration_ms",
     QJsonObject{{"Description", "The bout's duration as the database gives it."},
                 {"Units", "ms"}}},
    {"update_id", QJsonObject{{"Description", "The update that placed the set, as the playback "
                                              "log names it."}}}};

// One events file per bird and day (a BIDS session), and that day's Raven selection table.
void writeDays(const QString& dir, const QList<Placement>& placements,
               const QHash<QString, Stimulus>& stimuli, const ExportFacts& facts, Clock& clock) {
    // What one bird was offered on one local date. The pointers lead into the placements, which
    // must stay unchanged until the files are written.
    struct Day {
        QStringList events;
        QList<const Placement::Bout*> bouts; // distinct, in the order first offered
        QList<qint64> placedAt;
        QSet<QString> seen;
    };
    QMap<QPair<QString, QDate>, Day> days;
    for (const Placement& p : placements) {
        // A set belongs to the day it was placed, even if it stood past midnight; its duration is
        // then longer than what was left of that day.
        const QDate d = clock.date(p.at);
        Day& day = days[{label(p.bird), d}];
        // Seconds that really passed since midnight: a set placed at 07:30 has onset 27000, or
        // 23400 on a day when the clocks went forward an hour before that.
        const qint64 onset = p.at - clock.midnight(d);
        const QString duration = p.removed ? QString::number(p.removed - p.at) : QString();
        const QString type =
            p.yokedTo.isEmpty() ? QStringLiteral("offer") : QStringLiteral("yoked_offer");
        for (const Placement::Bout& b : p.bouts) {
            const Stimulus s = stimuli.value(keyOf(b));
            day.events.append(QStringList{QString::number(onset), tsvCell(duration), type,
                                          tsvCell(s.name), QString::number(b.recnum),
                                          QString::number(b.durationMs), tsvCell(p.updateId)}
                                  .join(QLatin1Char('\t')));
            // The events keep every offer, with n/a for a missing sound. The Raven table takes
            // each sound once, at its first offer of the day, and none that has no file.
            if (!s.name.isEmpty() && !day.seen.contains(s.name)) {
                day.seen.insert(s.name);
                day.bouts.append(&b);
                day.placedAt.append(p.at);
            }
        }
    }
    const QString head = QStringLiteral(
        "onset\tduration\ttrial_type\tstim_file\trecnum\tbout_duration_ms\tupdate_id");
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        const QString sub = QStringLiteral("sub-") + it.key().first;
        const QString ses = QStringLiteral("ses-") + it.key().second.toString("yyyyMMdd"_L1);
        // Gives names such as sub-B12/ses-YYYYMMDD/beh/sub-B12_ses-YYYYMMDD_task-playback_events.
        // BIDS wants the subject and session in the file name as well as in the folders.
        const QString base =
            QStringLiteral("%1/%2/%3/beh/%2_%3_task-playback_events").arg(dir, sub, ses);
        put(base + QStringLiteral(".tsv"),
            (head + QLatin1Char('\n') + it->events.join(QLatin1Char('\n')) + QLatin1Char('\n'))
                .toUtf8());
        put(base + QStringLiteral(".json"), jsonBytes(eventsSidecar));
        // Raven reads a day's bouts as one sequence of files: each selection spans its file.
        QStringList raven{QStringLiteral("Selection\tView\tChannel\tBegin Time (s)\tEnd Time "
                                         "(s)\tLow Freq (Hz)\tHigh Freq (Hz)\tBegin "
                                         "Path\tFile Offset (s)\tRecnum\tPlaced At\tSHA-256")};
        // Where the next file begins in the day's sequence. Bouts of 1200 and 800 ms become 0.000
        // to 1.200 and 1.200 to 2.000, while the offset within each file stays 0.
        double t = 0;
        for (qsizetype i = 0; i < it->bouts.size(); ++i) {
            const Placement::Bout& b = *it->bouts[i];
            // The digest alone will do as the key here, since a bout with a stimulus file has one.
            const Stimulus s = stimuli.value(b.sha256);
            const double length = b.durationMs / 1000.0;
            // The path names the folder where the export will end up. `dir` may be a temporary
            // folder that is renamed afterwards, and paths into it would then lead nowhere.
            raven.append(QStringList{
                QString::number(i + 1), QStringLiteral("Spectrogram 1"), QStringLiteral("1"),
                QString::number(t, 'f', 3), QString::number(t + length, 'f', 3),
                QStringLiteral("0.0"), QString::number(s.nyquist, 'f', 1),
                QDir::toNativeSeparators(facts.finalDir + "/stimuli/"_L1 + s.name),
                QStringLiteral("0.000"), QString::number(b.recnum), clock.iso(it->placedAt[i]),
                b.sha256}
                             .join(QLatin1Char('\t')));
            t += length;
        }
        put(QStringLiteral("%1/raven/%2_%3.selections.txt")
                .arg(dir, it.key().first, it.key().second.toString(Qt::ISODate)),
            (raven.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
}

// participants.tsv: each bird, its species and its hatching date (the day its age counts
// from).
void writeParticipants(const QString& dir, const QList<Placement>& placements,
                       const ExportFacts& facts, Clock& clock) {
    QMap<QString, QString> hatched;
    for (const Placement& p : placements) {
        // Looking the bird up also enters it, so one whose age was never logged is still listed,
        // with n/a for its date. The first set with an age decides: placed on the 20th at 12 days
        // gives the 8th.
        QString& h = hatched[label(p.bird)];
        if (h.isEmpty() && p.ageDays)
            h = clock.date(p.at).addDays(-*p.ageDays).toString(Qt::ISODate);
    }
    QString tsv = QStringLiteral("participant_id\tspecies\thatching_date\n");
    for (auto it = hatched.cbegin(); it != hatched.cend(); ++it)
        tsv +=
            QStringLiteral("sub-%1\t%2\t%3\n").arg(it.key(), tsvCell(facts.species), tsvCell(*it));
    put(dir + QStringLiteral("/participants.tsv"), tsv.toUtf8());
    put(dir + QStringLiteral("/participants.json"),
        jsonBytes({{"species", QJsonObject{{"Description", "The bird's species."}}},
                   {"hatching_date",
                    QJsonObject{{"Description", "The day the bird hatched, from which its age "
                                                "in days post hatch counts (YYYY-MM-DD)."}}}}));
}

} // namespace

QString writeExportFolder(const QString& dir, const QList<Placement>& input,
                          const ExportFacts& facts, const QTimeZone& zone,
                          const std::function<void(const QString&)>& progress) {
    try {
        // A copy to work on, as the digests are filled in; the caller's list stays as it was.
        QList<Placement> placements = input;
        progress(QStringLiteral("taking the digests of bouts placed before digests were logged"));
        digestUnlogged(placements);
        // From here on the digests must not change, because the tables find their stimuli by them.
        const QHash<QString, Stimulus> stimuli = copyStimuli(dir, placements, progress);
        Clock clock(zone);
        progress(QStringLiteral("writing the tables"));
        put(dir + QStringLiteral("/offers.csv"),
            offersCsv(placements, stimuli, facts.profile, clock));
        put(dir + QStringLiteral("/left_out.csv"), leftOutCsv(placements, clock));
        put(dir + QStringLiteral("/missing.csv"), missingCsv(placements, stimuli));
        put(dir + QStringLiteral("/SHA256SUMS"), shaSums(stimuli));
        writeDays(dir, placements, stimuli, facts, clock);
        writeParticipants(dir, placements, facts, clock);
        // earlierExport knows a folder as replaceable by this file's quoted program name together
        // with SHA256SUMS. A change to either name must be made there too, or a later export will
        // refuse its own folder.
        put(dir + QStringLiteral("/dataset_description.json"),
            jsonBytes({{"Name", QStringLiteral("Playback offered by profile %1, %2 to %3")
                                    .arg(facts.profile, facts.from.toString(Qt::ISODate),
                                         facts.to.toString(Qt::ISODate))},
                       {"BIDSVersion", "1.9.0"},
                       {"DatasetType", "raw"},
                       {"GeneratedBy", QJsonArray{QJsonObject{{"Name", "Trillmate control"},
                                                              {"Version", facts.version}}}}}));
        put(dir + QStringLiteral("/README"),
            QStringLiteral("Playback offered to songbirds by Trillmate control %1, profile %2, "
                           "from %3 to %4.\n\nEach bird's sessions (one per day) list the bouts "
                           "placed in its playback folder as events, with the bout's sound in "
                           "stimuli/. offers.csv has the same as one tidy table, left_out.csv "
                           "the bouts left out as re-recorded playback, missing.csv the bouts "
                           "whose sound could not be copied, raven/ a selection table per bird "
                           "and day, and methods.txt the methods paragraph.\n")
                .arg(facts.version, facts.profile, facts.from.toString(Qt::ISODate),
                     facts.to.toString(Qt::ISODate))
                .toUtf8());
        // Names what is not part of BIDS, so that a validator passes over it; a new file of that
        // kind at the top level needs a line here.
        put(dir + QStringLiteral("/.bidsignore"),
            "offers.csv\nleft_out.csv\nmissing.csv\nSHA256SUMS\nmethods.txt\nraven/\n");
        QString methods = facts.methods +
                          QStringLiteral("\n\nProgram: Trillmate control %1\n").arg(facts.version);
        methods += QStringLiteral("Period: %1 to %2 (local dates)\n")
                       .arg(facts.from.toString(Qt::ISODate), facts.to.toString(Qt::ISODate));
        // The digests tie the export to the exact settings files present when it ran.
        for (const auto& [file, sha] : facts.settings)
            methods += QStringLiteral("Settings: %1 SHA-256 %2\n").arg(file, sha);
        if (facts.settings.isEmpty())
            methods += QStringLiteral("Settings: none written (the defaults)\n");
        put(dir + QStringLiteral("/methods.txt"), methods.toUtf8());
    } catch (const Exception& e) {
        // Any failed write ends the folder here, half written; removing it is left to the caller.
        return e.message();
    }
    return QString();
}

namespace {

// A folder that an earlier export wrote, which may be replaced.
bool earlierExport(const QString& dir) {
    // Both marks are needed, since a folder that passes is replaced as a whole, with whatever else
    // is in it. The name is sought with its quotes, as it stands in the JSON.
    QFile f(dir + QStringLiteral("/dataset_description.json"));
    return QFileInfo::exists(dir + QStringLiteral("/SHA256SUMS")) && f.open(QIODevice::ReadOnly) &&
           f.readAll().contains("\"Trillmate control\"");
}

void say(const QString& line) {
    // Goes to the error stream and is flushed at once, so that progress shows while a long step
    // runs; exportFrom also hands this function on as the progress callback.
    std::fprintf(stderr, "trillmate: %s\n", qUtf8Printable(line));
    std::fflush(stderr);
}

} // namespace

int runExport(const ExportRequest& request) {
    // Finds the profile's own log; exportFrom does the work for a log at any path.
    return exportFrom(request, Profile{request.profile}.logPath());
}

int exportFrom(const ExportRequest& request, const QString& playback) {
    const Profile profile{request.profile};
    const QString sessions = sessionLogBeside(playback);
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // Made absolute and without a slash at its end, because the temporary names below are built
    // from its last part and its parent.
    const QString target = QDir::cleanPath(QFileInfo(request.dir).absoluteFilePath());
    // Tested before any log is read, so that a wrong folder name fails at once and no foreign
    // folder is touched.
    if (QFileInfo::exists(target) && !earlierExport(target)) {
        say(QStringLiteral("%1 exists and is no earlier export: name a new folder")
                .arg(QDir::toNativeSeparators(target)));
        return 1;
    }
    say(QStringLiteral("reading the logs of profile %1").arg(request.profile));
    TrainingInput input;
    ExportFacts facts;
    try {
        input = readTrainingLogs(playback, sessions);
    } catch (const Exception& e) {
        say(e.message());
        return 1;
    }
    const auto dates = loggedDates(input, zone);
    // With a date given, an empty log is no error and yields an export with empty tables. Only
    // when neither the log nor the request names a date is there no period to write.
    if (!dates && !request.from && !request.to) {
        say(QStringLiteral("profile %1 has nothing to export yet: %2 holds nothing")
                .arg(request.profile, QDir::toNativeSeparators(playback)));
        return 1;
    }
    const QDate today = QDate::currentDate();
    facts.from = request.from.value_or(dates ? dates->first : today);
    // The end is never before the start: a request from the 10th to the 5th becomes the 10th
    // alone.
    facts.to = std::max(request.to.value_or(dates ? dates->second : today), facts.from);
    // The record for the methods paragraph stops at today even when a later end was asked for; the
    // placements below use the end as given.
    TrainingRecord record = buildTrainingRecord(input, facts.from, std::min(facts.to, today), zone,
                                                QDateTime::currentSecsSinceEpoch());
    record.profile = request.profile;
    facts.profile = request.profile;
    facts.version = QStringLiteral(TRILLMATE_VERSION);
    facts.finalDir = target;
    try {
        const ProgramSettings s = loadProgramSettings(
            settingsFilePath(), profile.isDefault() ? QString() : profile.settingsPath());
        record.echoThreshold = s.echoThreshold, record.echoWindowHours = s.echoWindowHours;
        facts.species = s.species;
    } catch (const Exception&) {
        // Unreadable settings do not stop the export: the species falls back to the default, and
        // the record keeps the echo values it was built with.
        facts.species = QLatin1String(defaults::species);
    }
    for (const QString& file : {settingsFilePath(), profile.settingsPath()})
        if (QFileInfo::exists(file) &&
            std::none_of(facts.settings.begin(), facts.settings.end(),
                         [&](const auto& s) { return s.first == QFileInfo(file).fileName(); }))
            facts.settings.append({QFileInfo(file).fileName(), fileSha256(file)});
    facts.methods = methodsParagraph(record, zone);
    const qint64 begin = QDateTime(facts.from, QTime(0, 0), zone).toSecsSinceEpoch();
    // Midnight after the last day, made from the date and not by adding 86400 seconds, so a day of
    // 23 or 25 hours is covered exactly.
    const qint64 end = QDateTime(facts.to.addDays(1), QTime(0, 0), zone).toSecsSinceEpoch();
    QList<Placement> placements;
    try {
        placements = readPlacements(playback, input, begin, end);
    } catch (const Exception& e) {
        say(e.message());
        return 1;
    }
    // Whole or absent: written beside the target, then put in its place.
    const QFileInfo where(target);
    // Beside the target, so that the final move is a rename within one folder and not a copy. The
    // process number keeps two exports that run at once apart.
    const QString temp = where.absolutePath() + QStringLiteral("/.%1.export-%2")
                                                    .arg(where.fileName())
                                                    .arg(QCoreApplication::applicationPid());
    // A killed run that had the same process number may have left its folder here; files from it
    // would otherwise end up in this export.
    QDir(temp).removeRecursively();
    if (!QDir().mkpath(temp)) {
        say(QStringLiteral("cannot create %1").arg(QDir::toNativeSeparators(temp)));
        return 1;
    }
    if (const QString why = writeExportFolder(temp, placements, facts, zone, say); !why.isEmpty()) {
        QDir(temp).removeRecursively();
        say(why);
        return 1;
    }
    const QString old =
        where.absolutePath() +
        QStringLiteral("/.%1.old-%2").arg(where.fileName()).arg(QCoreApplication::applicationPid());
    // A folder cannot be renamed onto an existing one, so the earlier export steps aside first. If
    // it cannot, for example because a program holds a file in it, it stays and the new one is
    // dropped.
    if (QFileInfo::exists(target) && !QDir().rename(target, old)) {
        QDir(temp).removeRecursively();
        say(QStringLiteral("the earlier export %1 cannot be moved aside")
                .arg(QDir::toNativeSeparators(target)));
        return 1;
    }
    if (!QDir().rename(temp, target)) {
        // Puts the earlier export back under its name. Without one, this rename has nothing to
        // move and changes nothing.
        QDir().rename(old, target);
        QDir(temp).removeRecursively();
        say(QStringLiteral("cannot move the export into %1").arg(QDir::toNativeSeparators(target)));
        return 1;
    }
    // The earlier export is deleted only now that the new one stands in its place.
    QDir(old).removeRecursively();
    // Counts bouts per set, not distinct sounds: three sets of the same ten bouts are 30 offers.
    qsizetype offers = 0;
    for (const Placement& p : placements)
        offers += p.bouts.size();
    say(QStringLiteral("exported %1 offers in %2 sets, %3 to %4, into %5")
            .arg(offers)
            .arg(placements.size())
            .arg(facts.from.toString(Qt::ISODate), facts.to.toString(Qt::ISODate),
                 QDir::toNativeSeparators(target)));
    return 0;
}

} // namespace trillmate
