#include "sound_out.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QTimer>
#include <algorithm>

namespace trillmate {

SoundOut::SoundOut(QObject* parent) : QObject(parent) {}

SoundOut::~SoundOut() {
    stop();
}

namespace {
constexpr int leadingSilenceMs = 60;
constexpr int maxBufferMs = 1000; // counted, at most, as the output's buffer
constexpr int trailingSilenceMs = 400 + maxBufferMs;
constexpr qint64 playedMarginUs = 30'000;
const QString noDevice =
    QStringLiteral("No audio output device: nothing can be played on this computer");
} // namespace

QString SoundOut::unavailable() {
    return QMediaDevices::audioOutputs().isEmpty() ? noDevice : QString();
}

bool SoundOut::play(const QByteArray& pcm16, int sampleRate) {
    stop();
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    // A new stream drops its first few milliseconds, and the output goes idle once it has
    // taken every sample while its own buffer still holds the bout's end (a tenth of a second
    // or more), which an idle stream may not play on. Silence before and after the bout
    // carries it through. What the output counts as processed is what it has taken, which on
    // Windows is as much as its buffer ahead of what was heard: the bout is over when the
    // output has taken as much as it lasts and a buffer more.
    const auto silence = [sampleRate](int ms) {
        return QByteArray(qsizetype(sampleRate) * 2 * ms / 1000, '\0');
    };
    const qint64 boutUs =
        qint64(pcm16.size() / 2) * 1'000'000 / sampleRate + qint64(leadingSilenceMs) * 1000;
    pcm_ = silence(leadingSilenceMs) + pcm16 + silence(trailingSilenceMs);
    buffer_ = new QBuffer(&pcm_, this);
    buffer_->open(QIODevice::ReadOnly);
    sink_ = new QAudioSink(QMediaDevices::defaultAudioOutput(), format, this);
    QAudioSink* sink = sink_;
    const auto end = [this, sink] {
        if (sink_ != sink)
            return;
        stop();
        emit finished();
    };
    auto* played = new QTimer(sink_);
    played->setInterval(10);
    connect(played, &QTimer::timeout, this, [sink, boutUs, end, format] {
        const qint64 bufferUs =
            std::min(format.durationForBytes(sink->bufferSize()), qint64(maxBufferMs) * 1000);
        if (sink->processedUSecs() >= boutUs + playedMarginUs + bufferUs)
            end();
    });
    connect(sink_, &QAudioSink::stateChanged, this, [this, sink, end](QAudio::State s) {
        // Stopped by the output, or idle when even the silence has gone.
        if (s == QAudio::StoppedState || s == QAudio::IdleState)
            QTimer::singleShot(0, this, [sink, end] {
                if (sink->state() != QAudio::ActiveState)
                    end();
            });
    });
    sink_->start(buffer_);
    played->start();
    return sink_->error() == QAudio::NoError;
}

void SoundOut::stop() {
    if (sink_) {
        sink_->disconnect(this);
        sink_->stop();
        sink_->deleteLater();
        sink_ = nullptr;
    }
    if (buffer_) {
        buffer_->close();
        buffer_->deleteLater();
        buffer_ = nullptr;
    }
}

} // namespace trillmate
