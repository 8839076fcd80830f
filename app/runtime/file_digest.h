#pragma once

#include <QString>

namespace trillmate {

// The SHA-256 of a file's bytes in lower-case hex, read in pieces; empty when it cannot be
// read (`why` gets the reason).
QString fileSha256(const QString& path, QString* why = nullptr);

} // namespace trillmate
