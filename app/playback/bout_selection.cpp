/*
 * Reads a bird's bouts from the database, finds their files on this computer and decides which
 * bouts of a yoked set may be placed. A list of SelectedBout carries the data: selectBouts or
 * boutsOf fills it, applyPathRules sets the local paths, and firstUnmapped looks for one that got
 * none. confirmYokedBouts checks a list against the bouts table and turns to the folder rules when
 * the database gives no answer. Functions that take a query replace its text and bindings.
 */
#include "bout_selection.h"

#include "bird_records/database.h"
#include "platform/durable_file.h"
#include "runtime/errors.h"
#include "runtime/profile.h"
#include "runtime/program_settings.h"

#include <QDir>
#include <QHash>

namespace trillmate {

QString boutSelectionStatement(int minDuration, int maxDuration, int rows) {
    // Both limits are exclusive: with 5 and 60, bouts of 5 or 60 are left out. The highest recnum
    // counts as the newest. Only integers are written into the text; the bird's name is bound.
    return QStringLiteral("SELECT bout_duration, file, recnum FROM bouts WHERE bird_name = :bird"
                          " AND bout_duration > %1 AND bout_duration < %2"
                          " ORDER BY recnum DESC LIMIT %3")
        .arg(minDuration)
        .arg(maxDuration)
        .arg(rows);
}

QList<SelectedBout> selectBouts(MyQuery& query, const QString& birdId, int minDuration,
                                int maxDuration, int rows) {
    // The query object may hold an earlier statement, and append would add to it.
    query.sql().clear();
    query.sql().append(boutSelectionStatement(minDuration, maxDuration, rows));
    query.clearBindings();
    // The shown text, empty with no bird: never NULL, which no row equals.
    query.bindValue(QStringLiteral(":bird"), birdId.isNull() ? QStringLiteral("") : birdId);
    query.execute();
    QList<SelectedBout> bouts;
    for (query.first(); !query.eof(); query.next()) {
        const QVariant file = query.fieldByName(QStringLiteral("file"));
        // A column of bytes names the file by its bytes, whether or not they are UTF-8.
        const QString path = file.isNull() ? QString()
                             : file.typeId() == QMetaType::QByteArray
                                 ? decodePath(file.toByteArray())
                                 : file.toString();
        // The member local is not given here, so it starts as a copy of the path until
        // applyPathRules replaces it.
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
    // Call this after applyPathRules: before it, local equals file and nothing is found. A bout
    // with a NULL file is passed over, as it has no path to map.
    for (const SelectedBout& b : bouts)
        if (!b.file.isEmpty() && b.local.isEmpty())
            return b.file;
    return QString();
}

QList<SelectedBout> boutsOf(const QStringList& files) {
    QList<SelectedBout> bouts;
    // A recnum of 0 means unknown, so confirmYokedBouts judges such a list by its folders alone.
    for (const QString& f : files)
        bouts.append({f, 0, 0});
    return bouts;
}

namespace {

// Why a path the database cannot vouch for is not placed, or nothing when it may be.
QString outsideKnownFolders(const QString& path, const QList<BirdFolder>& birds,
                            const PathRules& rules) {
    if (path.isEmpty())
        return QString();
    // The program's own folders come first, so they are refused even where a bird's base folder or
    // a rule's folder contains them.
    for (const QString& own : {configFolder(), stateFolder(), dataFolder()})
        if (folderContains(own, path))
            return QStringLiteral("not placed: %1 is in the program's own folder")
                .arg(QDir::toNativeSeparators(path));
    // The canonical folder is preferred and the configured one used only when there is none. An
    // unreachable folder vouches for nothing.
    for (const BirdFolder& bird : birds)
        if (!bird.unreachable &&
            folderContains(bird.canonical.isEmpty() ? bird.baseFolder : bird.canonical, path))
            return QString();
    for (const PathRules::Rule& rule : rules.rules())
        if (folderContains(rule.to, path))
            return QString();
    return QStringLiteral("not placed: %1 is in no bird's base folder or [paths] folder, and "
                          "the database did not confirm it")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace

QList<SelectedBout> confirmYokedBouts(MyQuery& query, QList<SelectedBout> bouts,
                                      const QList<BirdFolder>& birds, const PathRules& rules,
                                      bool* answered) {
    // Cut before the statement is built, so its IN list holds ten numbers at most, however long
    // the given set is.
    bouts = bouts.mid(0, setSize);
    QStringList recnums;
    for (const SelectedBout& b : bouts)
        if (b.recnum > 0)
            recnums.append(QString::number(b.recnum));
    // No value means that the database gave no answer, an empty table that it answered and has
    // none of the bouts. The first leads to the folder check, the second to a refusal of each
    // bout.
    std::optional<QHash<qint64, SelectedBout>> known;
    // One bout without a recnum sends the whole set to the folder check: recnums 12, 0 and 15 give
    // two numbers for three bouts, so no query runs.
    if (recnums.size() == bouts.size() && !bouts.isEmpty()) {
        try {
            query.sql().clear();
            query.sql().append(QStringLiteral("SELECT bout_duration, file, recnum FROM bouts "
                                              "WHERE recnum IN (%1)")
                                   .arg(recnums.join(QLatin1Char(','))));
            query.clearBindings();
            query.execute();
            // Set as soon as the statement has run, so it stays true if reading the rows fails
            // afterwards.
            if (answered)
                *answered = true;
            known.emplace();
            for (query.first(); !query.eof(); query.next()) {
                const QVariant file = query.fieldByName(QStringLiteral("file"));
                SelectedBout row{file.isNull() ? QString()
                                 : file.typeId() == QMetaType::QByteArray
                                     ? decodePath(file.toByteArray())
                                     : file.toString(),
                                 query.fieldByName(QStringLiteral("recnum")).toLongLong(),
                                 query.fieldByName(QStringLiteral("bout_duration")).toInt()};
                known->insert(row.recnum, row);
            }
        } catch (const Exception&) {
            // Rows already read are dropped as well; otherwise bouts whose rows had not come yet
            // would be refused as missing from the table.
            known.reset(); // not reached: the folders decide
        }
    }
    for (SelectedBout& b : bouts) {
        if (!known) {
            // Judges local as the caller passed it, since no row is at hand to derive it from.
            b.refused = outsideKnownFolders(b.local, birds, rules);
            continue;
        }
        const auto row = known->constFind(b.recnum);
        // The recnum alone is not enough: the log's file must match the table's exactly, or the
        // number may stand for another recording on this PC.
        if (row == known->cend() || row->file != b.file) {
            b.refused = row == known->cend()
                            ? QStringLiteral("not placed: recnum %1 is not in this PC's bouts "
                                             "table")
                                  .arg(b.recnum)
                            : QStringLiteral("not placed: recnum %1 is %2 in this PC's bouts "
                                             "table")
                                  .arg(b.recnum)
                                  .arg(QDir::toNativeSeparators(row->file));
            continue;
        }
        // The local path and the duration that came with the set are overwritten, so a confirmed
        // bout rests on this PC's table and rules.
        const LocalPath local = rules.toLocal(row->file);
        b.local = local.path;
        b.mapped = local.mapped;
        b.duration = row->duration;
    }
    return bouts;
}

// Searches from the end: D:\rec\a.wav gives a.wav on every system, as both separators count
// everywhere. C:a.wav gives a.wav on Windows but stays whole elsewhere, where a colon may be part
// of a name. A path that ends in a separator gives an empty name.
QString boutFileName(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path[i];
        if (c == QLatin1Char('\\') || c == QLatin1Char('/'))
            return path.mid(i + 1);
        if (hostPathStyle == PathStyle::Windows && c == QLatin1Char(':'))
            return path.mid(i + 1); // a drive: a name there cannot hold one
    }
    return path;
}

} // namespace trillmate
