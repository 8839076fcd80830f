#include "playback_update.h"

#include "bird_records/database.h"
#include "runtime/errors.h"
#include "runtime/file_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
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

void hide([[maybe_unused]] const QString& path) {
#ifdef Q_OS_WIN
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    SetFileAttributesW(native.c_str(), GetFileAttributesW(native.c_str()) | FILE_ATTRIBUTE_HIDDEN);
#endif
}

bool copyData(QFile& from, QFile& to) {
    constexpr qint64 chunk = 256 * 1024;
    QByteArray buffer;
    while (!from.atEnd()) {
        buffer = from.read(chunk);
        if (buffer.isEmpty() && from.error() != QFileDevice::NoError)
            return false;
        if (to.write(buffer) != buffer.size())
            return false;
    }
    return from.error() == QFileDevice::NoError && to.flush();
}

} // namespace

bool copyReplacing(const QString& source, const QString& target) {
    const QFileInfo sourceInfo(source);
    if (source.isEmpty() || !sourceInfo.isFile())
        return false;
    QFile from(source);
    if (!from.open(QIODevice::ReadOnly))
        return false;

    const QFileInfo targetInfo(target);
    QTemporaryFile temp(targetInfo.absolutePath() + QStringLiteral("/.trillmate-copy-XXXXXX"));
    if (!temp.open())
        return false;
    hide(temp.fileName());
    if (!copyData(from, temp))
        return false; // the temporary is removed with `temp`
    temp.close();
    QFile::setPermissions(temp.fileName(), QFile::permissions(source) | QFileDevice::WriteOwner);
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(temp.fileName().toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), ec);
    if (ec)
        return false;
    temp.setAutoRemove(false);
#ifdef Q_OS_WIN
    const std::wstring native = QDir::toNativeSeparators(target).toStdWString();
    SetFileAttributesW(native.c_str(),
                       GetFileAttributesW(native.c_str()) & ~DWORD(FILE_ATTRIBUTE_HIDDEN));
#endif
    return true;
}

ReplaceResult replacePlaybackList(FileListing& list, const QStringList& sources,
                                  const std::function<void()>& pause) {
    const bool anyReadable = std::any_of(sources.begin(), sources.end(), [](const QString& s) {
        const QFileInfo info(s);
        return !s.isEmpty() && info.isFile() && info.isReadable();
    });
    if (!anyReadable) {
        const auto named = std::find_if(sources.begin(), sources.end(),
                                        [](const QString& s) { return !s.isEmpty(); });
        throw EInOutError(
            QStringLiteral("None of the %1 selected bouts' sound files can be read (for example "
                           "\"%2\"); the playback folder was left as it is")
                .arg(sources.size())
                .arg(QDir::toNativeSeparators(named == sources.end() ? QString() : *named)));
    }
    for (int i = 0; i < list.count(); ++i)
        QFile::remove(list.fileName(i));
    list.update();
    pause();

    ReplaceResult result;
    const QString folder = withTrailingSeparator(list.directory());
    for (const QString& source : sources) {
        const QString name = boutFileName(source);
        const bool ok = !name.isEmpty() && copyReplacing(source, folder + name);
        (ok ? result.copied : result.missing).append(source);
    }
    list.update();
    return result;
}

} // namespace trillmate
