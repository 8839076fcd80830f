/*
 * Hashes a file's content through QCryptographicHash, reporting failure by an empty text.
 */
#include "file_digest.h"

#include <QCryptographicHash>
#include <QFile>

namespace trillmate {

QString fileSha256(const QString& path, QString* why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = file.errorString();
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
        if (why)
            *why = file.errorString();
        return QString();
    }
    // An empty file also has a digest of 64 digits, so an empty result can only mean failure.
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace trillmate
