/*
 * Reads the settings table on the database worker and keeps its rows together with the birds'
 * resolved folders. read() posts readOn() to the worker, which gathers rows, folders, index state
 * and any fault into a BirdsRead. The answer then updates the warnings, the table and the folders,
 * and calls done last. A failed read leaves the earlier birds in place.
 */
#include "bird_roster.h"

#include "bird_records/bout_durations.h"
#include "engine/database_link.h"
#include "runtime/errors.h"

namespace trillmate {

namespace {

// What a read of the birds brings back.
struct BirdsRead {
    std::vector<QSqlRecord> rows;
    QList<BirdFolder> folders;  // resolved on the worker
    // When set, rows and folders must not be used, even if the rows had arrived before the
    // failure.
    std::optional<Fault> fault; // none: read
    // Empty when the index was not looked at or the look failed; only a definite false raises the
    // warning.
    std::optional<bool> indexLed;
    QString hostInUse;
    QString described;
};

BirdsRead readOn(MyConnection& c, bool checkIndex, const PathRules& paths) {
    BirdsRead r;
    try {
        c.ensureOpen();
        if (checkIndex) {
            try {
                r.indexLed = hasBirdNameIndex(c);
            } catch (...) {
                // read again at the next connection
            }
        }
        r.rows = readTable(c, QStringLiteral("settings"));
        QList<BirdFolder> folders;
        folders.reserve(qsizetype(r.rows.size()));
        for (const QSqlRecord& row : r.rows)
            folders.append({row.value(QStringLiteral("bird_ID")).toString(),
                            row.value(QStringLiteral("output_folder_sound")).toString(),
                            QString()});
        r.folders = resolvedBirdFolders(std::move(folders), paths);
    } catch (...) {
        r.fault = currentFault();
    }
    // Taken after the try block, so they are filled in on a fault too; hostInUse() and describe()
    // give empty text when the connection is closed.
    r.hostInUse = c.hostInUse();
    r.described = c.describe();
    return r;
}

} // namespace

BirdRoster::BirdRoster(DatabaseLink& link, StatusLine& status, PathRules paths, QObject* parent)
    : QObject(parent), link_(link), status_(status), paths_(std::move(paths)),
      birds_(new MyTable(this)) {
    birds_->setObjectName(QStringLiteral("settings"));
}

QString BirdRoster::currentBirdId() const {
    return birds_->fieldValue(QStringLiteral("bird_ID")).toString();
}

bool BirdRoster::read(std::function<void(const std::optional<Fault>&)> done) {
    // One read at a time: a call made meanwhile returns false and its done is dropped.
    if (reading_)
        return false;
    reading_ = true;
    link_.worker().post<BirdsRead>([checkIndex = !indexChecked_, paths = paths_](
                                       MyConnection& c) { return readOn(c, checkIndex, paths); },
                                   [this, done = std::move(done)](const BirdsRead& r) {
                                       // Cleared before done runs, so that done can start another
                                       // read.
                                       reading_ = false;
                                       if (r.indexLed) {
                                           // Set only once an answer came, so a failed look is
                                           // repeated by the next read.
                                           indexChecked_ = true;
                                           if (!*r.indexLed)
                                               status_.raise(Warning::NoIndex);
                                       }
                                       // One standing warning until a connection works, whoever
                                       // asked.
                                       status_.raiseIf(Warning::NotConnected,
                                                       r.fault ? r.fault->words : QString());
                                       if (!r.fault) {
                                           link_.noteHost(r.hostInUse, r.described);
                                           birds_->open(r.rows);
                                           folders_ = r.folders;
                                           // Sent when rows and folders are both new; the table's
                                           // own changed() has already gone out from open().
                                           emit tableRead();
                                       }
                                       done(r.fault);
                                   });
    return true;
}

} // namespace trillmate
