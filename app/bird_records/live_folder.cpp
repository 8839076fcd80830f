#include "live_folder.h"

#include "runtime/errors.h"
#include "runtime/file_listing.h"

namespace trillmate {

QString liveProcessingFolder(const QString& hatchedText, const QString& baseFolder,
                             const RegionalSettings& rs, const QDateTime& now) {
    const QDateTime hatched = strToDateTime(hatchedText, rs, now.date());
    const int age = ageInDays(hatched, now);
    if (baseFolder.isEmpty())
        throw ERangeError();
    return withTrailingSeparator(baseFolder) + QString::number(age);
}

} // namespace trillmate
