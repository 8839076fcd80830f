#include "playback_update.h"

#include "bird_records/database.h"
#include "runtime/errors.h"
#include "runtime/file_io.h"
#include "runtime/file_listing.h"
#include "runtime/folder_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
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
        bouts.append({file.isNull() ? QString() : file.toString(),
                      query.fieldByName(QStringLiteral("recnum")).toLongLong(),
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

void setHidden([[maybe_unused]] const QString& path, [[maybe_unused]] bool hidden) {
#ifdef Q_OS_WIN
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD attributes = GetFileAttributesW(native.c_str());
    SetFileAttributesW(native.c_str(), hidden ? attributes | FILE_ATTRIBUTE_HIDDEN
                                              : attributes & ~DWORD(FILE_ATTRIBUTE_HIDDEN));
#endif
}

void check(const QString& error) {
    if (!error.isEmpty())
        throw FolderWriteError{error};
}

void closeChecked(QFileDevice& file) {
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw FolderWriteError{file.errorString()};
}

// A file whose owner-write bit the lab cleared (root could still delete it).
bool madeReadOnly(const QFileInfo& info) {
    return info.isFile() && !(info.permissions() & QFileDevice::WriteOwner);
}

bool readableFile(const QString& source) {
    const QFileInfo info(source);
    return !source.isEmpty() && info.isFile() && info.isReadable();
}

// A copy is never more open than its source: the source's bits, at most 0644, less the umask.
void setCopyMode([[maybe_unused]] QFileDevice& copy, [[maybe_unused]] const QFileDevice& source) {
#ifdef Q_OS_UNIX
    struct stat st;
    const mode_t bits = ::fstat(source.handle(), &st) == 0 ? st.st_mode & 0644 : 0600;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(copy.handle(), bits & ~mask);
#endif
}

// Copies source to a new hidden temporary in folder, on disk when it returns. Returns its
// path, or nothing when the source cannot be read, with the system's reason in `why` when
// the failure came while reading. Throws FolderWriteError.
std::optional<QString> stage(const QString& source, const QString& folder, QString* why) {
    if (!readableFile(source))
        return std::nullopt;
    QFile from(source);
    if (!from.open(QIODevice::ReadOnly)) {
        *why = from.errorString();
        return std::nullopt;
    }
    QTemporaryFile temp(withTrailingSeparator(folder) + stagePrefix + QStringLiteral("XXXXXX"));
    if (!temp.open())
        throw FolderWriteError{temp.errorString()};
    setHidden(temp.fileName(), true);
    constexpr qint64 chunk = 256 * 1024;
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = from.read(buffer.data(), chunk);
        if (n < 0) {
            *why = from.errorString();
            return std::nullopt; // the temporary is removed with `temp`
        }
        if (n == 0)
            break;
        check(writeAll(temp, QByteArray::fromRawData(buffer.constData(), n)));
    }
    setCopyMode(temp, from);
    check(syncToDisk(temp));
    closeChecked(temp);
    temp.setAutoRemove(false);
    return temp.fileName();
}

// Why the folder's filesystem cannot hold a name (vfat, exFAT and CIFS refuse a ':'), or
// nothing. Tried on a hidden file of our own, so that no stray name is ever seen.
QString unholdableName([[maybe_unused]] const QString& dir, const QString& name) {
    static const QRegularExpression portable(QStringLiteral("^[A-Za-z0-9 ._()+,=@~-]*$"));
    if (portable.match(name).hasMatch() || QFileInfo::exists(dir + name))
        return QString();
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(dir + probePrefix + name);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        switch (errno) {
        case ENAMETOOLONG: // the prefix may be what makes it too long
        case EEXIST:       // a leftover probe is no verdict
            return QString();
        case EACCES:
        case EROFS:
        case ENOSPC:
        case EDQUOT:
            throw FolderWriteError{systemReason()};
        default:
            return systemReason();
        }
    }
    ::close(fd);
    ::unlink(path.constData());
#endif
    return QString();
}

bool renameOnto(const QString& from, const QString& to, QString* reason) {
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(to.toStdU16String()), ec);
    if (ec) {
        if (reason)
            *reason = QString::fromStdString(ec.message());
        return false;
    }
    setHidden(to, false);
    return true;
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

QByteArray markerText(const UpdateMarker& m, const Replacing* r) {
    QJsonObject o{
        {QStringLiteral("bird"), m.birdId},
        {QStringLiteral("min_duration_ms"), m.minDuration},
        {QStringLiteral("max_duration_ms"), m.maxDuration},
        {QStringLiteral("trigger"), triggerWord(m.trigger)},
        {QStringLiteral("started"), isoWithOffset(m.started)},
        {QStringLiteral("phase"), r ? QStringLiteral("replacing") : QStringLiteral("staging")}};
    if (r) {
        QJsonArray placements, missing;
        for (const Placement& p : r->placements)
            placements.append(QJsonArray{p.temp, p.name});
        for (const MissingBout& b : r->result.missing)
            missing.append(QJsonArray{b.source, b.reason});
        o.insert(QStringLiteral("delete"), toJson(r->deletions));
        o.insert(QStringLiteral("place"), placements);
        o.insert(QStringLiteral("selected"), r->selected);
        o.insert(QStringLiteral("copied"), toJson(r->result.copied));
        o.insert(QStringLiteral("missing"), missing);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A marker cut short by the kill still tells that an update never ended; only a whole one in
// the replacing phase (written by a rename) is carried on.
std::optional<Replacing> readMarker(const QString& path, UpdateMarker* m) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(file.read(16 * 1024 * 1024), &error).object();
    m->birdId = o.value(QStringLiteral("bird")).toString();
    m->minDuration = o.value(QStringLiteral("min_duration_ms")).toInt();
    m->maxDuration = o.value(QStringLiteral("max_duration_ms")).toInt();
    m->trigger =
        triggerFromWord(o.value(QStringLiteral("trigger")).toString()).value_or(m->trigger);
    m->started = QDateTime::fromString(o.value(QStringLiteral("started")).toString(), Qt::ISODate);
    if (error.error != QJsonParseError::NoError ||
        o.value(QStringLiteral("phase")).toString() != QStringLiteral("replacing"))
        return std::nullopt;
    Replacing r;
    r.deletions = stringsOf(o.value(QStringLiteral("delete")));
    for (const QJsonValue& p : o.value(QStringLiteral("place")).toArray()) {
        const QStringList pair = stringsOf(p);
        if (pair.size() == 2)
            r.placements.append({pair[0], pair[1]});
    }
    r.selected = o.value(QStringLiteral("selected")).toInt();
    r.result.copied = stringsOf(o.value(QStringLiteral("copied")));
    for (const QJsonValue& b : o.value(QStringLiteral("missing")).toArray()) {
        const QStringList pair = stringsOf(b);
        r.result.missing.append({pair.value(0), pair.value(1)});
    }
    return r;
}

// A name that only a bare name can be: no separator, not "." or "..".
bool bareName(const QString& name) {
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// Does what an update left to do after staging: deletes the old list (never a name a new file
// takes: its rename replaces it, and may already have) and renames the new files onto their
// names. Returns the names that could not be placed, with the last reason.
QStringList carryOut(const QString& dir, const Replacing& r, const std::function<void()>& pause,
                     const std::function<void(const QString&)>& onStep, QString* reason,
                     bool recovering, QStringList* deleted) {
    QSet<QString> placed;
    for (const Placement& p : r.placements)
        placed.insert(p.name);
    for (const QString& name : r.deletions) {
        if (!bareName(name) || (recovering && placed.contains(name)))
            continue;
        if (QFile::remove(dir + name) && deleted)
            deleted->append(name);
        if (onStep)
            onStep(QStringLiteral("deleted ") + name);
    }
    if (pause)
        pause();
    QStringList failed;
    for (const Placement& p : r.placements) {
        if (!bareName(p.temp) || !bareName(p.name) || !ownTemporary.match(p.temp).hasMatch())
            continue;
        if (recovering && !QFileInfo::exists(dir + p.temp))
            continue; // renamed before the kill
        if (renameOnto(dir + p.temp, dir + p.name, reason)) {
            if (onStep)
                onStep(QStringLiteral("renamed ") + p.name);
        } else {
            failed.append(p.name);
        }
    }
    syncFolder(dir);
    return failed;
}

// Puts a hidden file of ours in place whole: written to a temporary beside it, on disk, then
// renamed onto its name. Throws FolderWriteError.
void replaceHiddenFile(const QString& dir, const QString& name, const QByteArray& data) {
    QTemporaryFile file(dir + name + QStringLiteral(".XXXXXX"));
    if (!file.open())
        throw FolderWriteError{file.errorString()};
    check(writeAll(file, data));
    check(syncToDisk(file));
    closeChecked(file);
    QString reason;
    if (!renameOnto(file.fileName(), dir + name, &reason))
        throw FolderWriteError{reason};
    file.setAutoRemove(false);
    setHidden(dir + name, true);
}

// The files an update has put in the folder. Whatever is left of them when it ends, by success
// or failure, is removed: the temporaries not renamed, and the marker.
class Staging {
public:
    explicit Staging(QString folder) : folder_(withTrailingSeparator(folder)) {}
    ~Staging() {
        removeAll();
        if (marker_)
            QFile::remove(folder_ + markerName);
    }

    // The first marker is written in place: cut short, it still tells of an update.
    void writeMarker(const UpdateMarker& marker) {
        QFile file(folder_ + markerName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FolderWriteError{file.errorString()};
        marker_ = true;
        setHidden(file.fileName(), true);
        check(writeAll(file, markerText(marker, nullptr)));
        check(syncToDisk(file));
        closeChecked(file);
    }
    // From here on, a recovery finishes the update: the marker is replaced whole, after the
    // temporaries' names are on disk.
    void markReplacing(const UpdateMarker& marker, const Replacing& r) {
        syncFolder(folder_);
        replaceHiddenFile(folder_, markerName, markerText(marker, &r));
        syncFolder(folder_);
    }
    void add(const QString& temp) { temps_.append(temp); }
    void discard(const QString& temp) {
        if (temps_.removeOne(temp))
            QFile::remove(temp);
    }
    void removeAll() {
        for (const QString& t : temps_)
            QFile::remove(t);
        temps_.clear();
    }

private:
    QString folder_;
    QStringList temps_;
    bool marker_ = false;
};

QString noneReadable(const QStringList& sources, const QList<MissingBout>& missing) {
    const auto named = std::find_if(missing.begin(), missing.end(),
                                    [](const MissingBout& m) { return !m.source.isEmpty(); });
    const QString example = named == missing.end() ? QString() : named->source;
    const QString why = named == missing.end() || named->reason.isEmpty()
                            ? QString()
                            : QStringLiteral(": ") + named->reason;
    return QStringLiteral("None of the %1 selected bouts' sound files can be read (for example "
                          "\"%2\"%3); the playback folder was left as it is")
        .arg(sources.size())
        .arg(QDir::toNativeSeparators(example), why);
}

} // namespace

bool hasFolderRecord(const QString& folder) {
    return QFileInfo::exists(withTrailingSeparator(folder) + recordName);
}

FolderRecord readFolderRecord(const QString& folder) {
    FolderRecord r;
    QFile file(withTrailingSeparator(folder) + recordName);
    if (!file.open(QIODevice::ReadOnly))
        return r;
    const QJsonObject o = QJsonDocument::fromJson(file.read(16 * 1024 * 1024)).object();
    r.confirmed = o.value(QStringLiteral("confirmed")).toBool();
    r.files = stringsOf(o.value(QStringLiteral("files")));
    return r;
}

QString writeFolderRecord(const QString& folder, const FolderRecord& record) {
    const QJsonObject o{{QStringLiteral("confirmed"), record.confirmed},
                        {QStringLiteral("files"), toJson(record.files)}};
    try {
        replaceHiddenFile(withTrailingSeparator(folder), recordName,
                          QJsonDocument(o).toJson(QJsonDocument::Compact));
    } catch (const FolderWriteError& e) {
        return e.reason;
    }
    return QString();
}

QStringList foreignFiles(const QString& folder, const QStringList& listed,
                         const FolderRecord& record) {
    QStringList foreign;
    for (const QString& name : listed)
        if (!record.files.contains(name) &&
            !madeReadOnly(QFileInfo(withTrailingSeparator(folder) + name)))
            foreign.append(name);
    return foreign;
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
    std::optional<QString> temp;
    QString why;
    try {
        temp = stage(source, targetInfo.absolutePath(), &why);
    } catch (const FolderWriteError&) {
        return false;
    }
    if (!temp)
        return false;
    if (!renameOnto(*temp, target, nullptr)) {
        QFile::remove(*temp);
        return false;
    }
    return true;
}

ReplaceResult replacePlaybackList(FileListing& list, const QList<SelectedBout>& bouts,
                                  const std::function<void()>& pause, const UpdateMarker& marker,
                                  const std::function<void(const QString&)>& onStep,
                                  QStringList* deleted) {
    QStringList sources;
    for (const SelectedBout& b : bouts)
        sources.append(b.file);
    if (!std::any_of(sources.begin(), sources.end(), readableFile)) {
        QList<MissingBout> all;
        for (const QString& s : sources)
            all.append({s, QString()});
        throw EInOutError(noneReadable(sources, all));
    }
    const QString folder = list.directory();
    if (!QFileInfo(folder).isDir())
        throwMissingFolder(folder);
    const QString dir = withTrailingSeparator(folder);
    // A recording kept in the playback folder would be deleted with the old list.
    for (const QString& s : sources)
        if (readableFile(s) && folderContains(folder, QFileInfo(s).absolutePath()))
            throw EInOutError(
                QStringLiteral("The sound file %1 of a selected bout lies in the "
                               "playback folder %2: the update was refused and "
                               "nothing was deleted")
                    .arg(QDir::toNativeSeparators(s), QDir::toNativeSeparators(folder)));

    QSet<QString> sourceFiles; // never deleted: a selected bout's own sound file (a link to it)
    for (const QString& s : sources)
        if (readableFile(s))
            sourceFiles.insert(fileIdentity(s));

    QMap<QString, QString> plan;                       // name: its staged temporary
    QMap<QString, qsizetype> placedAt;                 // name: the bout placed under it
    QList<std::optional<QString>> why(sources.size()); // a missing bout's reason
    ReplaceResult result;
    Staging staging(folder);
    Replacing replacing;
    try {
        staging.writeMarker(marker);
        for (qsizetype i = 0; i < sources.size(); ++i) {
            const QString& source = sources[i];
            const QString name = boutFileName(source);
            if (source.isEmpty() || !readableFile(source)) {
                why[i] = QString();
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
            const QFileInfo targetInfo(dir + name);
            if (targetInfo.isDir() || madeReadOnly(targetInfo)) {
                why[i] = QString();
                continue;
            }
            if (const QString unheld = unholdableName(dir, name); !unheld.isEmpty()) {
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
        for (qsizetype i = 0; i < sources.size(); ++i) {
            if (why[i]) {
                result.missing.append({sources[i], *why[i]});
                continue;
            }
            const qsizetype placed = placedAt.value(boutFileName(sources[i]));
            if (placed == i)
                result.copied.append(sources[i]);
            else
                result.missing.append(
                    {sources[i], QStringLiteral("same name as %1").arg(bouts[placed].recnum)});
        }
        if (result.copied.isEmpty())
            throw EInOutError(noneReadable(sources, result.missing));

        for (int i = 0; i < list.count(); ++i) {
            const QString path = list.fileName(i);
            if (sourceFiles.contains(fileIdentity(path)) || madeReadOnly(QFileInfo(path)))
                continue;
            replacing.deletions.append(list.items().at(i));
        }
        for (auto it = plan.cbegin(); it != plan.cend(); ++it)
            replacing.placements.append({QFileInfo(*it).fileName(), it.key()});
        replacing.selected = int(sources.size());
        replacing.result = result;
        staging.markReplacing(marker, replacing);
    } catch (const FolderWriteError& e) {
        staging.removeAll();
        throw EInOutError(QStringLiteral("The playback folder %1 cannot be written (%2); it was "
                                         "left as it is")
                              .arg(QDir::toNativeSeparators(folder), e.reason));
    }

    QString reason;
    const QStringList failed = carryOut(
        dir, replacing,
        [&] {
            list.update();
            pause();
        },
        onStep, &reason, false, deleted ? deleted : &result.deleted);
    if (deleted)
        result.deleted = *deleted;
    if (!failed.isEmpty())
        throw EInOutError(QStringLiteral("%1 of the new sound files could not be put in the "
                                         "playback folder %2 (%3): %4")
                              .arg(failed.size())
                              .arg(QDir::toNativeSeparators(folder), reason, failed.join(", ")));
    list.update();
    return result;
}

std::optional<InterruptedUpdate> recoverInterruptedUpdate(const QString& folder) {
    const QDir dir(folder);
    const QString markerPath = dir.filePath(markerName);
    std::optional<InterruptedUpdate> found;
    if (QFileInfo(markerPath).isFile()) {
        found.emplace();
        if (std::optional<Replacing> r = readMarker(markerPath, &found->marker)) {
            QString reason;
            ReplaceResult done = r->result;
            const QStringList failed =
                carryOut(withTrailingSeparator(folder), *r, {}, {}, &reason, true, nullptr);
            // The update's deletions, whether the kill came before or after them: each listed
            // name is gone now, or taken by its new file.
            QStringList placed;
            for (const Placement& p : r->placements)
                placed.append(p.name);
            for (const QString& name : r->deletions)
                if (placed.contains(name) || !QFileInfo::exists(dir.filePath(name)))
                    done.deleted.append(name);
            for (const QString& name : failed)
                for (qsizetype i = done.copied.size() - 1; i >= 0; --i)
                    if (boutFileName(done.copied[i]) == name)
                        done.missing.append({done.copied.takeAt(i), reason});
            found->selected = r->selected;
            found->completed = done;
            if (hasFolderRecord(folder)) {
                FolderRecord record = readFolderRecord(folder);
                record.files.clear();
                for (const QString& source : done.copied)
                    record.files.append(boutFileName(source));
                writeFolderRecord(folder, record);
            }
        }
    }
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (ownTemporary.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
    if (found) {
        QFile::remove(markerPath);
        syncFolder(folder);
    }
    return found;
}

std::optional<UpdateReport> PlaybackUpdater::recover(const QString& folder) {
    const std::optional<InterruptedUpdate> found = recoverInterruptedUpdate(folder);
    if (!found)
        return std::nullopt;
    const UpdateMarker& marker = found->marker;
    UpdateReport report;
    report.outcome = UpdateReport::Outcome::Interrupted;
    report.trigger = marker.trigger;
    report.birdId = marker.birdId;
    report.minDuration = marker.minDuration;
    report.maxDuration = marker.maxDuration;
    report.error = marker.started.isValid() ? isoWithOffset(marker.started) : QString();
    report.playbackFolder = folder;
    if (found->completed) {
        report.completed = true;
        report.selected = found->selected;
        report.copied = found->completed->copied;
        report.missing = found->completed->missing;
        report.deleted = found->completed->deleted;
    }
    record(report);
    return report;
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
    try {
        // Checked again here: the birds, and so the refused folders, may be newer than the
        // folder's choice.
        if (const auto problem = playbackFolderProblem(request.folder, request.birds))
            throw EInOutError(*problem + QStringLiteral("; nothing was touched"));
        const QList<SelectedBout> files =
            selectBouts(query, request.birdId, request.minDuration, request.maxDuration);
        report.dbHost = query.connection()->hostInUse();
        report.selected = int(files.size());
        if (gate && !gate->enter()) {
            report.dropped = true;
            return report;
        }
        recover(request.folder);
        if (files.isEmpty()) {
            report.outcome = UpdateReport::Outcome::NoMatch;
        } else {
            FolderRecord record = readFolderRecord(request.folder);
            record.confirmed = record.confirmed || request.confirmed;
            if (!record.confirmed) {
                const QStringList foreign = foreignFiles(request.folder, request.listed, record);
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
            const UpdateMarker marker{request.birdId, request.minDuration, request.maxDuration,
                                      request.trigger, QDateTime::currentDateTime()};
            const ReplaceResult result =
                replacePlaybackList(listing, files, pause, marker, {}, &report.deleted);
            report.copied = result.copied;
            report.missing = result.missing;
            report.listing = listing.items();
            report.outcome = UpdateReport::Outcome::Replaced;
            // What is ours from now on, kept where it matters: a folder the lab did not name
            // in its settings or session. One that cannot be written only means that the
            // folder is asked about again.
            if (!request.confirmed || hasFolderRecord(request.folder)) {
                record.files.clear();
                for (const QString& source : result.copied)
                    record.files.append(boutFileName(source));
                writeFolderRecord(request.folder, record);
            }
        }
    } catch (...) {
        report.outcome = UpdateReport::Outcome::Error;
        report.error = currentExceptionMessage();
        // What the folder holds now, whatever step failed.
        try {
            FileListing now(request.folder, {});
            now.update();
            report.listing = now.items();
        } catch (...) {
            report.listing.clear();
        }
    }
    record(report);
    return report;
}

void PlaybackUpdater::record(UpdateReport& report) {
    report.finished = QDateTime::currentDateTime();
    report.profile = profile_;
    const QString error = log_.append(report);
    report.logError = error.isEmpty()
                          ? QString()
                          : QDir::toNativeSeparators(log_.path()) + QStringLiteral(": ") + error;
}

} // namespace trillmate
