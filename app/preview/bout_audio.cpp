/*
 * Turns a sound file into mono samples, and those samples into a picture in dB for the preview.
 * readBoutAudio checks the path before it opens the file and the header before it reads samples,
 * then gives back either sound or an error text. spectrogram takes that result, slides a Hann
 * window over it and runs one FFTW plan for all its frames. Two locks are shared by the whole
 * process: one lets large reads through singly, the other guards FFTW's planner.
 */
#include "bout_audio.h"

#include "platform/durable_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <fftw3.h>
#include <mutex>
#include <sndfile.h>

namespace trillmate {

namespace {

// Why a file cannot be opened for a preview, or nothing; `missing` when it is not there.
QString unopenable(const QString& path, bool* missing) {
    switch (soundFileState(path)) {
    case SoundFileState::Missing:
        *missing = true;
        return QStringLiteral("not found");
    case SoundFileState::NotRegular:
        return QStringLiteral("not a regular file");
    case SoundFileState::Empty:
        return QStringLiteral("empty file");
    case SoundFileState::Regular:
        break;
    }
    return QString();
}

// Why an open file's header is not one to read, or nothing.
QString refusedHeader(SNDFILE* file, const SF_INFO& info) {
    // libsndfile reads a file cut short (a copy that stopped, a full disk) as a shorter one;
    // its log tells: "data : 44100 (should be 22028)".
    char log[4096] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    static const QRegularExpression shorter(
        QStringLiteral("data\\s*:\\s*(\\d+)\\s*\\(should be (\\d+)\\)"));
    // With the log line above, 44100 bytes are declared and 22028 are there, so the file is
    // refused as "truncated: 22028 of 44100 bytes". A header that declares less than is there
    // passes.
    if (const auto m = shorter.match(QString::fromLatin1(log)); m.hasMatch()) {
        const qint64 header = m.captured(1).toLongLong(), there = m.captured(2).toLongLong();
        if (header > there && header != 0xFFFFFFFFLL) // an unfinished header is no cut
            return QStringLiteral("truncated: %1 of %2 bytes").arg(there).arg(header);
    }
    // A crafted header (a thousand channels, a rate of gigahertz) would ask for gigabytes.
    if (info.channels > maxPreviewChannels)
        return QStringLiteral("declares %1 channels, more than the %2 a recorder makes")
            .arg(info.channels)
            .arg(maxPreviewChannels);
    if (info.samplerate > maxPreviewRate)
        return QStringLiteral("declares %1 Hz, above the %2 kHz a recorder makes")
            .arg(info.samplerate)
            .arg(maxPreviewRate / 1000);
    if (info.channels <= 0 || info.samplerate <= 0)
        return QStringLiteral("no samples");
    return QString();
}

// Reads up to `frames` frames, mixed to mono, in blocks; returns how many were read.
sf_count_t readMono(SNDFILE* file, int channels, sf_count_t frames, std::vector<float>& out) {
    // A few seconds at a usual rate read side by side; more waits for the others of its size.
    static std::mutex largeReads;
    // Taken before the buffers are reserved, so that waiting readers hold no sample memory yet.
    // Thirty seconds at 48 kHz are 1,440,000 frames and pass freely; at 96 kHz they are 2,880,000
    // and queue here.
    std::unique_lock<std::mutex> large(largeReads, std::defer_lock);
    if (frames > sf_count_t(2'000'000))
        large.lock();
    constexpr sf_count_t block = 16384;
    std::vector<float> interleaved(size_t(block) * size_t(channels));
    out.reserve(size_t(frames));
    sf_count_t got = 0;
    while (got < frames) {
        const sf_count_t n =
            sf_readf_float(file, interleaved.data(), std::min(block, frames - got));
        if (n <= 0)
            break;
        for (sf_count_t i = 0; i < n; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += interleaved[size_t(i) * size_t(channels) + size_t(c)];
            // The mean, not the sum, keeps the mix within the range of its channels: 0.8 and 0.4
            // give 0.6.
            out.push_back(sum / float(channels));
        }
        got += n;
    }
    return got;
}

} // namespace

BoutAudio readBoutAudio(const QString& path, double maxSeconds) {
    BoutAudio a;
    a.error = unopenable(path, &a.missing);
    if (!a.error.isEmpty())
        return a;
    SF_INFO info{};
    SNDFILE* file = openSoundFile(path, &info);
    if (!file) {
        // A failed open leaves no handle to ask, so libsndfile's error of the last open is read
        // through a null one.
        a.error = QString::fromUtf8(sf_strerror(nullptr));
        return a;
    }
    a.error = refusedHeader(file, info);
    if (!a.error.isEmpty()) {
        sf_close(file);
        return a;
    }
    a.sampleRate = info.samplerate;
    a.channels = info.channels;
    // In frames, not single samples: 30 seconds at 44100 Hz allow 1,323,000, whatever the number
    // of channels.
    const sf_count_t limit = sf_count_t(maxSeconds * info.samplerate);
    const sf_count_t frames = info.frames > limit ? limit : info.frames;
    a.cut = info.frames > limit;
    const sf_count_t got = readMono(file, info.channels, frames, a.samples);
    // Read before the close, which frees the handle; sf_error_number needs just the number
    // afterwards.
    const int err = sf_error(file);
    sf_close(file);
    if (got <= 0) {
        a.samples = {};
        a.error = err ? QString::fromUtf8(sf_error_number(err)) : QStringLiteral("no samples");
    } else if (got < frames && info.frames <= limit) {
        // Fewer frames than the header promised. A file longer than the limit is not held to this:
        // what was read of it is kept. Clearing the samples means that an error never comes with
        // half a sound.
        a.samples = {};
        a.error = QStringLiteral("truncated: %1 of %2 samples").arg(got).arg(frames);
    }
    return a;
}

int Spectrogram::strongestBin() const {
    if (db.empty())
        return -1;
    // The index counts through whole frames, so the remainder is the bin: with 117 bins, index 250
    // is frame 2, bin 16. Among equal values the first wins.
    const auto top = std::max_element(db.begin(), db.end());
    return int(std::distance(db.begin(), top) % bins);
}

std::mutex& fftwPlanning() {
    static std::mutex planning;
    return planning;
}

Spectrogram spectrogram(const BoutAudio& audio, const SpectrogramShape& shape) {
    Spectrogram s;
    const int n = shape.window, hop = std::max(shape.hop, 1);
    if (audio.samples.size() < size_t(n) || audio.sampleRate <= 0)
        return s;
    // A real input of n samples has n / 2 + 1 distinct frequencies, which is also the length FFTW
    // writes to `out`.
    const int half = n / 2 + 1;
    s.binHz = double(audio.sampleRate) / n;
    const double topHz = std::min(shape.maxKhz * 1000.0, audio.sampleRate / 2.0);
    // At 44100 Hz with a window of 512, a bin is about 86.13 Hz wide; a top of 10 kHz gives 116 +
    // 1 = 117 bins, the one at 0 Hz included.
    s.bins = std::min(half, int(topHz / s.binHz) + 1);
    // Whole windows only: 44100 samples, a window of 512 and a hop of 128 give 340 + 1 = 341
    // frames, and the samples after the last window are left out.
    s.frames = int((audio.samples.size() - size_t(n)) / size_t(hop)) + 1;
    s.hopMs = 1000.0 * hop / audio.sampleRate;
    std::vector<double> hann(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        hann[size_t(i)] = 0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1));

    double* in = fftw_alloc_real(size_t(n));
    fftw_complex* out = fftw_alloc_complex(size_t(half));
    fftw_plan plan;
    {
        std::lock_guard<std::mutex> hold(fftwPlanning());
        plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    std::vector<float> power(size_t(s.frames) * size_t(s.bins));
    float peak = 0;
    for (int f = 0; f < s.frames; ++f) {
        const float* x = audio.samples.data() + size_t(f) * size_t(hop);
        for (int i = 0; i < n; ++i)
            in[i] = x[i] * hann[size_t(i)];
        fftw_execute(plan);
        for (int b = 0; b < s.bins; ++b) {
            const float p = float(out[b][0] * out[b][0] + out[b][1] * out[b][1]);
            power[size_t(f) * size_t(s.bins) + size_t(b)] = p;
            // The peak is sought among the kept bins, so a louder sound above maxKhz does not
            // darken the picture.
            peak = std::max(peak, p);
        }
    }
    {
        std::lock_guard<std::mutex> hold(fftwPlanning());
        fftw_destroy_plan(plan);
    }
    fftw_free(in);
    fftw_free(out);
    s.db.resize(power.size());
    const float floorDb = float(shape.floorDb);
    // A thousandth of the peak's power is -30 dB. Zero power has no logarithm, so it gets the
    // floor, as does the whole picture of a silent bout.
    for (size_t i = 0; i < power.size(); ++i)
        s.db[i] = peak > 0 && power[i] > 0 ? std::max(floorDb, 10.f * std::log10(power[i] / peak))
                                           : floorDb;
    return s;
}

} // namespace trillmate
