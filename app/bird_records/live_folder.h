#pragma once

#include "runtime/regional_settings.h"

namespace trillmate {

// The bird's live processing folder for `now`: the base folder, a separator unless it already
// ends with one, and the bird's age in whole days. Throws EConvertError for a hatching date
// that does not read back and ERangeError for an empty base folder.
QString liveProcessingFolder(const QString& hatchedText, const QString& baseFolder,
                             const RegionalSettings& rs, const QDateTime& now);

} // namespace trillmate
