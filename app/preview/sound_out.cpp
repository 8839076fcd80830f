#include "sound_out.h"

#include <QTimer>
#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h, which they need
#include <mmsystem.h>
#else
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#endif

namespace trillmate {

SoundOut::SoundOut(QObject* parent) : QObject(parent) {}

SoundOut::~SoundOut() {
    stop();
}

namespace {
constexpr int leadingSilenceMs = 60;
constexpr int trailingSilenceMs = 400;
constexpr qint64 playedMarginUs = 30'000;
const QString noDevice =
    QStringLiteral("No audio output device: nothing can be played on this computer");
} // namespace

#ifdef Q_OS_WIN

QString SoundOut::unavailable() {
    return waveOutGetNumDevs() == 0 ? noDevice : QString();
}

bool SoundOut::play(const QByteArray& pcm16, int sampleRate) {
    stop();
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = DWORD(sampleRate);
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
        return false;
    pcm_ = pcm16;
    auto* header = new WAVEHDR{};
    header->lpData = pcm_.data();
    header->dwBufferLength = DWORD(pcm_.size());
    if (waveOutPrepareHeader(device, header, sizeof *header) != MMSYSERR_NOERROR ||
        waveOutWrite(device, header, sizeof *header) != MMSYSERR_NOERROR) {
        waveOutUnprepareHeader(device, header, sizeof *header);
        waveOutClose(device);
        delete header;
        return false;
    }
    device_ = device;
    header_ = header;
    // The output marks the buffer done when it has played it.
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, [this] {
        if (header_ && (static_cast<WAVEHDR*>(header_)->dwFlags & WHDR_DONE)) {
            stop();
            emit finished();
        }
    });
    poll_->start(50);
    return true;
}

void SoundOut::stop() {
    if (poll_) {
        poll_->deleteLater();
        poll_ = nullptr;
    }
    if (!device_)
        return;
    auto* device = static_cast<HWAVEOUT>(device_);
    auto* header = static_cast<WAVEHDR*>(header_);
    waveOutReset(device);
    waveOutUnprepareHeader(device, header, sizeof *header);
    waveOutClose(device);
    delete header;
    device_ = nullptr;
    header_ = nullptr;
    pcm_.clear();
}

#else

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
    // carries it through; it is over when the output has played as much as it lasts.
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
    connect(played, &QTimer::timeout, this, [sink, boutUs, end] {
        if (sink->processedUSecs() >= boutUs + playedMarginUs)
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

#endif

} // namespace trillmate
