#pragma once

#include "playback/bout_selection.h"
#include "runtime/defaults.h"

#include <QHash>
#include <QList>
#include <QString>
#include <complex>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace trillmate {

// The box's own playback, re-recorded by its microphone, is a linear copy of a placed file:
// its waveform stays coherent with that file, where a new rendition of the same song does
// not. A candidate bout that scores over the threshold against a bout this box placed lately
// is left out of the set.

// [echo]: whether the guard runs, the score over which a candidate is a re-recording, and
// how far back the placed bouts it is compared with go.
struct EchoSettings {
    bool on = defaults::echoGuard;
    double threshold = defaults::echoThreshold;
    int windowHours = defaults::echoWindowHours;

    bool operator==(const EchoSettings&) const = default;
};

// The rows asked for beyond the set, from which the ones left out are replaced.
inline constexpr int echoSpareRows = 20;

// A file's sound as the guard compares it: mono, 16 kHz, 500-7000 Hz; and 8 kHz, 500-2500 Hz,
// for the alignment. What the comparisons compute of it once is kept with it.
struct EchoSound {
    std::vector<float> samples;
    std::vector<float> coarse;
    static constexpr int rate = 16000, coarseRate = 8000;

    // The coarse sound's spectrum at an FFT size, and the spectra of the windows from the start.
    mutable std::map<int, std::vector<std::complex<double>>> spectra;
    mutable std::vector<std::vector<std::complex<double>>> windows;
};

// The sound of mono samples at `rate`; empty when there are none.
EchoSound echoSound(const std::vector<float>& samples, int rate);
// A file's, read with the preview's bounds; nothing when it cannot be read, is cut by the
// bounds, or is too short to tell.
std::optional<EchoSound> echoSoundOf(const QString& path);

// Aligns the two by their cross-correlation, then gives the mean magnitude-squared coherence
// in 500-7000 Hz over 64 ms windows of what overlaps; 0 when less than a few windows overlap.
double echoScore(const EchoSound& a, const EchoSound& b);

// Whether a bout of `candidateMs` could be a re-recording of one of `placedMs`: cut short by
// the recorder's detector, or longer by the room's tail and a delay.
bool durationCouldEcho(int candidateMs, int placedMs);

// A bout this box placed: its file as read here, and what the database said of it.
struct PlacedBout {
    QString local;
    qint64 recnum = 0;
    int duration = 0;
};

// A candidate left out: the bout it echoes, and the score.
struct EchoExclusion {
    qint64 recnum = 0;
    QString file;
    qint64 matchedRecnum = 0;
    double score = 0;
    QString matchedLocal = {}; // the placed file, as read here

    bool operator==(const EchoExclusion&) const = default;
};

// The log's words for one: "recnum:file:matched_recnum:score".
QString echoExclusionText(const EchoExclusion& e);

// What the guard chose: the set (at most setSize, newest first), and the ones left out.
struct EchoChoice {
    QList<SelectedBout> set;
    QList<EchoExclusion> excluded;
};

using EchoScoreOf = std::function<std::optional<double>(const SelectedBout&, const PlacedBout&)>;

// The placed bout that a candidate is most like, with the score; nothing where none could be
// its source or none could be read. The placed file itself, named again, is not compared.
std::optional<EchoExclusion> bestEchoMatch(const SelectedBout& candidate,
                                           const QList<PlacedBout>& placed,
                                           const EchoScoreOf& score);

// The decision, pure: candidates newest first, each compared with the placed bouts whose
// durations fit; `score` gives nothing where a file cannot be read, and such a candidate is
// placed. The first setSize that are not re-recordings make the set.
EchoChoice chooseEchoFree(const QList<SelectedBout>& candidates, const QList<PlacedBout>& placed,
                          double threshold, const EchoScoreOf& score);

// The bouts this box placed within the last `hours`, newest first and each once, read from
// the playback log's last records: where the playback folder still holds a bout's copy, that
// copy (what was played); else its source as read here.
QList<PlacedBout> placedLately(const QString& playbackLog, const QString& folder, int hours);

// The guard of one update: the candidates (newest first, more than a set) against what was
// placed lately; unreadable files are placed and never left out on a guess.
EchoChoice leaveOutEchoes(const QList<SelectedBout>& candidates, const QList<PlacedBout>& placed,
                          double threshold);

// The candidates as far as the set reaches, newest first, each one left out marked with why:
// what the next update places, and what it passes over.
QList<SelectedBout> markedChoice(const QList<SelectedBout>& candidates, const EchoChoice& choice);

// What the next update places, read as it reads it: the selection of `rows` with the guard
// applied against this box's log and folder when it is on.
QList<SelectedBout> guardedSelection(MyQuery& query, const QString& birdId, int minDuration,
                                     int maxDuration, const PathRules& paths,
                                     const EchoSettings& echo, const QString& playbackLog,
                                     const QString& folder, EchoChoice* choice = nullptr);

// Reads each file once and keeps its sound for the update's comparisons.
class EchoSounds {
public:
    const EchoSound* of(const QString& path);
    // The score of two files by their sounds; nothing where one cannot be read, or where both
    // hold the same bytes (a copy of the one file).
    std::optional<double> score(const QString& a, const QString& b);

private:
    bool sameBytes(const QString& a, const QString& b);
    QHash<QString, std::optional<EchoSound>> sounds_;
    QHash<QString, QByteArray> digests_;
};

} // namespace trillmate
