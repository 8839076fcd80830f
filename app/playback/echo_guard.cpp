#include "echo_guard.h"

#include "playback/log_csv.h"
#include "preview/bout_audio.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <complex>
#include <fftw3.h>
#include <memory>
#include <numeric>

namespace trillmate {

namespace {

constexpr double lowHz = 500, highHz = 7000;
constexpr int window = 2048, hop = 1024; // 128 ms at 16 kHz
constexpr int fewestWindows = 3;
// The longest bout compared: what the preview reads at most.
constexpr double longestSeconds = 30.0;

using Complex = std::complex<double>;

int pow2AtLeast(size_t n) {
    int p = 1;
    while (size_t(p) < n)
        p *= 2;
    return p;
}

// FFTW buffers and plans for one size, made under the planner's lock and run without it.
struct Buffers {
    double* real;
    fftw_complex* spectrum;
    int n;
    explicit Buffers(int size) : n(size) {
        real = fftw_alloc_real(size_t(n));
        spectrum = fftw_alloc_complex(size_t(n / 2 + 1));
    }
    ~Buffers() {
        fftw_free(real);
        fftw_free(spectrum);
    }
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;
};

struct Plans {
    fftw_plan forward, backward;
};

// One pair of plans per size for the program's run: FFTW's plans may run on any thread with
// other arrays of the same alignment, which fftw_alloc gives. They go at the program's end.
struct PlanCache {
    QMap<int, Plans> plans;
    ~PlanCache() {
        for (const Plans& p : std::as_const(plans)) {
            fftw_destroy_plan(p.forward);
            fftw_destroy_plan(p.backward);
        }
    }
};

Plans plansFor(int n) {
    std::lock_guard<std::mutex> hold(fftwPlanning());
    static PlanCache made;
    if (const auto it = made.plans.constFind(n); it != made.plans.cend())
        return *it;
    Buffers b(n);
    const Plans p{fftw_plan_dft_r2c_1d(n, b.real, b.spectrum, FFTW_ESTIMATE),
                  fftw_plan_dft_c2r_1d(n, b.spectrum, b.real, FFTW_ESTIMATE)};
    made.plans.insert(n, p);
    return p;
}

// Reused buffers of one size: the guard runs on one thread at a time per size and caller.
Buffers& buffersFor(int n) {
    thread_local std::map<int, std::unique_ptr<Buffers>> made;
    std::unique_ptr<Buffers>& b = made[n];
    if (!b)
        b = std::make_unique<Buffers>(n);
    return *b;
}

// The spectrum of `count` samples padded to n, its bins from `from` to `to` (all: -1).
std::vector<Complex> forward(const float* x, size_t count, int n, int from = 0, int to = -1) {
    Buffers& b = buffersFor(n);
    std::fill(b.real, b.real + n, 0.0);
    std::copy(x, x + std::min(count, size_t(n)), b.real);
    fftw_execute_dft_r2c(plansFor(n).forward, b.real, b.spectrum);
    if (to < 0)
        to = n / 2;
    std::vector<Complex> out(size_t(to - from + 1));
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = {b.spectrum[size_t(from) + k][0], b.spectrum[size_t(from) + k][1]};
    return out;
}

std::vector<double> backward(const std::vector<Complex>& spectrum, int n) {
    Buffers& b = buffersFor(n);
    for (size_t k = 0; k < size_t(n / 2 + 1); ++k) {
        const Complex c = k < spectrum.size() ? spectrum[k] : Complex();
        b.spectrum[k][0] = c.real(), b.spectrum[k][1] = c.imag();
    }
    fftw_execute_dft_c2r(plansFor(n).backward, b.spectrum, b.real);
    return std::vector<double>(b.real, b.real + n);
}

// Band-limited and resampled at once, in the frequency domain: the bins from `lowHz` to
// `highHz` are kept, and the spectrum is read back at `outRate`; at unit RMS.
std::vector<float> bandAt(const std::vector<float>& samples, int rate, int outRate, double lo,
                          double hi) {
    // Sizes in the rates' ratio (441:160 for 44.1 to 16 kHz) times a power of two, so that
    // both transforms are quick and the rate is exact; a rate of no such ratio is rounded.
    const int common = std::gcd(rate, outRate);
    const int inStep = rate / common, outStep = outRate / common;
    int n = 0, m = 0;
    if (inStep <= 1024 && outStep <= 1024) {
        const int k = pow2AtLeast((samples.size() + size_t(inStep) - 1) / size_t(inStep));
        n = inStep * k, m = outStep * k;
    }
    if (n % 2 || m % 2) {
        n = pow2AtLeast(samples.size());
        m = std::max(2, int(std::lround(double(n) * outRate / rate)) & ~1);
    }
    const std::vector<Complex> x = forward(samples.data(), samples.size(), n);
    std::vector<Complex> y(size_t(m / 2 + 1));
    const double binHz = double(rate) / n;
    for (size_t k = 0; k < y.size() && k < x.size(); ++k) {
        const double hz = double(k) * binHz;
        if (hz >= lo && hz <= hi)
            y[k] = x[k];
    }
    const std::vector<double> back = backward(y, m);
    const size_t length =
        std::min(size_t(m), size_t(std::llround(double(samples.size()) * outRate / rate)));
    std::vector<float> out(length);
    double energy = 0;
    for (size_t i = 0; i < length; ++i)
        energy += back[i] * back[i];
    const double scale = energy > 0 ? 1.0 / std::sqrt(energy / double(length)) : 0.0;
    for (size_t i = 0; i < length; ++i)
        out[i] = float(back[i] * scale);
    return out;
}

const std::vector<Complex>& coarseSpectrum(const EchoSound& s, int n) {
    auto it = s.spectra.find(n);
    if (it == s.spectra.end())
        it = s.spectra.emplace(n, forward(s.coarse.data(), s.coarse.size(), n)).first;
    return it->second;
}

constexpr int ratio = EchoSound::rate / EchoSound::coarseRate;

// The lag of `b` in `a` (a[t + lag] matches b[t]) where their cross-correlation peaks, either
// sign (a speaker may invert the wave), among the lags at which at least half of the shorter
// overlaps: a syllable alone may match by chance.
std::optional<int> bestLag(const EchoSound& a, const EchoSound& b) {
    const long na = long(a.coarse.size()), nb = long(b.coarse.size());
    const int n = pow2AtLeast(size_t(na + nb));
    const std::vector<Complex>& fa = coarseSpectrum(a, n);
    const std::vector<Complex>& fb = coarseSpectrum(b, n);
    std::vector<Complex> cross(fa.size());
    for (size_t k = 0; k < cross.size(); ++k)
        cross[k] = fa[k] * std::conj(fb[k]);
    const std::vector<double> c = backward(cross, n);
    const long least = std::min(na, nb) / 2;
    std::optional<int> best;
    double peak = -1;
    for (long lag = -nb + 1; lag < na; ++lag) {
        if (std::min(na, lag + nb) - std::max(0L, lag) < least)
            continue;
        const double v = std::abs(c[size_t(lag < 0 ? lag + n : lag)]);
        if (v > peak)
            peak = v, best = int(lag) * ratio;
    }
    return best;
}

const double binHz = double(EchoSound::rate) / window;
const int lowBin = int(std::ceil(lowHz / binHz)), highBin = int(highHz / binHz);

// The band's spectrum of a window of the sound from `at`, Hann-weighted.
std::vector<Complex> windowSpectrum(const EchoSound& s, qsizetype at) {
    static const std::vector<float> hann = [] {
        std::vector<float> h(static_cast<size_t>(window));
        for (int i = 0; i < window; ++i)
            h[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * M_PI * i / (window - 1)));
        return h;
    }();
    thread_local std::vector<float> x(static_cast<size_t>(window));
    for (int i = 0; i < window; ++i)
        x[size_t(i)] = s.samples[size_t(at + i)] * hann[size_t(i)];
    return forward(x.data(), x.size(), window, lowBin, highBin);
}

// The windows on the hop's grid, computed once per sound.
const std::vector<Complex>& gridWindow(const EchoSound& s, qsizetype index) {
    if (s.windows.empty())
        s.windows.resize(s.samples.size() >= size_t(window)
                             ? (s.samples.size() - size_t(window)) / size_t(hop) + 1
                             : 0);
    std::vector<Complex>& w = s.windows[size_t(index)];
    if (w.empty())
        w = windowSpectrum(s, index * hop);
    return w;
}

} // namespace

EchoSound echoSound(const std::vector<float>& samples, int rate) {
    EchoSound s;
    if (samples.empty() || rate <= 0)
        return s;
    s.samples = bandAt(samples, rate, EchoSound::rate, lowHz, highHz);
    s.coarse = bandAt(samples, rate, EchoSound::coarseRate, lowHz, 2500);
    return s;
}

std::optional<EchoSound> echoSoundOf(const QString& path) {
    const BoutAudio audio = readBoutAudio(path, longestSeconds);
    if (!audio.error.isEmpty() || audio.cut || audio.samples.empty())
        return std::nullopt;
    EchoSound s = echoSound(audio.samples, audio.sampleRate);
    if (s.samples.size() < size_t(window + (fewestWindows - 1) * hop))
        return std::nullopt;
    return s;
}

double echoScore(const EchoSound& a, const EchoSound& b) {
    const int shortest = window + (fewestWindows - 1) * hop;
    if (a.samples.size() < size_t(shortest) || b.samples.size() < size_t(shortest))
        return 0;
    const std::optional<int> found = bestLag(a, b);
    if (!found)
        return 0;
    const int lag = *found;
    // b's windows on its own grid (kept with it); a's where the lag puts them.
    const qsizetype first = (std::max(0, -lag) + hop - 1) / hop;
    const qsizetype end = std::min(qsizetype(b.samples.size()), qsizetype(a.samples.size()) - lag);
    if (end - first * hop < shortest)
        return 0;
    // Per bin: the spectra summed over the windows, and how many blocks of windows carry its
    // energy. Windows within a block (128 ms, a syllable's length) count as one: a syllable
    // of another rendition keeps its phase for that long.
    constexpr int blockWindows = 2;
    const size_t bins = size_t(highBin - lowBin + 1);
    std::vector<double> sxx(bins), syy(bins), q(bins), q2(bins), bxx(bins), byy(bins);
    std::vector<Complex> sxy(bins);
    const auto endBlock = [&] {
        for (size_t k = 0; k < bins; ++k) {
            const double both = std::sqrt(bxx[k] * byy[k]);
            q[k] += both;
            q2[k] += both * both;
            bxx[k] = byy[k] = 0;
        }
    };
    int inBlock = 0;
    for (qsizetype w = first; w * hop + window <= end; ++w) {
        const std::vector<Complex> fx = windowSpectrum(a, w * hop + lag);
        const std::vector<Complex>& fy = gridWindow(b, w);
        for (size_t k = 0; k < bins; ++k) {
            const double px = std::norm(fx[k]), py = std::norm(fy[k]);
            sxx[k] += px, syy[k] += py;
            bxx[k] += px, byy[k] += py;
            sxy[k] += fx[k] * std::conj(fy[k]);
        }
        if (++inBlock == blockWindows)
            endBlock(), inBlock = 0;
    }
    if (inBlock > 0)
        endBlock();
    // A bin whose energy comes from few blocks looks coherent whatever it holds (from one,
    // always): each bin's coherence is corrected by what chance gives with that many, and
    // weighed by its energy.
    double sum = 0, weights = 0;
    for (size_t k = 0; k < bins; ++k) {
        if (q2[k] <= 0)
            continue;
        const double blocks = q[k] * q[k] / q2[k];
        if (blocks < 1.5)
            continue;
        const double chance = 1 / blocks;
        const double msc = std::norm(sxy[k]) / (sxx[k] * syy[k]);
        const double weight = std::sqrt(sxx[k] * syy[k]);
        sum += weight * std::max(0.0, (msc - chance) / (1 - chance));
        weights += weight;
    }
    return weights > 0 ? sum / weights : 0;
}

bool durationCouldEcho(int candidateMs, int placedMs) {
    // The room's tail (up to 0.4 s) and a delay (up to 0.1 s), with a margin; and a detector
    // that starts late or stops early.
    return 2 * candidateMs >= placedMs && candidateMs <= placedMs + 700;
}

QString echoExclusionText(const EchoExclusion& e) {
    return QStringLiteral("%1:%2:%3:%4")
        .arg(e.recnum)
        .arg(e.file)
        .arg(e.matchedRecnum)
        .arg(e.score, 0, 'f', 2);
}

std::optional<EchoExclusion> bestEchoMatch(const SelectedBout& c, const QList<PlacedBout>& placed,
                                           const EchoScoreOf& score) {
    std::optional<EchoExclusion> best;
    for (const PlacedBout& p : placed) {
        // The placed file itself, named again, is the bird's own bout as before.
        if ((p.recnum != 0 && p.recnum == c.recnum) || p.local == c.local ||
            !durationCouldEcho(c.duration, p.duration))
            continue;
        const std::optional<double> s = score(c, p);
        if (s && (!best || *s > best->score))
            best = EchoExclusion{c.recnum, c.file, p.recnum, *s, p.local};
    }
    return best;
}

EchoChoice chooseEchoFree(const QList<SelectedBout>& candidates, const QList<PlacedBout>& placed,
                          double threshold, const EchoScoreOf& score) {
    EchoChoice choice;
    for (const SelectedBout& c : candidates) {
        if (choice.set.size() == setSize)
            break;
        const std::optional<EchoExclusion> echo = bestEchoMatch(c, placed, score);
        if (echo && echo->score > threshold)
            choice.excluded.append(*echo);
        else
            choice.set.append(c);
    }
    return choice;
}

QList<PlacedBout> placedLately(const QString& playbackLog, const QString& folder, int hours) {
    QFile file(playbackLog);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Read from the end, as far back as the window reaches: a day of updates every few
    // minutes is under a megabyte, and a year's log is never read whole for it.
    const QDateTime since = QDateTime::currentDateTime().addSecs(-qint64(hours) * 3600);
    CsvTail tail;
    for (qint64 bytes = 1024 * 1024;; bytes *= 4) {
        tail = readCsvTail(file, bytes);
        const QDateTime oldest =
            tail.records.isEmpty()
                ? QDateTime()
                : QDateTime::fromString(
                      csvAt(tail.records.first(), tail.columns[QLatin1StringView("time")]),
                      Qt::ISODate);
        if (bytes >= file.size() || bytes >= 64 * 1024 * 1024 ||
            (oldest.isValid() && oldest < since))
            break;
    }
    const CsvColumns& c = tail.columns;
    QList<PlacedBout> placed;
    QSet<QString> seen;
    for (auto r = tail.records.crbegin(); r != tail.records.crend(); ++r) {
        const QDateTime at =
            QDateTime::fromString(csvAt(*r, c[QLatin1StringView("time")]), Qt::ISODate);
        if (!at.isValid() || at < since)
            continue;
        const QString outcome = csvAt(*r, c[QLatin1StringView("outcome")]);
        if (outcome != QLatin1String("replaced") && outcome != QLatin1String("interrupted"))
            continue;
        const auto list = [&](const char* column) {
            const QString f = csvAt(*r, c[QLatin1StringView(column)]);
            return f.isEmpty() ? QStringList() : f.split(QLatin1Char('|'));
        };
        const QStringList files = list("copied_files"), local = list("local_files");
        const QStringList recnums = list("copied_recnums"), durations = list("copied_durations_ms");
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (durations.size() != files.size())
                break; // an older record: no durations to compare by
            const QString source = local.size() == files.size() ? local[i] : files[i];
            if (seen.contains(source))
                continue;
            seen.insert(source);
            const QString copy = QDir(folder).filePath(boutFileName(files[i]));
            placed.append({!folder.isEmpty() && QFileInfo(copy).isFile() ? copy : source,
                           recnums.size() == files.size() ? recnums[i].toLongLong() : 0,
                           durations[i].toInt()});
        }
    }
    return placed;
}

EchoChoice leaveOutEchoes(const QList<SelectedBout>& candidates, const QList<PlacedBout>& placed,
                          double threshold) {
    EchoSounds sounds;
    return chooseEchoFree(
        candidates, placed, threshold,
        [&](const SelectedBout& c, const PlacedBout& p) { return sounds.score(c.local, p.local); });
}

QList<SelectedBout> markedChoice(const QList<SelectedBout>& candidates, const EchoChoice& choice) {
    QList<SelectedBout> out;
    qsizetype placed = 0;
    for (const SelectedBout& c : candidates) {
        if (placed == choice.set.size())
            break;
        SelectedBout b = c;
        for (const EchoExclusion& e : choice.excluded) {
            if (e.recnum != c.recnum || e.file != c.file)
                continue;
            b.leftOut = QStringLiteral("left out: a re-recording of recnum %1 (score %2)")
                            .arg(e.matchedRecnum)
                            .arg(e.score, 0, 'f', 2);
            b.echoOf = e.matchedLocal;
        }
        placed += b.leftOut.isEmpty();
        out.append(b);
    }
    return out;
}

QList<SelectedBout> guardedSelection(MyQuery& query, const QString& birdId, int minDuration,
                                     int maxDuration, const PathRules& paths,
                                     const EchoSettings& echo, const QString& playbackLog,
                                     const QString& folder, EchoChoice* choice) {
    QList<SelectedBout> bouts = selectBouts(query, birdId, minDuration, maxDuration,
                                            echo.on ? setSize + echoSpareRows : setSize);
    applyPathRules(bouts, paths);
    if (!echo.on)
        return bouts;
    EchoChoice chosen =
        leaveOutEchoes(bouts, placedLately(playbackLog, folder, echo.windowHours), echo.threshold);
    QList<SelectedBout> marked = markedChoice(bouts, chosen);
    if (choice)
        *choice = std::move(chosen);
    return marked;
}

// Two names of one recording (the source and the folder's copy of it) hold the same bytes;
// only files of one size are hashed, each once.
bool EchoSounds::sameBytes(const QString& a, const QString& b) {
    if (QFileInfo(a).size() != QFileInfo(b).size())
        return false;
    const auto digest = [this](const QString& path) {
        auto it = digests_.find(path);
        if (it == digests_.end()) {
            QFile f(path);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            it = digests_.insert(path, f.open(QIODevice::ReadOnly) && hash.addData(&f)
                                           ? hash.result()
                                           : QByteArray());
        }
        return *it;
    };
    const QByteArray x = digest(a);
    return !x.isEmpty() && x == digest(b);
}

std::optional<double> EchoSounds::score(const QString& a, const QString& b) {
    // The placed file itself, under another name, is the bird's own bout as before.
    if (sameBytes(a, b))
        return std::nullopt;
    const EchoSound* x = of(a);
    if (!x)
        return std::nullopt;
    const EchoSound* y = of(b);
    if (!y)
        return std::nullopt;
    return echoScore(*x, *y);
}

const EchoSound* EchoSounds::of(const QString& path) {
    auto it = sounds_.find(path);
    if (it == sounds_.end())
        it = sounds_.insert(path, echoSoundOf(path));
    return it->has_value() ? &**it : nullptr;
}

} // namespace trillmate
