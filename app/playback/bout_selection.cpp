#include "bout_selection.h"

#include "bird_records/database.h"
#include "runtime/file_io.h"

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

} // namespace trillmate
