/*
 * Keeps the JSON record of a playback folder and tells the program's own files there from others
 * by it. The work is done on an open FolderHandle; the forms that take a path open one and turn an
 * EInOutError into an empty result or a returned text. A changed record is read, altered in memory
 * and written back as a whole. The listing is compared with the record's names, and the question
 * is worded from what remains.
 */
#include "folder_record.h"

#include "platform/native_dir.h"
#include "playback/bout_selection.h"
#include "playback/folder_files.h"
#include "playback/update_marker.h"
#include "runtime/errors.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace trillmate {

using namespace folder_files;
using namespace update_marker;

FolderRecord readFolderRecord(const FolderHandle& folder) {
    FolderRecord r;
    QFile file;
    if (!folder.openOwn(recordName, true, file))
        return r;
    // Text past 16 MiB is cut off and no longer parses; the object is then empty and confirmed
    // reads as false.
    const QJsonObject o = QJsonDocument::fromJson(file.read(16 * 1024 * 1024)).object();
    r.confirmed = o.value(QStringLiteral("confirmed")).toBool();
    r.files = stringsOf(o.value(QStringLiteral("files")));
    return r;
}

QString writeFolderRecord(const FolderHandle& folder, const FolderRecord& record) {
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

void keepPlacedInRecord(const FolderHandle& folder, const QStringList& copied) {
    if (!folder.facts(recordName).exists())
        return;
    FolderRecord record = readFolderRecord(folder);
    // Only the names are replaced: a confirmation already given stays.
    record.files.clear();
    for (const QString& source : copied)
        record.files.append(boutFileName(source));
    writeFolderRecord(folder, record);
}

FolderRecord readFolderRecord(const QString& folder) {
    try {
        return readFolderRecord(FolderHandle(folder));
    } catch (const EInOutError&) {
        return {};
    }
}

QString writeFolderRecord(const QString& folder, const FolderRecord& record) {
    try {
        return writeFolderRecord(FolderHandle(folder), record);
    } catch (const EInOutError& e) {
        return e.message();
    }
}

QStringList foreignFiles(const FolderHandle& folder, const QStringList& listed,
                         const FolderRecord& record) {
    QStringList foreign;
    // Names match by exact case. The folder is asked for a file's mode only when the record does
    // not name it.
    for (const QString& name : listed)
        if (!record.files.contains(name) && !folder.facts(name).madeReadOnly())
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
    // The last three texts go in by one arg call, so a "%4" inside a folder's name is not taken
    // for a place to fill. With 7 files, %1 is 7 and %4 holds five names and the ellipsis.
    return QStringLiteral("The next update deletes the %1 %2 in %3 (%4). Use it as the playback "
                          "folder?")
        .arg(foreign.size())
        .arg(foreign.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"),
             QDir::toNativeSeparators(folder), shown.join(QStringLiteral(", ")));
}

} // namespace trillmate
