#pragma once

#include <QString>
#include <QStringList>

namespace trillmate {

class FolderHandle;

// What the program knows of a playback folder, kept in a small hidden file there: the files
// it put there, and whether the lab confirmed the folder while it held other files.
struct FolderRecord {
    bool confirmed = false;
    QStringList files; // bare names
};
FolderRecord readFolderRecord(const QString& folder);
// Written whole or not at all; returns an empty text or why it could not be.
QString writeFolderRecord(const QString& folder, const FolderRecord& record);

// The listed files of a folder that the next update would delete although the program did not
// put them there, as its record tells (a read-only file is kept, so it does not count).
QStringList foreignFiles(const QString& folder, const QStringList& listed,
                         const FolderRecord& record);
QStringList foreignFiles(const FolderHandle& folder, const QStringList& listed,
                         const FolderRecord& record);
// "The next update deletes the 3 files in FOLDER (a, b, …). Use it as the playback folder?"
QString foreignFilesQuestion(const QString& folder, const QStringList& foreign);

// The listed files of a folder that the next update would delete although the program did not
// put them there, as its record tells (a read-only file is kept, so it does not count).
QStringList foreignFiles(const QString& folder, const QStringList& listed,
                         const FolderRecord& record);
QStringList foreignFiles(const FolderHandle& folder, const QStringList& listed,
                         const FolderRecord& record);
// "The next update deletes the 3 files in FOLDER (a, b, …). Use it as the playback folder?"
QString foreignFilesQuestion(const QString& folder, const QStringList& foreign);

// The same in a folder held open.
FolderRecord readFolderRecord(const FolderHandle& folder);
QString writeFolderRecord(const FolderHandle& folder, const FolderRecord& record);
// After a recovery finished an update: the record names the files it placed, where one is kept.
void keepPlacedInRecord(const FolderHandle& folder, const QStringList& copied);

} // namespace trillmate
