// Any path through the bout file-name split: no crash, and the name has no separator.
#include "playback/playback_update.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = trillmate::boutFileName(path);
    bool separator = name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'));
#ifdef Q_OS_WIN
    separator = separator || name.contains(QLatin1Char(':')); // a drive's
#endif
    if (separator || !path.endsWith(name))
        __builtin_trap();
    return 0;
}
