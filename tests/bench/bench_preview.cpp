// The time to read and transform ten 3-second 44.1 kHz 16-bit mono bouts for the "Next update"
// part: the first time, and again from the cache. Then the rows filled with ten of the largest
// files a recorder makes (32 channels at 384 kHz, 30 s): the process's peak resident size and
// the window thread's longest stall meanwhile.
#include "preview/preview_loader.h"
#include "sparse_wav.h"
#include "widgets/next_update_view.h"

#include <QApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <sndfile.h>
#include <sys/resource.h>

using namespace trillmate;
using trillmate::test::sparseWav;

namespace {

// On Linux ru_maxrss is in kilobytes, hence the division. It is a high-water mark that never
// falls, so a later reading includes all earlier peaks.
long peakResidentMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char* argv[]) {
    // Has to come before QApplication, which chooses its platform plugin when constructed. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QStringList paths;
    for (int b = 0; b < 10; ++b) {
        const QString path = dir.filePath(QString("bout%1.wav").arg(b));
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
        std::vector<float> x(3 * 44100);
        // The factor runs from 1000 to 3000, but as it is multiplied by the time, the pitch itself
        // rises twice as far, from 1000 Hz to 5000 Hz.
        for (size_t i = 0; i < x.size(); ++i) // a sweep, as a song's notes rise
            x[i] = float(0.5 * std::sin(2 * M_PI * (1000 + 2000.0 * double(i) / double(x.size())) *
                                        double(i) / 44100));
        sf_writef_float(f, x.data(), sf_count_t(x.size()));
        sf_close(f);
        paths << path;
    }
    // The baseline is read after the short files are written and before any loader or view exists.
    const long startMb = peakResidentMb();
    {
        // Lives in this block only, so that the loader and its cache are gone before the large
        // files are read.
        PreviewLoader loader{SpectrogramShape{}};
        // Requests all paths and waits until ready has come once for each. Both runs use the same
        // loader, so the second finds what the first left in the cache.
        auto measure = [&] {
            int left = int(paths.size());
            QElapsedTimer t;
            QObject::connect(&loader, &PreviewLoader::ready, &app, [&] {
                if (--left == 0)
                    app.quit();
            });
            t.start();
            loader.request(paths);
            // When the last ready comes within request() itself, quit() has run before there is a
            // loop to leave, and exec() would then wait for ever.
            if (left > 0)
                app.exec();
            // The slot refers to this call's local count, so it must not outlive the call and be
            // run by the next measurement.
            QObject::disconnect(&loader, &PreviewLoader::ready, &app, nullptr);
            return double(t.nsecsElapsed()) / 1e6;
        };
        const double first = measure();
        const double cached = measure();
        std::printf("next update preview, ten 3 s 44.1 kHz 16-bit mono bouts: first %.1f ms "
                    "(goal <= 150 ms), from the cache %.3f ms (goal <= 5 ms); cache %lld kB\n",
                    first, cached, loader.cache().bytes() / 1024);
    }

    QList<SelectedBout> largest;
    for (int b = 0; b < 10; ++b)
        largest.append({sparseWav(dir.filePath(QString("largest%1.wav").arg(b)), 384000, 32, 30),
                        qint64(b + 1), 30000});
    TNextUpdate view{SpectrogramShape{}};
    static_cast<QWidget&>(view).show();
    QTimer beat;
    QElapsedTimer clock, filling;
    qint64 last = 0, worst = 0;
    beat.setInterval(10);
    beat.setTimerType(Qt::PreciseTimer);
    // Ticks are due every 10 ms, so a late one shows how long the window thread was held: ticks at
    // 100 and 175 record 75. The interval is part of the figure, so a thread never held reads
    // about 10, not 0.
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    const auto filled = [&] {
        for (int row = 0; row < view.table()->rowCount(); ++row)
            if (!view.table()->item(row, 3)->text().startsWith(QStringLiteral("playable")))
                return false;
        return true;
    };
    // Clock and timer start before setBouts(), so that time spent inside that call counts as a
    // stall too.
    clock.start();
    beat.start();
    filling.start();
    view.setBouts(largest);
    // Gives up after ten minutes; the figures are then printed all the same, with a filling time
    // of about 600 s.
    while (!filled() && filling.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    beat.stop();
    std::printf("ten of the largest files a recorder makes (32 channels, 384 kHz, 30 s) in 'Next "
                "update': rows filled in %.1f s; peak resident size %ld MB (%ld MB before; goal "
                "< 200 MB); the window thread's longest stall %lld ms (goal 50 ms)\n",
                double(filling.elapsed()) / 1000, peakResidentMb(), startMb,
                static_cast<long long>(worst));
    return 0;
}
