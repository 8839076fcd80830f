#include "playback_update.h"

#include "bird_records/database.h"
#include "runtime/errors.h"
#include "runtime/file_io.h"
#include "runtime/file_listing.h"
#include "runtime/folder_handle.h"
#include "runtime/folder_rules.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace trillmate {

QString boutSelectionStatement(int minDuration, int maxDuration) {
    return QStringLiteral("SELECT bout_duration, file, recnum FROM bouts WHERE bird_name = :bird"
                          " AND bout_duration > %1 AND bout_duration < %2"
                          " ORDER BY recnum DESC LIMIT 10")
        .arg(minDuration)
        .arg(maxDuration);
}

QList<SelectedBout> selectBouts(MyQuery& query, const QString& birdId, int minDuration,
                                int maxDuration) {
    query.sql().clear();
    query.sql().append(boutSelectionStatement(minDuration, maxDuration));
    query.clearBindings();
    query.bindValue(QStringLiteral(":bird"), birdId);
    query.execute();
    QList<SelectedBout> bouts;
    for (query.first(); !query.eof(); query.next()) {
        const QVariant file = query.fieldByName(QStringLiteral("file"));
        // A column of bytes names the file by its bytes, whether or not they are UTF-8.
        const QString path = file.isNull() ? QString()
                             : file.typeId() == QMetaType::QByteArray
                                 ? decodePath(file.toByteArray())
                                 : file.toString();
        bouts.append({path, query.fieldByName(QStringLiteral("recnum")).toLongLong(),
                      query.fieldByName(QStringLiteral("bout_duration")).toInt()});
    }
    return bouts;
}

QStringList selectBoutFiles(MyQuery& query, const QString& birdId, int minDuration,
                            int maxDuration) {
    QStringList files;
    for (const SelectedBout& b : selectBouts(query, birdId, minDuration, maxDuration))
        files.append(b.file);
    return files;
}

void applyPathRules(QList<SelectedBout>& bouts, const PathRules& rules) {
    for (SelectedBout& b : bouts) {
        const LocalPath local = rules.toLocal(b.file);
        b.local = local.path;
        b.mapped = local.mapped;
    }
}

QString firstUnmapped(const QList<SelectedBout>& bouts) {
    for (const SelectedBout& b : bouts)
        if (!b.file.isEmpty() && b.local.isEmpty())
            return b.file;
    return QString();
}

QList<SelectedBout> boutsOf(const QStringList& files) {
    QList<SelectedBout> bouts;
    for (const QString& f : files)
        bouts.append({f, 0, 0});
    return bouts;
}

QString boutFileName(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path[i];
        if (c == QLatin1Char('\\') || c == QLatin1Char('/'))
            return path.mid(i + 1);
#ifdef Q_OS_WIN
        if (c == QLatin1Char(':')) // a drive: a name there cannot hold one
            return path.mid(i + 1);
#endif
    }
    return path;
}

namespace {

const QString stagePrefix = QStringLiteral(".trillmate-stage-");
const QString markerName = QStringLiteral(".trillmate-update");
const QString recordName = QStringLiteral(".trillmate-record");
const QString probePrefix = QStringLiteral(".trillmate-name-");
// Our own temporaries, the names of earlier versions included; never anyone else's.
const QRegularExpression ownTemporary(
    QStringLiteral("^\\.trillmate-((stage|copy)-[A-Za-z0-9]{6}|(update|record)\\..*|name-.*)$"));

// The playback folder could not take a file; the reason is the system's.
struct FolderWriteError {
    QString reason;
};

void check(const QString& error) {
    if (!error.isEmpty())
        throw FolderWriteError{error};
}

void closeChecked(QFileDevice& file) {
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw FolderWriteError{file.errorString()};
}

// A file whose owner-write bit the lab cleared (root could still delete it), or a link to one.
bool madeReadOnly(const EntryFacts& f) {
    return f.readOnly || f.targetReadOnly;
}

bool readableFile(const QString& source) {
#ifdef Q_OS_UNIX
    // By its bytes, which a name that is not UTF-8 needs.
    struct stat st;
    const QByteArray native = encodePath(source);
    return !source.isEmpty() && ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(native.constData(), R_OK) == 0;
#else
    const QFileInfo info(source);
    return !source.isEmpty() && info.isFile() && info.isReadable();
#endif
}

// Why a bout's file cannot be read here, or nothing when it can. An empty reason: only that.
std::optional<QString> unreadable(const SelectedBout& b) {
    if (b.file.isEmpty())
        return QString();
    if (b.local.isEmpty())
        return unmappedReason(b.file);
    if (readableFile(b.local))
        return std::nullopt;
    if (!b.mapped)
        return QString();
    return (QFileInfo::exists(b.local) ? QStringLiteral("cannot be read: %1")
                                       : QStringLiteral("no such file: %1"))
        .arg(QDir::toNativeSeparators(b.local));
}

// Opens a bout's sound file for reading; false with the reason.
bool openSource(QFile& from, const QString& source, QString* why) {
#ifdef Q_OS_UNIX
    const int fd = ::open(encodePath(source).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = systemReason();
        return false;
    }
    if (!from.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = from.errorString();
        return false;
    }
    return true;
#else
    from.setFileName(source);
    if (!from.open(QIODevice::ReadOnly)) {
        *why = from.errorString();
        return false;
    }
    return true;
#endif
}

QString randomSuffix() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString s;
    for (int i = 0; i < 6; ++i)
        s += QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
    return s;
}

// A new hidden file of ours under `prefix` and six random characters; returns its name.
// Throws FolderWriteError.
QString createTemporary(const FolderHandle& folder, const QString& prefix, QFile& file) {
    for (int tries = 0;; ++tries) {
        const QString name = prefix + randomSuffix();
        QString reason;
        int code = 0;
        if (folder.createNew(name, file, &reason, &code))
            return name;
#ifdef Q_OS_UNIX
        if (code == EEXIST && tries < 100)
            continue;
#endif
        throw FolderWriteError{reason};
    }
}

// A copy is never more open than its source: the source's bits, at most 0644, less the umask;
// the group's bits only when the copy's group is the source's (a setgid folder gives its own).
void setCopyMode([[maybe_unused]] QFileDevice& copy, [[maybe_unused]] const QFileDevice& source) {
#ifdef Q_OS_UNIX
    struct stat from, to;
    mode_t bits = ::fstat(source.handle(), &from) == 0 ? from.st_mode & 0644 : 0600;
    if (::fstat(copy.handle(), &to) != 0 || to.st_gid != from.st_gid)
        bits &= ~mode_t(S_IRWXG);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(copy.handle(), bits & ~mask);
#endif
}

// Copies source to a new hidden temporary in the folder, on disk when it returns. Returns its
// name, or nothing when the source cannot be read, with the system's reason in `why` when
// the failure came while reading. Throws FolderWriteError.
std::optional<QString> stage(const QString& source, const FolderHandle& folder, QString* why) {
    if (!readableFile(source))
        return std::nullopt;
    QFile from;
    if (!openSource(from, source, why))
        return std::nullopt;
    QFile temp;
    const QString name = createTemporary(folder, stagePrefix, temp);
    try {
        constexpr qint64 chunk = 256 * 1024;
        QByteArray buffer(chunk, Qt::Uninitialized);
        for (;;) {
            const qint64 n = from.read(buffer.data(), chunk);
            if (n < 0) {
                *why = from.errorString();
                temp.close();
                folder.remove(name);
                return std::nullopt;
            }
            if (n == 0)
                break;
            check(writeAll(temp, QByteArray::fromRawData(buffer.constData(), n)));
        }
        setCopyMode(temp, from);
        check(syncToDisk(temp));
        closeChecked(temp);
    } catch (...) {
        temp.close();
        folder.remove(name);
        throw;
    }
    return name;
}

// Why the folder's filesystem cannot hold a name (vfat, exFAT and CIFS refuse a ':'), or
// nothing. Tried on a hidden file of our own, so that no stray name is ever seen.
QString unholdableName(const FolderHandle& folder, const QString& name) {
    static const QRegularExpression portable(QStringLiteral("^[A-Za-z0-9 ._()+,=@~-]*$"));
    if (portable.match(name).hasMatch() || folder.facts(name).exists())
        return QString();
    QFile probe;
    QString reason;
    int code = 0;
    if (folder.createNew(probePrefix + name, probe, &reason, &code)) {
        probe.close();
        folder.remove(probePrefix + name);
        return QString();
    }
#ifdef Q_OS_UNIX
    switch (code) {
    case ENAMETOOLONG: // the prefix may be what makes it too long
    case EEXIST:       // a leftover probe is no verdict
        return QString();
    case EACCES:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
        throw FolderWriteError{reason};
    default:
        break;
    }
#endif
    return reason;
}

// One new file: the staged temporary (its bare name) and the name it takes.
struct Placement {
    QString temp;
    QString name;
};

// What is left to do once every copy is staged; a marker that holds it lets a recovery
// finish the update instead of undoing it.
struct Replacing {
    QStringList deletions; // bare names
    QList<Placement> placements;
    int selected = 0;
    ReplaceResult result;
};

QJsonArray toJson(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

QStringList stringsOf(const QJsonValue& v) {
    QStringList out;
    for (const QJsonValue& e : v.toArray())
        out.append(e.toString());
    return out;
}

QJsonArray missingJson(const QList<MissingBout>& missing) {
    QJsonArray out;
    for (const MissingBout& b : missing)
        out.append(QJsonArray{b.source, b.reason});
    return out;
}

QList<MissingBout> missingOf(const QJsonValue& v) {
    QList<MissingBout> out;
    for (const QJsonValue& b : v.toArray()) {
        const QStringList pair = stringsOf(b);
        out.append({pair.value(0), pair.value(1)});
    }
    return out;
}

QJsonObject localJson(const QMap<QString, QString>& localOf) {
    QJsonObject out;
    for (auto it = localOf.begin(); it != localOf.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QMap<QString, QString> localOf(const QJsonValue& v) {
    QMap<QString, QString> out;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

const QString phaseStaging = QStringLiteral("staging");
const QString phaseReplacing = QStringLiteral("replacing");
// The folder holds the update's new set; only its record may still be missing from the log.
const QString phaseDone = QStringLiteral("done");

QJsonObject markerHead(const UpdateMarker& m, const QString& phase) {
    return {{QStringLiteral("bird"), m.birdId},
            {QStringLiteral("min_duration_ms"), m.minDuration},
            {QStringLiteral("max_duration_ms"), m.maxDuration},
            {QStringLiteral("trigger"), triggerWord(m.trigger)},
            {QStringLiteral("started"), isoWithOffset(m.started)},
            {QStringLiteral("id"), m.id},
            {QStringLiteral("phase"), phase}};
}

QByteArray markerText(const UpdateMarker& m, const Replacing* r) {
    QJsonObject o = markerHead(m, r ? phaseReplacing : phaseStaging);
    if (r) {
        QJsonArray placements;
        for (const Placement& p : r->placements)
            placements.append(QJsonArray{p.temp, p.name});
        o.insert(QStringLiteral("delete"), toJson(r->deletions));
        o.insert(QStringLiteral("place"), placements);
        o.insert(QStringLiteral("selected"), r->selected);
        o.insert(QStringLiteral("copied"), toJson(r->result.copied));
        o.insert(QStringLiteral("missing"), missingJson(r->result.missing));
        if (!r->result.localOf.isEmpty())
            o.insert(QStringLiteral("local"), localJson(r->result.localOf));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray doneMarkerText(const UpdateMarker& m, const UpdateReport& r) {
    QJsonObject o = markerHead(m, phaseDone);
    o.insert(QStringLiteral("outcome"), outcomeWord(r.outcome));
    o.insert(QStringLiteral("finished"), isoWithOffset(r.finished));
    o.insert(QStringLiteral("selected"), r.selected);
    o.insert(QStringLiteral("copied"), toJson(r.copied));
    o.insert(QStringLiteral("missing"), missingJson(r.missing));
    o.insert(QStringLiteral("deleted"), toJson(r.deleted));
    if (!r.held.isEmpty())
        o.insert(QStringLiteral("held"), toJson(r.held));
    o.insert(QStringLiteral("error"), r.error);
    o.insert(QStringLiteral("db_host"), r.dbHost);
    if (!r.localOf.isEmpty())
        o.insert(QStringLiteral("local"), localJson(r.localOf));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The marker as a recovery reads it: what it was asked, its phase, and what is left.
struct MarkerContents {
    UpdateMarker marker;
    QString phase; // empty when it was cut short
    Replacing replacing;
    QJsonObject whole;
};

MarkerContents parseMarker(const QByteArray& text) {
    MarkerContents c;
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(text, &error).object();
    UpdateMarker& m = c.marker;
    m.birdId = o.value(QStringLiteral("bird")).toString();
    m.minDuration = o.value(QStringLiteral("min_duration_ms")).toInt();
    m.maxDuration = o.value(QStringLiteral("max_duration_ms")).toInt();
    m.trigger = triggerFromWord(o.value(QStringLiteral("trigger")).toString()).value_or(m.trigger);
    m.started = QDateTime::fromString(o.value(QStringLiteral("started")).toString(), Qt::ISODate);
    m.id = o.value(QStringLiteral("id")).toString();
    if (error.error != QJsonParseError::NoError)
        return c; // a marker cut short by the kill still tells that an update never ended
    c.phase = o.value(QStringLiteral("phase")).toString();
    c.whole = o;
    Replacing& r = c.replacing;
    r.deletions = stringsOf(o.value(QStringLiteral("delete")));
    for (const QJsonValue& p : o.value(QStringLiteral("place")).toArray()) {
        const QStringList pair = stringsOf(p);
        if (pair.size() == 2)
            r.placements.append({pair[0], pair[1]});
    }
    r.selected = o.value(QStringLiteral("selected")).toInt();
    r.result.copied = stringsOf(o.value(QStringLiteral("copied")));
    r.result.missing = missingOf(o.value(QStringLiteral("missing")));
    r.result.localOf = localOf(o.value(QStringLiteral("local")));
    return c;
}

// A name that only a bare name can be: no separator, not "." or "..".
bool bareName(const QString& name) {
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// Refusals that another program's open file causes are tried again for this long after the
// pause, this often: the playback software may be between two plays.
constexpr int heldRetryMs = 2000;
constexpr int heldRetryStepMs = 100;
const QString heldReason = QStringLiteral("held open by another program");

// What carrying out an update left undone.
struct CarriedOut {
    QStringList failed;         // names whose new file could not be placed, for another reason
    QStringList heldPlacements; // names held open: the old file stays, the new one is dropped
    QStringList heldDeletions;  // old files held open: they stay
};

// Tries the held steps again until they pass or the bound ends; what passes leaves the lists.
void retryHeld(const FolderHandle& folder, QStringList& deletions, QList<Placement>& placements,
               QStringList* deleted, const std::function<void(const QString&)>& onStep) {
    QElapsedTimer waited;
    waited.start();
    while ((!deletions.isEmpty() || !placements.isEmpty()) && waited.elapsed() < heldRetryMs) {
        QThread::msleep(heldRetryStepMs);
        deletions.removeIf([&](const QString& name) {
            if (!folder.remove(name))
                return false;
            if (deleted)
                deleted->append(name);
            return true;
        });
        placements.removeIf([&](const Placement& p) {
            if (!folder.rename(p.temp, p.name))
                return false;
            if (onStep)
                onStep(QStringLiteral("renamed ") + p.name);
            return true;
        });
    }
}

// Does what an update left to do after staging: deletes the old list (never a name a new file
// takes: its rename replaces it, and may already have) and renames the new files onto their
// names. A recovery deletes only files the program could have listed itself, and places only
// temporaries of its own. A file held open keeps its old content; its new one is removed.
CarriedOut carryOut(const FolderHandle& folder, const Replacing& r,
                    const std::function<void()>& pause,
                    const std::function<void(const QString&)>& onStep, QString* reason,
                    bool recovering, QStringList* deleted) {
    QSet<QString> placed;
    for (const Placement& p : r.placements)
        placed.insert(p.name);
    CarriedOut out;
    for (const QString& name : r.deletions) {
        if (!bareName(name) || (recovering && placed.contains(name)))
            continue;
        if (recovering) {
            const EntryFacts f = folder.facts(name);
            if (f.kind != EntryFacts::Kind::File || f.readOnly)
                continue;
        }
        bool held = false;
        if (folder.remove(name, nullptr, &held) && deleted)
            deleted->append(name);
        else if (held)
            out.heldDeletions.append(name);
        if (onStep)
            onStep(QStringLiteral("deleted ") + name);
    }
    if (pause)
        pause();
    QList<Placement> waiting;
    for (const Placement& p : r.placements) {
        if (!bareName(p.temp) || !bareName(p.name) || !ownTemporary.match(p.temp).hasMatch() ||
            reservedFileName(p.name))
            continue;
        if (recovering) {
            if (!folder.facts(p.temp).ownFile(false))
                continue; // renamed before the kill, or not ours
            const EntryFacts target = folder.facts(p.name);
            if (target.kind == EntryFacts::Kind::Folder || madeReadOnly(target)) {
                folder.remove(p.temp);
                out.failed.append(p.name);
                continue;
            }
        }
        bool held = false;
        if (folder.rename(p.temp, p.name, reason, &held)) {
            if (onStep)
                onStep(QStringLiteral("renamed ") + p.name);
        } else if (held) {
            waiting.append(p);
        } else {
            out.failed.append(p.name);
        }
    }
    retryHeld(folder, out.heldDeletions, waiting, deleted, onStep);
    for (const Placement& p : waiting) {
        folder.remove(p.temp);
        out.heldPlacements.append(p.name);
    }
    folder.sync();
    return out;
}

// A copied bout whose file did not reach the folder becomes missing, with the reason.
void unplace(ReplaceResult& result, const QString& name, const QString& reason) {
    for (qsizetype i = result.copied.size() - 1; i >= 0; --i)
        if (boutFileName(result.copied[i]) == name) {
            result.localOf.remove(result.copied[i]);
            result.missing.append({result.copied.takeAt(i), reason});
        }
}

void settleHeld(ReplaceResult& result, const CarriedOut& done) {
    for (const QString& name : done.heldPlacements)
        unplace(result, name, heldReason);
    result.held = done.heldDeletions + done.heldPlacements;
    result.held.removeDuplicates(); // a new file's name, whose old file could not go either
}

// Puts a hidden file of ours in place whole: written to a temporary beside it, on disk, then
// renamed onto its name. Throws FolderWriteError.
void replaceHiddenFile(const FolderHandle& folder, const QString& name, const QByteArray& data) {
    QFile file;
    const QString temp = createTemporary(folder, name + QLatin1Char('.'), file);
    try {
        check(writeAll(file, data));
        check(syncToDisk(file));
        closeChecked(file);
        QString reason;
        if (!folder.rename(temp, name, &reason))
            throw FolderWriteError{reason};
    } catch (...) {
        file.close();
        folder.remove(temp);
        throw;
    }
}

// The program's files in the folder must be its own before anything is read or written.
void requireOwnEntries(const FolderHandle& folder) {
    for (const QString& name : {markerName, recordName}) {
        const EntryFacts f = folder.facts(name);
        if (f.exists() && !f.ownFile(true))
            throw EForeignEntry(folder.notOurs(name, f) + QStringLiteral("; nothing was changed"));
    }
}

// The files an update has put in the folder. The temporaries not renamed are removed when it
// ends, by success or failure; the marker too while nothing was touched. Once the update
// touched the folder, the marker stays until its record is written.
class Staging {
public:
    explicit Staging(const FolderHandle& folder) : folder_(folder) {}
    ~Staging() {
        removeAll();
        if (marker_ && !touched_)
            folder_.remove(markerName);
    }

    // The first marker is made new, never through what stands at its name: cut short, it
    // still tells of an update.
    void writeMarker(const UpdateMarker& marker) {
        QFile file;
        QString reason;
        if (!folder_.createNew(markerName, file, &reason)) {
            const EntryFacts f = folder_.facts(markerName);
            if (f.exists() && !f.ownFile(true))
                throw EForeignEntry(folder_.notOurs(markerName, f) +
                                    QStringLiteral("; nothing was changed"));
            throw FolderWriteError{reason};
        }
        marker_ = true;
        check(writeAll(file, markerText(marker, nullptr)));
        check(syncToDisk(file));
        closeChecked(file);
    }
    // From here on, a recovery finishes the update: the marker is replaced whole, after the
    // temporaries' names are on disk.
    void markReplacing(const UpdateMarker& marker, const Replacing& r) {
        folder_.sync();
        replaceHiddenFile(folder_, markerName, markerText(marker, &r));
        folder_.sync();
        touched_ = true;
    }
    bool touched() const { return touched_; }
    void add(const QString& temp) { temps_.append(temp); }
    void discard(const QString& temp) {
        if (temps_.removeOne(temp))
            folder_.remove(temp);
    }
    void removeAll() {
        for (const QString& t : temps_)
            folder_.remove(t);
        temps_.clear();
    }

private:
    const FolderHandle& folder_;
    QStringList temps_;
    bool marker_ = false;
    bool touched_ = false;
};

QString noneReadable(qsizetype selected, const QList<MissingBout>& missing) {
    const auto named = std::find_if(missing.begin(), missing.end(),
                                    [](const MissingBout& m) { return !m.source.isEmpty(); });
    const QString example = named == missing.end() ? QString() : named->source;
    const QString why = named == missing.end() || named->reason.isEmpty()
                            ? QString()
                            : QStringLiteral(": ") + named->reason;
    return QStringLiteral("None of the %1 selected bouts' sound files can be read (for example "
                          "\"%2\"%3); the playback folder was left as it is")
        .arg(selected)
        .arg(QDir::toNativeSeparators(example), why);
}

FolderRecord readRecord(const FolderHandle& folder) {
    FolderRecord r;
    QFile file;
    if (!folder.openOwn(recordName, true, file))
        return r;
    const QJsonObject o = QJsonDocument::fromJson(file.read(16 * 1024 * 1024)).object();
    r.confirmed = o.value(QStringLiteral("confirmed")).toBool();
    r.files = stringsOf(o.value(QStringLiteral("files")));
    return r;
}

QString writeRecord(const FolderHandle& folder, const FolderRecord& record) {
    const EntryFacts f = folder.facts(recordName);
    if (f.exists() && !f.ownFile(true))
        return folder.notOurs(recordName, f);
    const QJsonObject o{{QStringLiteral("confirmed"), record.confirmed},
                        {QStringLiteral("files"), toJson(record.files)}};
    try {
        replaceHiddenFile(folder, recordName, QJsonDocument(o).toJson(QJsonDocument::Compact));
    } catch (const FolderWriteError& e) {
        return e.reason;
    }
    return QString();
}

void keepPlaced(const FolderHandle& folder, const QStringList& copied) {
    if (!folder.facts(recordName).exists())
        return;
    FolderRecord record = readRecord(folder);
    record.files.clear();
    for (const QString& source : copied)
        record.files.append(boutFileName(source));
    writeRecord(folder, record);
}

} // namespace

FolderRecord readFolderRecord(const QString& folder) {
    try {
        return readRecord(FolderHandle(folder));
    } catch (const EInOutError&) {
        return {};
    }
}

QString writeFolderRecord(const QString& folder, const FolderRecord& record) {
    try {
        return writeRecord(FolderHandle(folder), record);
    } catch (const EInOutError& e) {
        return e.message();
    }
}

QStringList foreignFiles(const FolderHandle& folder, const QStringList& listed,
                         const FolderRecord& record) {
    QStringList foreign;
    for (const QString& name : listed)
        if (!record.files.contains(name) && !madeReadOnly(folder.facts(name)))
            foreign.append(name);
    return foreign;
}

QStringList foreignFiles(const QString& folder, const QStringList& listed,
                         const FolderRecord& record) {
    try {
        return foreignFiles(FolderHandle(folder), listed, record);
    } catch (const EInOutError&) {
        return {};
    }
}

QString foreignFilesQuestion(const QString& folder, const QStringList& foreign) {
    QStringList shown = foreign.mid(0, 5);
    if (foreign.size() > 5)
        shown.append(QStringLiteral("\u2026"));
    return QStringLiteral("The next update deletes the %1 %2 in %3 (%4). Use it as the playback "
                          "folder?")
        .arg(foreign.size())
        .arg(foreign.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"),
             QDir::toNativeSeparators(folder), shown.join(QStringLiteral(", ")));
}

bool reservedFileName(const QString& name) {
    return name.startsWith(QStringLiteral(".trillmate-"));
}

bool copyReplacing(const QString& source, const QString& target) {
    const QFileInfo targetInfo(target);
    try {
        const FolderHandle folder(targetInfo.absolutePath());
        QString why;
        const std::optional<QString> temp = stage(source, folder, &why);
        if (!temp)
            return false;
        if (!folder.rename(*temp, targetInfo.fileName())) {
            folder.remove(*temp);
            return false;
        }
        return true;
    } catch (const FolderWriteError&) {
        return false;
    } catch (const EInOutError&) {
        return false;
    }
}

namespace {

// Stages every bout it can, newest first; of bouts that share a name the last is placed.
// Fills the result's copied and missing, and the plan of placements.
void stageAll(const FolderHandle& folder, const QList<SelectedBout>& bouts, Staging& staging,
              QMap<QString, QString>& plan, ReplaceResult& result,
              const std::function<void(const QString&)>& onStep) {
    QMap<QString, qsizetype> placedAt;               // name: the bout placed under it
    QList<std::optional<QString>> why(bouts.size()); // a missing bout's reason
    for (qsizetype i = 0; i < bouts.size(); ++i) {
        const QString& source = bouts[i].local;
        const QString name = boutFileName(bouts[i].file);
        if (const auto reason = unreadable(bouts[i])) {
            why[i] = *reason;
            continue;
        }
        if (name.isEmpty()) {
            why[i] = QStringLiteral("no file name");
            continue;
        }
        if (reservedFileName(name)) {
            why[i] = QStringLiteral("reserved name");
            continue;
        }
        const EntryFacts target = folder.facts(name);
        if (target.kind == EntryFacts::Kind::Folder || madeReadOnly(target)) {
            why[i] = QString();
            continue;
        }
        if (const QString unheld = unholdableName(folder, name); !unheld.isEmpty()) {
            why[i] = unheld;
            continue;
        }
        QString reason;
        const std::optional<QString> temp = stage(source, folder, &reason);
        if (!temp) {
            why[i] = reason;
            continue;
        }
        staging.add(*temp);
        if (const auto earlier = plan.constFind(name); earlier != plan.cend())
            staging.discard(*earlier);
        plan.insert(name, *temp);
        placedAt.insert(name, i);
        if (onStep)
            onStep(QStringLiteral("staged ") + name);
    }
    // Counted per file placed: a bout whose name a later one took is not in the folder.
    for (qsizetype i = 0; i < bouts.size(); ++i) {
        if (why[i]) {
            result.missing.append({bouts[i].file, *why[i]});
            continue;
        }
        const qsizetype placed = placedAt.value(boutFileName(bouts[i].file));
        if (placed == i) {
            result.copied.append(bouts[i].file);
            if (bouts[i].mapped)
                result.localOf.insert(bouts[i].file, bouts[i].local);
        } else
            result.missing.append(
                {bouts[i].file, QStringLiteral("same name as %1").arg(bouts[placed].recnum)});
    }
}

} // namespace

ReplaceResult replacePlaybackList(const FolderHandle& folder, FileListing& list,
                                  const QList<SelectedBout>& bouts,
                                  const std::function<void()>& pause, const UpdateMarker& marker,
                                  const std::function<void(const QString&)>& onStep,
                                  QStringList* deleted, bool* touched) {
    QStringList sources; // the readable ones, where they are read
    QList<MissingBout> all;
    for (const SelectedBout& b : bouts) {
        if (const auto reason = unreadable(b))
            all.append({b.file, *reason});
        else
            sources.append(b.local);
    }
    if (sources.isEmpty())
        throw EInOutError(noneReadable(bouts.size(), all));
    const QString& path = folder.path();
    // A recording kept in the playback folder would be deleted with the old list.
    for (const QString& s : sources)
        if (folderContains(path, QFileInfo(s).absolutePath()))
            throw EInOutError(
                QStringLiteral("The sound file %1 of a selected bout lies in the "
                               "playback folder %2: the update was refused and "
                               "nothing was deleted")
                    .arg(QDir::toNativeSeparators(s), QDir::toNativeSeparators(path)));

    QSet<QString> sourceFiles; // never deleted: a selected bout's own sound file (a link to it)
    for (const QString& s : sources)
        sourceFiles.insert(fileIdentity(s));

    QMap<QString, QString> plan; // name: its staged temporary
    ReplaceResult result;
    Staging staging(folder);
    Replacing replacing;
    try {
        staging.writeMarker(marker);
        stageAll(folder, bouts, staging, plan, result, onStep);
        if (result.copied.isEmpty())
            throw EInOutError(noneReadable(bouts.size(), result.missing));
        for (const QString& name : list.items()) {
            const EntryFacts f = folder.facts(name);
            if (!f.exists() || sourceFiles.contains(f.identity) || madeReadOnly(f) ||
                f.kind == EntryFacts::Kind::Folder)
                continue;
            replacing.deletions.append(name);
        }
        for (auto it = plan.cbegin(); it != plan.cend(); ++it)
            replacing.placements.append({*it, it.key()});
        replacing.selected = int(bouts.size());
        replacing.result = result;
        staging.markReplacing(marker, replacing);
        if (touched)
            *touched = true;
    } catch (const FolderWriteError& e) {
        staging.removeAll();
        throw EInOutError(QStringLiteral("The playback folder %1 cannot be written (%2); it was "
                                         "left as it is")
                              .arg(QDir::toNativeSeparators(path), e.reason));
    }

    QString reason;
    const CarriedOut done = carryOut(
        folder, replacing,
        [&] {
            list.setItems(folder.list());
            pause();
        },
        onStep, &reason, false, deleted ? deleted : &result.deleted);
    if (deleted)
        result.deleted = *deleted;
    settleHeld(result, done);
    const QStringList& failed = done.failed;
    if (!failed.isEmpty())
        throw EInOutError(QStringLiteral("%1 of the new sound files could not be put in the "
                                         "playback folder %2 (%3): %4")
                              .arg(failed.size())
                              .arg(QDir::toNativeSeparators(path), reason, failed.join(", ")));
    list.setItems(folder.list());
    return result;
}

ReplaceResult replacePlaybackList(FileListing& list, const QList<SelectedBout>& sources,
                                  const std::function<void()>& pause, const UpdateMarker& marker,
                                  const std::function<void(const QString&)>& onStep,
                                  QStringList* deleted) {
    const FolderHandle folder(list.directory());
    requireOwnEntries(folder);
    bool touched = false;
    struct MarkerGone {
        const FolderHandle& folder;
        const bool& touched;
        ~MarkerGone() {
            if (touched)
                folder.remove(markerName);
        }
    } gone{folder, touched};
    return replacePlaybackList(folder, list, sources, pause, marker, onStep, deleted, &touched);
}

namespace {

// Removes what is left of this program's temporaries; never anyone else's.
void removeOwnTemporaries(const FolderHandle& folder) {
    for (const QString& name : folder.names())
        if (ownTemporary.match(name).hasMatch() && folder.facts(name).ownFile(false))
            folder.remove(name);
}

ReplaceResult carryOutRecovery(const FolderHandle& folder, const Replacing& r) {
    QString reason;
    ReplaceResult done = r.result;
    const CarriedOut carried = carryOut(folder, r, {}, {}, &reason, true, nullptr);
    // The update's deletions, whether the kill came before or after them: each listed name is
    // gone now, or taken by its new file (unless a program held it, and its old file stays).
    QStringList placed;
    for (const Placement& p : r.placements)
        if (!carried.heldPlacements.contains(p.name))
            placed.append(p.name);
    for (const QString& name : r.deletions)
        if (bareName(name) && (placed.contains(name) || !folder.facts(name).exists()))
            done.deleted.append(name);
    for (const QString& name : carried.failed)
        unplace(done, name, reason);
    settleHeld(done, carried);
    return done;
}

} // namespace

namespace {

// The marker, if there is one; only one of the program's own is read, and another is left
// where it is, holding the folder until it goes.
std::optional<MarkerContents> readOwnMarker(const FolderHandle& folder) {
    const EntryFacts f = folder.facts(markerName);
    if (!f.exists())
        return std::nullopt;
    QFile file;
    if (!f.ownFile(true) || !folder.openOwn(markerName, true, file))
        throw EForeignEntry(folder.notOurs(markerName, f) +
                            QStringLiteral("; the playback folder is held until it is removed"));
    return parseMarker(file.read(16 * 1024 * 1024));
}

UpdateReport recordedReport(const QJsonObject& o) {
    UpdateReport r;
    r.outcome = o.value(QStringLiteral("outcome")).toString() ==
                        outcomeWord(UpdateReport::Outcome::Replaced)
                    ? UpdateReport::Outcome::Replaced
                    : UpdateReport::Outcome::Error;
    r.finished = QDateTime::fromString(o.value(QStringLiteral("finished")).toString(), Qt::ISODate);
    r.selected = o.value(QStringLiteral("selected")).toInt();
    r.copied = stringsOf(o.value(QStringLiteral("copied")));
    r.missing = missingOf(o.value(QStringLiteral("missing")));
    r.deleted = stringsOf(o.value(QStringLiteral("deleted")));
    r.held = stringsOf(o.value(QStringLiteral("held")));
    r.error = o.value(QStringLiteral("error")).toString();
    r.dbHost = o.value(QStringLiteral("db_host")).toString();
    r.localOf = localOf(o.value(QStringLiteral("local")));
    return r;
}

void dropMarker(const FolderHandle& folder) {
    removeOwnTemporaries(folder);
    folder.remove(markerName);
    folder.sync();
}

std::optional<InterruptedUpdate> recoverFrom(const FolderHandle& folder,
                                             const std::optional<MarkerContents>& c) {
    std::optional<InterruptedUpdate> found;
    if (c) {
        found.emplace();
        found->marker = c->marker;
        if (c->phase == phaseReplacing) {
            found->selected = c->replacing.selected;
            found->completed = carryOutRecovery(folder, c->replacing);
            keepPlaced(folder, found->completed->copied);
        } else if (c->phase == phaseDone) {
            found->recorded = recordedReport(c->whole);
        }
        dropMarker(folder);
    } else {
        removeOwnTemporaries(folder);
    }
    return found;
}

} // namespace

std::optional<InterruptedUpdate> recoverInterruptedUpdate(const FolderHandle& folder) {
    return recoverFrom(folder, readOwnMarker(folder));
}

std::optional<InterruptedUpdate> recoverInterruptedUpdate(const QString& folder) {
    return recoverInterruptedUpdate(FolderHandle(folder));
}

std::optional<UpdateReport> PlaybackUpdater::recover(const FolderHandle& folder) {
    // The marker goes last, after the record: a kill in between leaves it to say so again,
    // and the record's update id keeps a second one from being written.
    const std::optional<MarkerContents> c = readOwnMarker(folder);
    if (c && !c->marker.id.isEmpty() && log_.holdsUpdate(c->marker.id)) {
        if (c->phase == phaseReplacing)
            carryOutRecovery(folder, c->replacing);
        dropMarker(folder);
        return std::nullopt;
    }
    const std::optional<InterruptedUpdate> found = recoverFrom(folder, c);
    if (!found)
        return std::nullopt;
    const UpdateMarker& marker = found->marker;
    UpdateReport report;
    if (found->recorded) {
        report = *found->recorded;
    } else {
        report.outcome = UpdateReport::Outcome::Interrupted;
        report.started = marker.started;
        if (found->completed) {
            report.completed = true;
            report.selected = found->selected;
            report.copied = found->completed->copied;
            report.localOf = found->completed->localOf;
            report.missing = found->completed->missing;
            report.deleted = found->completed->deleted;
            report.held = found->completed->held;
        }
    }
    report.trigger = marker.trigger;
    report.birdId = marker.birdId;
    report.minDuration = marker.minDuration;
    report.maxDuration = marker.maxDuration;
    report.playbackFolder = folder.path();
    report.updateId = marker.id;
    record(report, found->recorded && report.finished.isValid());
    return report;
}

std::optional<UpdateReport> PlaybackUpdater::recover(const QString& folder) {
    return recover(FolderHandle(folder));
}

UpdateReport PlaybackUpdater::run(MyQuery& query, const UpdateRequest& request,
                                  const std::function<void()>& pause, UpdateGate* gate) {
    UpdateReport report;
    report.trigger = request.trigger;
    report.birdId = request.birdId;
    report.minDuration = request.minDuration;
    report.maxDuration = request.maxDuration;
    report.playbackFolder = request.folder;
    report.listing = request.listed;
    std::optional<FolderHandle> folder;
    bool touched = false;
    UpdateMarker marker;
    try {
        // Checked again here: the birds, and so the refused folders, may be newer than the
        // folder's choice.
        if (const auto problem = playbackFolderProblem(request.folder, request.birds))
            throw EInOutError(*problem + QStringLiteral("; nothing was touched"));
        QList<SelectedBout> files =
            selectBouts(query, request.birdId, request.minDuration, request.maxDuration);
        applyPathRules(files, request.paths);
        report.unmapped = firstUnmapped(files);
        report.dbHost = query.connection()->hostInUse();
        report.selected = int(files.size());
        if (gate && !gate->enter()) {
            report.dropped = true;
            return report;
        }
        folder.emplace(request.folder, request.folderIdentity, request.folderViaLink);
        recover(*folder);
        requireOwnEntries(*folder);
        if (files.isEmpty()) {
            report.outcome = UpdateReport::Outcome::NoMatch;
        } else {
            FolderRecord record = readRecord(*folder);
            record.confirmed = record.confirmed || request.confirmed;
            if (!record.confirmed) {
                const QStringList foreign = foreignFiles(*folder, request.listed, record);
                if (!foreign.isEmpty())
                    throw EInOutError(
                        QStringLiteral("The playback folder %1 holds files the program did not "
                                       "put there (%2) and was never confirmed as the playback "
                                       "folder: nothing was deleted; press \"Update sounds\" to "
                                       "be asked")
                            .arg(QDir::toNativeSeparators(request.folder),
                                 foreign.mid(0, 5).join(QStringLiteral(", "))));
            }
            FileListing listing(request.folder, request.listed);
            marker = {request.birdId,
                      request.minDuration,
                      request.maxDuration,
                      request.trigger,
                      QDateTime::currentDateTime(),
                      QUuid::createUuid().toString(QUuid::WithoutBraces)};
            report.updateId = marker.id;
            const ReplaceResult result = replacePlaybackList(*folder, listing, files, pause, marker,
                                                             onStep_, &report.deleted, &touched);
            report.copied = result.copied;
            report.held = result.held;
            report.localOf = result.localOf;
            report.missing = result.missing;
            report.listing = listing.items();
            report.outcome = UpdateReport::Outcome::Replaced;
            // What is ours from now on, kept where it matters: a folder the lab did not name
            // in its settings or session. One that cannot be written only means that the
            // folder is asked about again.
            if (!request.confirmed || folder->facts(recordName).exists()) {
                record.files.clear();
                for (const QString& source : result.copied)
                    record.files.append(boutFileName(source));
                writeRecord(*folder, record);
            }
        }
    } catch (...) {
        report.outcome = UpdateReport::Outcome::Error;
        report.error = currentExceptionMessage();
        try {
            throw;
        } catch (const EForeignEntry&) {
            report.folderHeld = true;
        } catch (...) {
        }
        // What the folder holds now, whatever step failed.
        try {
            report.listing = folder ? folder->list() : FolderHandle(request.folder).list();
        } catch (...) {
            report.listing.clear();
        }
    }
    if (touched) {
        // The folder holds what the report says; a kill from here on still leaves one record.
        report.finished = QDateTime::currentDateTime();
        try {
            replaceHiddenFile(*folder, markerName, doneMarkerText(marker, report));
        } catch (const FolderWriteError&) {
            // the replacing phase's marker stays: a recovery finds its id in the log
        }
        if (onStep_)
            onStep_(QStringLiteral("done"));
    }
    record(report, touched);
    if (touched) {
        if (onStep_)
            onStep_(QStringLiteral("recorded"));
        folder->remove(markerName);
        folder->sync();
    }
    return report;
}

void PlaybackUpdater::record(UpdateReport& report, bool keepTime) {
    if (!keepTime || !report.finished.isValid())
        report.finished = QDateTime::currentDateTime();
    report.profile = profile_;
    const QString error = log_.append(report);
    report.logError = error.isEmpty()
                          ? QString()
                          : QDir::toNativeSeparators(log_.path()) + QStringLiteral(": ") + error;
}

} // namespace trillmate
