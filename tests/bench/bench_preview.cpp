// The time to read and transform ten 3-second 44.1 kHz 16-bit mono bouts for the "Next update"
// part: the first time, and again from the cache.
#include "preview/preview_loader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <sndfile.h>

using namespace trillmate;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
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
        for (size_t i = 0; i < x.size(); ++i) // a sweep, as a song's notes rise
            x[i] = float(0.5 * std::sin(2 * M_PI * (1000 + 2000.0 * double(i) / double(x.size())) *
                                        double(i) / 44100));
        sf_writef_float(f, x.data(), sf_count_t(x.size()));
        sf_close(f);
        paths << path;
    }
    PreviewLoader loader{SpectrogramShape{}};
    auto measure = [&] {
        int left = int(paths.size());
        QElapsedTimer t;
        QObject::connect(&loader, &PreviewLoader::ready, &app, [&] {
            if (--left == 0)
                app.quit();
        });
        t.start();
        loader.request(paths);
        if (left > 0)
            app.exec();
        QObject::disconnect(&loader, &PreviewLoader::ready, &app, nullptr);
        return double(t.nsecsElapsed()) / 1e6;
    };
    const double first = measure();
    const double cached = measure();
    std::printf("next update preview, ten 3 s 44.1 kHz 16-bit mono bouts: first %.1f ms "
                "(goal <= 150 ms), from the cache %.3f ms (goal <= 5 ms); cache %lld kB\n",
                first, cached, loader.cache().bytes() / 1024);
    return 0;
}
