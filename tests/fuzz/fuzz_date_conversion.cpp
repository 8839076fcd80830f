// Any text through the date conversion under a few regional settings: no crash, no hang.
#include "runtime/errors.h"
#include "runtime/regional_settings.h"

#include <QLocale>
#include <cstddef>
#include <cstdint>

using namespace trillmate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const RegionalSettings settings[] = {
        RegionalSettings::fromLocale(QLocale::c()),
        RegionalSettings::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates)),
        RegionalSettings::fromLocale(QLocale(QLocale::German, QLocale::Germany)),
    };
    if (size == 0)
        return 0;
    const RegionalSettings& rs = settings[data[0] % 3];
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        const QDateTime value = strToDateTime(text, rs, QDate(2026, 12, 15));
        // What converts is a real moment, and shows again as something that converts back.
        if (!value.isValid())
            __builtin_trap();
        const QDateTime local(value.date(), value.time());
        const QDateTime back =
            strToDateTime(displayText(QVariant(local), rs), rs, QDate(2026, 12, 15));
        if (back.date() != value.date())
            __builtin_trap();
    } catch (const EConvertError&) {
    }
    return 0;
}
