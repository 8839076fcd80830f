#include "sound_out.h"

#include <QTimer>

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
const QString noDevice =
    QStringLiteral("No audio output device: nothing can be played on this computer");
}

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
    pcm_ = pcm16;
    buffer_ = new QBuffer(&pcm_, this);
    buffer_->open(QIODevice::ReadOnly);
    sink_ = new QAudioSink(QMediaDevices::defaultAudioOutput(), format, this);
    connect(sink_, &QAudioSink::stateChanged, this, [this](QAudio::State s) {
        if (s == QAudio::IdleState || s == QAudio::StoppedState)
            QTimer::singleShot(0, this, [this] {
                if (sink_ && sink_->state() != QAudio::ActiveState) {
                    stop();
                    emit finished();
                }
            });
    });
    sink_->start(buffer_);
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
