#pragma once

#include <QByteArray>
#include <QObject>

class QAudioSink;
class QBuffer;
class QTimer;

namespace trillmate {

// Plays one bout's samples (16-bit mono) on the default output: through Qt Multimedia, or on
// Windows through the system's own wave output, which needs no multimedia plugin.
class SoundOut : public QObject {
    Q_OBJECT
public:
    explicit SoundOut(QObject* parent = nullptr);
    ~SoundOut() override;

    // Why nothing can be played on this computer, or nothing.
    static QString unavailable();

    // Starts playing; false when the output refused it.
    bool play(const QByteArray& pcm16, int sampleRate);
    // Stops at once; `finished` does not follow.
    void stop();

signals:
    // Played to the end, or stopped by the output.
    void finished();

private:
    QByteArray pcm_;
#ifdef Q_OS_WIN
    void* device_ = nullptr; // HWAVEOUT
    void* header_ = nullptr; // WAVEHDR
    QTimer* poll_ = nullptr;
#else
    QAudioSink* sink_ = nullptr;
    QBuffer* buffer_ = nullptr;
#endif
};

} // namespace trillmate
