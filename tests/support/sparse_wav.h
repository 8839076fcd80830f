#pragma once

#include <QDataStream>
#include <QFile>
#include <QString>

namespace trillmate::test {

// A 16-bit PCM WAV whose header declares `rate` and `channels`; its data is a hole, so the
// file takes no room however large it says it is. Empty when it cannot be made.
inline QString sparseWav(const QString& path, quint32 rate, quint16 channels, double seconds) {
    const quint32 data = quint32(seconds * rate) * channels * 2;
    QByteArray h;
    QDataStream out(&h, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + data);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << channels << rate << quint32(rate * channels * 2)
        << quint16(channels * 2) << quint16(16);
    out.writeRawData("data", 4);
    out << data;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(h) != h.size() || !f.resize(44 + qint64(data)))
        return {};
    return path;
}

} // namespace trillmate::test
