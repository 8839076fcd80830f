// The guard against re-recorded playback on synthetic songs: three birds, ten placed
// renditions each, their re-recordings through rooms from 25 down to 6 dB SNR (and clipped,
// cut, longer, sung over), and new renditions that must never be left out. Prints the scores,
// the confusion table at the default threshold, and the time the guard adds to an update of
// 30 candidates of 3 s.
#include "playback/echo_guard.h"
#include "synthetic_songs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace trillmate;
using namespace trillmate::test;

namespace {

struct Tally {
    int total = 0, excluded = 0;
    std::vector<double> scores;
    void add(double s, double threshold) {
        ++total;
        excluded += s > threshold;
        scores.push_back(s);
    }
    QString line(const char* what) {
        std::sort(scores.begin(), scores.end());
        const auto at = [&](double q) { return scores[size_t(q * double(scores.size() - 1))]; };
        return QString::asprintf("%-34s %4d %9d %7.1f%%   %.2f %.2f %.2f", what, total, excluded,
                                 100.0 * excluded / std::max(total, 1), at(0), at(0.5), at(1));
    }
};

double bestScore(const EchoSound& candidate, const std::vector<EchoSound>& placed) {
    double best = 0;
    for (const EchoSound& p : placed)
        best = std::max(best, echoScore(candidate, p));
    return best;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const double threshold = EchoSettings().threshold;
    const int placedRate = 44100;
    std::mt19937 r(7);
    std::uniform_real_distribution<double> u(0, 1);
    QMap<QString, Tally> tallies;
    QStringList order;
    const auto tally = [&](const QString& what) -> Tally& {
        if (!order.contains(what))
            order << what;
        return tallies[what];
    };
    for (unsigned b = 1; b <= 3; ++b) {
        const Bird bird = makeBird(b);
        std::vector<std::vector<float>> placed;
        std::vector<EchoSound> placedSounds;
        for (unsigned i = 0; i < 10; ++i) {
            placed.push_back(sing(bird, 2.0 + u(r), placedRate, b * 1000 + i));
            placedSounds.push_back(echoSound(placed.back(), placedRate));
        }
        for (unsigned i = 0; i < 40; ++i) {
            const std::vector<float> fresh = sing(bird, 2.0 + u(r), placedRate, b * 1000 + 100 + i);
            tally("renditions (must stay)")
                .add(bestScore(echoSound(fresh, placedRate), placedSounds), threshold);
        }
        for (size_t i = 0; i < placed.size(); ++i) {
            const auto through = [&](Room room, const QString& what, bool over = false) {
                room.reverbSeconds = 0.1 + 0.3 * u(r);
                room.delayMs = 10 + 90 * u(r);
                room.gain = room.gain == 1 ? 0.3 + 2.7 * u(r) : room.gain;
                std::vector<float> y = rerecord(placed[i], placedRate, room, unsigned(r()));
                if (over)
                    singOver(y, sing(bird, 3, room.rate, unsigned(r())));
                tally(what).add(bestScore(echoSound(y, room.rate), placedSounds), threshold);
            };
            for (double snr : {25.0, 20.0, 15.0, 10.0, 6.0}) {
                Room room;
                room.snrDb = snr;
                room.rate = i % 2 ? 48000 : 44100;
                through(room, QString::asprintf("re-recorded, %2.0f dB SNR", snr));
            }
            Room clipped;
            clipped.snrDb = 15, clipped.gain = 4, clipped.clipAt = 0.5;
            through(clipped, "re-recorded, clipped, 15 dB");
            Room cut;
            cut.snrDb = 15, cut.keepFrom = 0.3;
            through(cut, "re-recorded, cut short, 15 dB");
            Room longer;
            longer.snrDb = 15, longer.tailSeconds = 0.6;
            through(longer, "re-recorded, longer, 15 dB");
            Room sungOver;
            sungOver.snrDb = 15;
            through(sungOver, "re-recorded, sung over half, 15 dB", true);
        }
    }
    std::printf("Threshold %.2f (the default)\n", threshold);
    std::printf("%-34s %4s %9s %8s   %s\n", "candidates", "n", "left out", "",
                "score min/median/max");
    for (const QString& what : order)
        std::printf("%s\n", qPrintable(tallies[what].line(qPrintable(what))));

    // The time an update's guard takes: 30 candidates of 3 s read from files and compared with
    // the ten placed ones (each of a duration that could be their source).
    QTemporaryDir dir;
    const Bird bird = makeBird(9);
    QList<SelectedBout> candidates;
    QList<PlacedBout> placedBouts;
    for (int i = 0; i < 40; ++i) {
        const QString path = dir.filePath(QString("b%1.wav").arg(i));
        writeWav(path, sing(bird, 3.0, placedRate, 9000 + unsigned(i)), placedRate);
        if (i < 30)
            candidates.append({path, 100 + i, 3000, path});
        else
            placedBouts.append({path, 100 + i, 3000});
    }
    // Every candidate is compared, as when re-recordings fill the newest rows.
    QElapsedTimer took;
    took.start();
    EchoSounds sounds;
    int compared = 0;
    for (const SelectedBout& c : candidates)
        for (const PlacedBout& p : placedBouts)
            if (const EchoSound* a = sounds.of(c.local), *b = sounds.of(p.local); a && b)
                compared += echoScore(*a, *b) >= 0;
    std::printf("The guard of one update: %lld ms for 30 candidates of 3 s against 10 placed "
                "(%d comparisons; the goal is 300 ms)\n",
                qint64(took.elapsed()), compared);
    // As an update runs it with no re-recording among the candidates: the set fills with the
    // ten newest, and the rest are not read.
    took.restart();
    const EchoChoice choice = leaveOutEchoes(candidates, placedBouts, threshold);
    std::printf("With no re-recording among them: %lld ms (%lld placed, %lld left out)\n",
                qint64(took.elapsed()), qint64(choice.set.size()), qint64(choice.excluded.size()));

    // The guard runs where the update runs, on the worker: the window's thread, here this
    // one with a 10 ms timer, goes on meanwhile. Its longest gap is its stall.
    qint64 longest = 0;
    QElapsedTimer gap;
    gap.start();
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
    beat.start();
    std::atomic<bool> done = false;
    std::thread worker([&] {
        EchoSounds fresh;
        for (const SelectedBout& c : candidates)
            for (const PlacedBout& p : placedBouts)
                fresh.score(c.local, p.local);
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    worker.join();
    std::printf("The window thread's longest stall meanwhile: %lld ms (the goal is 50 ms)\n",
                longest);
    return 0;
}
