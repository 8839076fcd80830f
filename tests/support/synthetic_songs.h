#pragma once

// Synthetic songs for the guard against re-recorded playback, made afresh by each run: birds
// with motifs of their own, renditions that vary as a bird's do, and re-recordings of a file
// through a speaker, a room and a microphone.
#include <QString>
#include <algorithm>
#include <cmath>
#include <random>
#include <sndfile.h>
#include <vector>

namespace trillmate::test {

// A zebra finch's syllables: harmonic stacks on a low fundamental, rising or falling a little,
// noisy ones, and sweeps with few harmonics.
struct Syllable {
    enum Kind { Stack, Noise, Sweep } kind = Stack;
    double ms = 100, startHz = 600, endHz = 600;
    int harmonics = 10;
    double formantHz = 3000; // where a stack is loudest
};

// A bird: its motif, sung again and again within a bout.
struct Bird {
    std::vector<Syllable> motif;
    double gapMs = 40;
};

inline Bird makeBird(unsigned seed) {
    std::mt19937 r(seed);
    std::uniform_real_distribution<double> u(0, 1);
    Bird b;
    const int syllables = 4 + int(r() % 4);
    for (int i = 0; i < syllables; ++i) {
        Syllable y;
        const double kind = u(r);
        y.kind = kind < 0.6 ? Syllable::Stack : kind < 0.8 ? Syllable::Noise : Syllable::Sweep;
        y.ms = 50 + 120 * u(r);
        if (y.kind == Syllable::Stack) {
            y.startHz = 450 + 350 * u(r);
            y.endHz = y.startHz * (0.9 + 0.2 * u(r));
            y.harmonics = int(7000 / std::max(y.startHz, y.endHz));
            y.formantHz = 1500 + 3500 * u(r);
        } else if (y.kind == Syllable::Sweep) {
            y.startHz = 1000 + 3000 * u(r);
            y.endHz = 1000 + 3000 * u(r);
            y.harmonics = 2;
        } else {
            y.startHz = 2000 + 2000 * u(r); // the noise's band
            y.endHz = y.startHz + 1500;
        }
        b.motif.push_back(y);
    }
    b.gapMs = 20 + 40 * u(r);
    return b;
}

// One rendition of `seconds` at `rate`: each syllable's timing and pitch off by a few
// percent, its phases, noise and loudness its own, over a quiet background.
inline std::vector<float> sing(const Bird& bird, double seconds, int rate, unsigned seed) {
    std::mt19937 r(seed);
    std::normal_distribution<double> jitter(0, 1);
    std::uniform_real_distribution<double> phase(0, 2 * M_PI);
    const size_t total = size_t(seconds * rate);
    std::vector<float> out(total);
    const double tempo = 1 + 0.03 * jitter(r), pitch = 1 + 0.015 * jitter(r);
    size_t t = size_t(0.02 * rate);
    for (size_t s = 0; t < total; ++s) {
        const Syllable& y = bird.motif[s % bird.motif.size()];
        const size_t length = size_t(y.ms * tempo * (1 + 0.02 * jitter(r)) / 1000 * rate);
        const double p = pitch * (1 + 0.01 * jitter(r));
        const double gain = std::pow(10.0, 0.15 * jitter(r));
        std::vector<double> phases(size_t(std::max(y.harmonics, 1)));
        for (double& ph : phases)
            ph = phase(r);
        // Band noise for a noisy syllable: white noise through a two-pole resonator.
        const double centre = (y.startHz + y.endHz) / 2, width = y.endHz - y.startHz;
        const double pole = std::exp(-M_PI * width / rate);
        const double c1 = 2 * pole * std::cos(2 * M_PI * centre / rate), c2 = -pole * pole;
        double n1 = 0, n2 = 0;
        std::normal_distribution<double> white(0, 1);
        for (size_t i = 0; i < length && t + i < total; ++i) {
            const double x = double(i) / double(length);
            const double envelope = std::sin(M_PI * x) * std::sin(M_PI * x);
            double v = 0;
            if (y.kind == Syllable::Noise) {
                const double n0 = white(r) * (1 - pole) + c1 * n1 + c2 * n2;
                n2 = n1, n1 = n0;
                v = 2 * n0;
            } else {
                const double f = p * (y.startHz + (y.endHz - y.startHz) * x);
                for (int h = 0; h < y.harmonics; ++h) {
                    const double hz = f * (h + 1);
                    phases[size_t(h)] += 2 * M_PI * hz / rate;
                    const double level = y.kind == Syllable::Stack
                                             ? std::exp(-std::pow((hz - y.formantHz) / 1500, 2))
                                             : 1.0 / (h + 1);
                    v += level * std::sin(phases[size_t(h)]);
                }
            }
            out[t + i] += float(0.2 * gain * envelope * v);
        }
        t += length + size_t(bird.gapMs * tempo / 1000 * rate);
    }
    std::normal_distribution<float> hiss(0, 0.001f);
    for (float& v : out)
        v += hiss(r);
    return out;
}

// How one re-recording was made.
struct Room {
    int rate = 48000; // the recorder's
    double reverbSeconds = 0.2;
    double delayMs = 30;
    double snrDb = 20;
    double gain = 1;
    double clipAt = 0;               // 0: no clipping
    double keepFrom = 0, keepTo = 1; // the part of the bout the recorder kept
    double tailSeconds = 0.3;        // recorded after the sound ended
};

inline double rms(const std::vector<float>& x) {
    double e = 0;
    for (float v : x)
        e += double(v) * v;
    return x.empty() ? 0 : std::sqrt(e / double(x.size()));
}

// The file, played through a speaker into a room and recorded again: resampled, band-passed,
// reverberant, delayed, louder or softer, noisy, perhaps clipped and cut.
inline std::vector<float> rerecord(const std::vector<float>& played, int playedRate,
                                   const Room& room, unsigned seed) {
    std::mt19937 r(seed);
    // Windowed-sinc resampling to the recorder's rate.
    const double ratio = double(playedRate) / room.rate;
    const size_t n = size_t(double(played.size()) / ratio);
    std::vector<float> x(n);
    const int taps = 8;
    for (size_t i = 0; i < n; ++i) {
        const double at = double(i) * ratio;
        const long centre = long(at);
        double v = 0;
        for (long k = centre - taps + 1; k <= centre + taps; ++k) {
            if (k < 0 || size_t(k) >= played.size())
                continue;
            const double d = at - double(k);
            const double sinc = d == 0 ? 1 : std::sin(M_PI * d) / (M_PI * d);
            const double w = 0.5 + 0.5 * std::cos(M_PI * d / taps);
            v += played[size_t(k)] * sinc * w;
        }
        x[i] = float(v);
    }
    // The speaker: a high-pass at 400 Hz and a low-pass at 8 kHz (one pole each).
    const double hp = std::exp(-2 * M_PI * 400 / room.rate),
                 lp = std::exp(-2 * M_PI * 8000 / room.rate);
    double prevIn = 0, prevHp = 0, prevLp = 0;
    for (float& v : x) {
        const double h = hp * (prevHp + v - prevIn);
        prevIn = v, prevHp = h;
        prevLp = (1 - lp) * h + lp * prevLp;
        v = float(prevLp);
    }
    // The room: the direct sound and reflections that die away.
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::pair<size_t, float>> echoes{{0, 1.0f}};
    for (int k = 0; k < 150; ++k) {
        const double at = room.reverbSeconds * u(r);
        const double level = 0.5 * std::exp(-6.9 * at / room.reverbSeconds) * (u(r) < 0.5 ? -1 : 1);
        echoes.push_back({size_t(at * room.rate) + 1, float(level)});
    }
    const size_t delay = size_t(room.delayMs / 1000 * room.rate);
    const size_t tail = size_t(room.tailSeconds * room.rate);
    std::vector<float> y(delay + n + tail);
    for (const auto& [at, level] : echoes)
        for (size_t i = 0; i < n && delay + at + i < y.size(); ++i)
            y[delay + at + i] += level * x[i];
    const double signal = rms(x) * room.gain;
    for (float& v : y)
        v = float(v * room.gain);
    std::normal_distribution<double> noise(0, signal * std::pow(10.0, -room.snrDb / 20));
    for (float& v : y) {
        v += float(noise(r));
        if (room.clipAt > 0)
            v = std::clamp(v, float(-room.clipAt), float(room.clipAt));
    }
    const size_t from = size_t(room.keepFrom * double(y.size()));
    const size_t to = size_t(room.keepTo * double(y.size()));
    return std::vector<float>(y.begin() + long(from), y.begin() + long(to));
}

// The bird singing over the second half of a recording.
inline void singOver(std::vector<float>& recording, const std::vector<float>& song) {
    const size_t from = recording.size() / 2;
    const double level = rms(recording) / std::max(rms(song), 1e-9);
    for (size_t i = 0; from + i < recording.size() && i < song.size(); ++i)
        recording[from + i] += float(level * song[i]);
}

// A 16-bit WAV file, as a recorder writes one.
inline bool writeWav(const QString& path, const std::vector<float>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    int clip = SF_TRUE;
    sf_command(f, SFC_SET_CLIPPING, &clip, sizeof(clip));
    const bool whole =
        sf_write_float(f, samples.data(), sf_count_t(samples.size())) == sf_count_t(samples.size());
    sf_close(f);
    return whole;
}

} // namespace trillmate::test
