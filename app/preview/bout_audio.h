#pragma once

#include "runtime/defaults.h"

#include <QList>
#include <QString>
#include <mutex>
#include <vector>

namespace trillmate {

// A bout's sound, as read for the preview: mono (the channels mixed), at most `maxSeconds`.
struct BoutAudio {
    std::vector<float> samples; // -1..1
    int sampleRate = 0;
    int channels = 0;
    bool cut = false;     // longer than maxSeconds: only that much was read
    bool missing = false; // no such file
    QString error;        // why it cannot be read; empty when read
};

// What a recorder makes at most: a file that declares more is refused, not read.
inline constexpr int maxPreviewRate = 384000;
inline constexpr int maxPreviewChannels = 32;

// Reads a sound file with libsndfile (WAV PCM 16/24/32-bit or float, FLAC, …). A path that is
// not a regular file (a folder, a FIFO, a device) is never opened. The file is read in blocks
// and mixed to mono as it goes, so no more than the mono samples are ever held; reads of
// many samples (a high rate) run one at a time.
BoutAudio readBoutAudio(const QString& path, double maxSeconds = 30.0);

// How the spectrogram is made, from the settings' [preview] section.
struct SpectrogramShape {
    int window = defaults::previewWindow; // samples, Hann
    int hop = defaults::previewHop;
    double maxKhz = defaults::previewMaxKhz;
    double floorDb = defaults::previewFloorDb;
};

// A short-time Fourier transform (FFTW) in dB below the file's peak, from 0 up to maxKhz (at
// most the Nyquist frequency), clamped at floorDb. bins × frames, row 0 the lowest frequency.
struct Spectrogram {
    int frames = 0;
    int bins = 0;
    double binHz = 0;
    double hopMs = 0;
    std::vector<float> db; // frame-major: db[frame * bins + bin]

    float at(int frame, int bin) const { return db[size_t(frame) * size_t(bins) + size_t(bin)]; }
    // The bin of the largest magnitude over the whole bout.
    int strongestBin() const;
};

Spectrogram spectrogram(const BoutAudio& audio, const SpectrogramShape& shape);

// FFTW's planner is not thread-safe (its execution is): every plan is made and destroyed
// under this.
std::mutex& fftwPlanning();

} // namespace trillmate
