/*
 * Words errno as text, which must happen before another call changes it, and opens files with own
 * set.
 */
#include "platform/durable_file.h"

#include <QFile>
#include <cerrno>
#include <cstring>

namespace trillmate {

QString systemReason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool openOwnForReading(QFile& file, const QString& path, QString* why) {
    return openRegularForReading(file, path, why, true);
}

} // namespace trillmate
