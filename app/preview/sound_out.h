#pragma once

#include <QByteArray>
#include <QObject>

class QAudioSink;
class QBuffer;

namespace trillmate {

// Plays one bout's samples (16-bit mono) on the default output, through Qt Multimedia.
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
    QAudioSink* sink_ = nullptr;
    QBuffer* buffer_ = nullptr;
};

} // namespace trillmate
