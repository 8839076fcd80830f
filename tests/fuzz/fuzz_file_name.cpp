// Any path through the bout file-name split: no crash, and the name has no separator.
#include "playback/playback_update.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = trillmate::boutFileName(path);
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1Char(':')) || !path.endsWith(name))
        __builtin_trap();
    return 0;
}
