#include "live_folder.h"

#include "runtime/errors.h"
#include "runtime/path_rules.h"

#include <QDir>

namespace trillmate {

QString liveProcessingFolder(const QString& hatchedText, const QString& baseFolder,
                             const RegionalSettings& rs, const QDateTime& now) {
    const QDateTime hatched = strToDateTime(hatchedText, rs, now.date());
    const int age = ageInDays(hatched, now);
    if (baseFolder.isEmpty())
        throw ERangeError();
    // A Windows recorder's folder (C:\rec\b101) keeps its own separator, wherever it is read.
    QString base = baseFolder;
    if (!base.endsWith(QLatin1Char('/')) && !base.endsWith(QLatin1Char('\\')))
        base += windowsForm(base) ? QLatin1Char('\\') : QDir::separator();
    return base + QString::number(age);
}

} // namespace trillmate
