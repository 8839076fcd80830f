#include "playback_update.h"

#include "bird_records/database.h"
#include "runtime/errors.h"
#include "runtime/file_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace trillmate {

QString boutSelectionStatement(int minDuration, int maxDuration) {
    return QStringLiteral("SELECT bout_duration, file FROM bouts WHERE bird_name = :bird"
                          " AND bout_duration > %1 AND bout_duration < %2"
                          " ORDER BY recnum DESC LIMIT 10")
        .arg(minDuration)
        .arg(maxDuration);
}

QStringList selectBoutFiles(MyQuery& query, const QString& birdId, int minDuration,
                            int maxDuration) {
    query.sql().clear();
    query.sql().append(boutSelectionStatement(minDuration, maxDuration));
    query.clearBindings();
    query.bindValue(QStringLiteral(":bird"), birdId);
    query.execute();
    QStringList files;
    for (query.first(); !query.eof(); query.next()) {
        const QVariant file = query.fieldByName(QStringLiteral("file"));
        files.append(file.isNull() ? QString() : file.toString());
    }
    return files;
}

QString boutFileName(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path[i];
        if (c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':'))
            return path.mid(i + 1);
    }
    return path;
}

namespace {

const QString stagePrefix = QStringLiteral(".trillmate-stage-");
const QString markerName = QStringLiteral(".trillmate-update");
// Our own temporaries, the names of earlier versions included; never anyone else's.
const QRegularExpression ownTemporary(QStringLiteral("^\\.trillmate-(stage|copy)-[A-Za-z0-9]{6}$"));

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

QString systemReason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Writes straight to the file, so that a failure comes with the system's own reason.
void writeAll(QFileDevice& file, const QByteArray& data) {
#ifdef Q_OS_UNIX
    if (!file.flush())
        throw FolderWriteError{file.errorString()};
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(file.handle(), p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw FolderWriteError{systemReason()};
        p += n;
        left -= n;
    }
#else
    if (file.write(data) != data.size() || !file.flush())
        throw FolderWriteError{file.errorString()};
#endif
}

// Reaches the disk, as a flush does not: a full disk may only say so here.
void syncToDisk(QFileDevice& file) {
    if (!file.flush())
        throw FolderWriteError{file.errorString()};
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0)
        throw FolderWriteError{systemReason()};
#elif defined(Q_OS_WIN)
    if (_commit(file.handle()) != 0)
        throw FolderWriteError{systemReason()};
#endif
}

void closeChecked(QFileDevice& file) {
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw FolderWriteError{file.errorString()};
}

// The same file, whatever path names it: device and inode.
QString identity(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
#else
    return QFileInfo(path).canonicalFilePath();
#endif
}

// A file whose owner-write bit the lab cleared (root could still delete it).
bool madeReadOnly(const QFileInfo& info) {
    return info.isFile() && !(info.permissions() & QFileDevice::WriteOwner);
}

bool readableFile(const QString& source) {
    const QFileInfo info(source);
    return !source.isEmpty() && info.isFile() && info.isReadable();
}

void setCopyMode([[maybe_unused]] QFileDevice& file) {
#ifdef Q_OS_UNIX
    // A temporary file is made 0600; a copy is readable by all, whatever the source's bits.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(file.handle(), 0644 & ~mask);
#endif
}

// Copies source to a new hidden temporary in folder, on disk when it returns. Returns its
// path, or nothing when the source cannot be read. Throws FolderWriteError.
std::optional<QString> stage(const QString& source, const QString& folder) {
    if (!readableFile(source))
        return std::nullopt;
    QFile from(source);
    if (!from.open(QIODevice::ReadOnly))
        return std::nullopt;
    QTemporaryFile temp(withTrailingSeparator(folder) + stagePrefix + QStringLiteral("XXXXXX"));
    if (!temp.open())
        throw FolderWriteError{temp.errorString()};
    setHidden(temp.fileName(), true);
    constexpr qint64 chunk = 256 * 1024;
    for (;;) {
        const QByteArray buffer = from.read(chunk);
        if (buffer.isEmpty()) {
            if (from.error() != QFileDevice::NoError)
                return std::nullopt; // the temporary is removed with `temp`
            break;
        }
        writeAll(temp, buffer);
    }
    setCopyMode(temp);
    syncToDisk(temp);
    closeChecked(temp);
    temp.setAutoRemove(false);
    return temp.fileName();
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

void syncFolder([[maybe_unused]] const QString& folder) {
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

QByteArray markerText(const UpdateMarker& m) {
    return QJsonDocument(QJsonObject{{QStringLiteral("bird"), m.birdId},
                                     {QStringLiteral("min_duration_ms"), m.minDuration},
                                     {QStringLiteral("max_duration_ms"), m.maxDuration},
                                     {QStringLiteral("trigger"), triggerWord(m.trigger)},
                                     {QStringLiteral("started"), isoWithOffset(m.started)}})
        .toJson(QJsonDocument::Compact);
}

UpdateMarker readMarker(const QString& path) {
    QFile file(path);
    UpdateMarker m;
    if (!file.open(QIODevice::ReadOnly))
        return m;
    // A marker cut short by the kill still tells that an update never ended.
    const QJsonObject o = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    m.birdId = o.value(QStringLiteral("bird")).toString();
    m.minDuration = o.value(QStringLiteral("min_duration_ms")).toInt();
    m.maxDuration = o.value(QStringLiteral("max_duration_ms")).toInt();
    m.trigger = triggerFromWord(o.value(QStringLiteral("trigger")).toString()).value_or(m.trigger);
    m.started = QDateTime::fromString(o.value(QStringLiteral("started")).toString(), Qt::ISODate);
    return m;
}

// The files an update has put in the folder and not yet handed over. Whatever is left when
// it ends, by success or failure, is removed: the temporaries and the marker.
class Staging {
public:
    explicit Staging(QString folder) : folder_(withTrailingSeparator(folder)) {}
    ~Staging() {
        removeAll();
        if (marker_)
            QFile::remove(folder_ + markerName);
    }

    void writeMarker(const UpdateMarker& marker) {
        QFile file(folder_ + markerName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FolderWriteError{file.errorString()};
        marker_ = true;
        setHidden(file.fileName(), true);
        writeAll(file, markerText(marker));
        syncToDisk(file);
        closeChecked(file);
    }
    void add(const QString& temp) { temps_.append(temp); }
    void discard(const QString& temp) {
        if (temps_.removeOne(temp))
            QFile::remove(temp);
    }
    void handedOver(const QString& temp) { temps_.removeOne(temp); }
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

} // namespace

bool copyReplacing(const QString& source, const QString& target) {
    const QFileInfo targetInfo(target);
    std::optional<QString> temp;
    try {
        temp = stage(source, targetInfo.absolutePath());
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

ReplaceResult replacePlaybackList(FileListing& list, const QStringList& sources,
                                  const std::function<void()>& pause, const UpdateMarker& marker) {
    if (!std::any_of(sources.begin(), sources.end(), readableFile)) {
        const auto named = std::find_if(sources.begin(), sources.end(),
                                        [](const QString& s) { return !s.isEmpty(); });
        throw EInOutError(
            QStringLiteral("None of the %1 selected bouts' sound files can be read (for example "
                           "\"%2\"); the playback folder was left as it is")
                .arg(sources.size())
                .arg(QDir::toNativeSeparators(named == sources.end() ? QString() : *named)));
    }
    const QString folder = list.directory();
    if (!QFileInfo(folder).isDir())
        throwMissingFolder(folder);
    const QString dir = withTrailingSeparator(folder);

    QSet<QString> sourceFiles; // never deleted: a selected bout's own sound file
    for (const QString& s : sources)
        if (readableFile(s))
            sourceFiles.insert(identity(s));

    struct Planned {
        QString temp; // empty: the source already lies in the folder under this name
    };
    QMap<QString, Planned> plan;
    ReplaceResult result;
    Staging staging(folder);
    try {
        staging.writeMarker(marker);
        for (const QString& source : sources) {
            const QString name = boutFileName(source);
            if (name.isEmpty() || !readableFile(source)) {
                result.missing.append(source);
                continue;
            }
            const QString target = dir + name;
            const QFileInfo targetInfo(target);
            const auto earlier = plan.constFind(name);
            if (earlier != plan.cend() && earlier->temp.isEmpty()) {
                result.missing.append(source); // would replace a selected bout's own file
                continue;
            }
            if (targetInfo.exists() && identity(target) == identity(source)) {
                if (earlier != plan.cend())
                    staging.discard(earlier->temp);
                plan.insert(name, Planned{});
                result.copied.append(source);
                continue;
            }
            if (targetInfo.isDir() || madeReadOnly(targetInfo)) {
                result.missing.append(source);
                continue;
            }
            const std::optional<QString> temp = stage(source, folder);
            if (!temp) {
                result.missing.append(source);
                continue;
            }
            staging.add(*temp);
            if (earlier != plan.cend())
                staging.discard(earlier->temp);
            plan.insert(name, Planned{*temp});
            result.copied.append(source);
        }
    } catch (const FolderWriteError& e) {
        staging.removeAll();
        throw EInOutError(QStringLiteral("The playback folder %1 cannot be written (%2); it was "
                                         "left as it is")
                              .arg(QDir::toNativeSeparators(folder), e.reason));
    }

    for (int i = 0; i < list.count(); ++i) {
        const QString path = list.fileName(i);
        if (sourceFiles.contains(identity(path)) || madeReadOnly(QFileInfo(path)))
            continue;
        QFile::remove(path);
    }
    list.update();
    pause();

    QStringList failed;
    QString reason;
    for (auto it = plan.cbegin(); it != plan.cend(); ++it) {
        if (it->temp.isEmpty())
            continue;
        if (renameOnto(it->temp, dir + it.key(), &reason))
            staging.handedOver(it->temp);
        else
            failed.append(it.key());
    }
    syncFolder(folder);
    if (!failed.isEmpty())
        throw EInOutError(QStringLiteral("%1 of the new sound files could not be put in the "
                                         "playback folder %2 (%3): %4")
                              .arg(failed.size())
                              .arg(QDir::toNativeSeparators(folder), reason, failed.join(", ")));
    list.update();
    return result;
}

std::optional<UpdateMarker> cleanUpAfterInterruptedUpdate(const QString& folder) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (ownTemporary.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
    const QString markerPath = dir.filePath(markerName);
    if (!QFileInfo(markerPath).isFile())
        return std::nullopt;
    UpdateMarker marker = readMarker(markerPath);
    QFile::remove(markerPath);
    return marker;
}

std::optional<UpdateReport> PlaybackUpdater::recover(const QString& folder) {
    const std::optional<UpdateMarker> marker = cleanUpAfterInterruptedUpdate(folder);
    if (!marker)
        return std::nullopt;
    UpdateReport report;
    report.outcome = UpdateReport::Outcome::Interrupted;
    report.trigger = marker->trigger;
    report.birdId = marker->birdId;
    report.minDuration = marker->minDuration;
    report.maxDuration = marker->maxDuration;
    report.error = marker->started.isValid() ? isoWithOffset(marker->started) : QString();
    report.playbackFolder = folder;
    record(report);
    return report;
}

UpdateReport PlaybackUpdater::run(MyQuery& query, FileListing& listing, const QString& birdId,
                                  int minDuration, int maxDuration, Trigger trigger,
                                  const std::function<void()>& pause) {
    UpdateReport report;
    report.trigger = trigger;
    report.birdId = birdId;
    report.minDuration = minDuration;
    report.maxDuration = maxDuration;
    report.playbackFolder = listing.directory();
    try {
        recover(listing.directory());
        const QStringList files = selectBoutFiles(query, birdId, minDuration, maxDuration);
        report.selected = int(files.size());
        if (files.isEmpty()) {
            report.outcome = UpdateReport::Outcome::NoMatch;
        } else {
            const UpdateMarker marker{birdId, minDuration, maxDuration, trigger,
                                      QDateTime::currentDateTime()};
            const ReplaceResult result = replacePlaybackList(listing, files, pause, marker);
            report.copied = result.copied;
            report.missing = result.missing;
            report.outcome = UpdateReport::Outcome::Replaced;
        }
    } catch (const EAbort&) {
        throw; // cancelled by a person: nothing to record
    } catch (...) {
        report.outcome = UpdateReport::Outcome::Error;
        report.error = currentExceptionMessage();
        record(report);
        last_ = report;
        throw;
    }
    record(report);
    last_ = report;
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
