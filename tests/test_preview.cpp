// The next update's bouts seen and heard: files read with libsndfile, the spectrogram, the
// cache, and the "Next update" part of the durations view against the real server.
#include "preview/bout_audio.h"
#include "preview/preview_loader.h"
#include "sparse_wav.h"
#include "test_main.h"
#include "widgets/durations_view.h"
#include "widgets/ttrackbar.h"
#include "window_fixture.h"

#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <cmath>
#include <csignal>
#include <sndfile.h>
#include <sys/stat.h>

using namespace trillmate;
using namespace trillmate::test;

namespace {

// A sine of `hz`, written by libsndfile in the given format.
QString writeSine(const QString& path, double hz, int format, int channels = 1,
                  double seconds = 0.5, int rate = 44100) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return {};
    const int n = int(seconds * rate);
    std::vector<float> x(size_t(n) * size_t(channels));
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            x[size_t(i) * size_t(channels) + size_t(c)] =
                float(0.5 * std::sin(2 * M_PI * hz * i / rate));
    sf_writef_float(f, x.data(), n);
    sf_close(f);
    return path;
}

// The largest resident size since the last reset, in MB.
long peakMegabytes() {
    QFile f("/proc/self/status");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024;
    return -1;
}

void resetPeak() {
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace

class PreviewTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    TestServer server;

private slots:
    void initTestCase() { server.start(); }

    void strongestBin_data() {
        QTest::addColumn<double>("hz");
        QTest::newRow("2 kHz") << 2000.0;
        QTest::newRow("5 kHz") << 5000.0;
    }
    // The spectrogram's strongest bin lies at the sine's frequency, within one bin.
    void strongestBin() {
        QFETCH(double, hz);
        const QString path = writeSine(dir.filePath(QString("sine%1.wav").arg(hz)), hz,
                                       SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        const BoutAudio audio = readBoutAudio(path);
        QVERIFY2(audio.error.isEmpty(), qPrintable(audio.error));
        const Spectrogram s = spectrogram(audio, SpectrogramShape{});
        QCOMPARE(s.binHz, 44100.0 / 512);
        QVERIFY(qAbs(s.strongestBin() * s.binHz - hz) <= s.binHz);
        QVERIFY(s.bins * s.binHz <= 12000 + s.binHz); // 0 to 12 kHz by default
        QCOMPARE(s.at(0, s.strongestBin()), 0.f);     // the peak is 0 dB
        QCOMPARE(*std::min_element(s.db.begin(), s.db.end()), -80.f);
    }

    // A name in any script is read: on Windows by its UTF-16 name, not through the ANSI code
    // page, which holds no 日本 and no emoji.
    void namesInAnyScript_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("German") << "Gesang_\u00fc.wav";
        QTest::newRow("Japanese") << "\u65e5\u672c.wav";
        QTest::newRow("an emoji") << "bird_\U0001F426.wav";
        // Past the 260 characters that Windows takes without its \\?\ form.
        QTest::newRow("past 260 characters")
            << QString("a_folder_of_recordings/").repeated(12) + "long.wav";
    }
    void namesInAnyScript() {
        QFETCH(QString, name);
        const QString named = dir.filePath(name);
        QVERIFY(QDir().mkpath(QFileInfo(named).path()));
        QFile::remove(named);
        // Written under a plain name, then given its own: the test's writer is 8-bit.
        QVERIFY(QFile::rename(
            writeSine(dir.filePath("plain-name.wav"), 2000, SF_FORMAT_WAV | SF_FORMAT_PCM_16),
            named));
        const BoutAudio audio = readBoutAudio(named);
        QVERIFY2(audio.error.isEmpty(), qPrintable(audio.error));
        QVERIFY(!audio.missing && !audio.samples.empty());
    }

    void formats_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("channels");
        QTest::newRow("stereo 16-bit") << int(SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 2;
        QTest::newRow("24-bit") << int(SF_FORMAT_WAV | SF_FORMAT_PCM_24) << 1;
        QTest::newRow("32-bit") << int(SF_FORMAT_WAV | SF_FORMAT_PCM_32) << 1;
        QTest::newRow("float") << int(SF_FORMAT_WAV | SF_FORMAT_FLOAT) << 1;
        QTest::newRow("FLAC") << int(SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << 1;
    }
    // Every format reads alike: the same samples as the 16-bit mono file, within its steps.
    void formats() {
        QFETCH(int, format);
        QFETCH(int, channels);
        const BoutAudio reference = readBoutAudio(
            writeSine(dir.filePath("ref.wav"), 3000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        const BoutAudio audio = readBoutAudio(writeSine(
            dir.filePath(QString("f%1-%2").arg(format).arg(channels)), 3000, format, channels));
        QVERIFY2(audio.error.isEmpty(), qPrintable(audio.error));
        QCOMPARE(audio.channels, channels);
        QCOMPARE(audio.samples.size(), reference.samples.size());
        for (size_t i = 0; i < audio.samples.size(); ++i)
            QVERIFY(std::abs(audio.samples[i] - reference.samples[i]) < 1e-3f);
    }

    void unreadable_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("truncated") << "truncated"
                                   << "truncated";
        QTest::newRow("text") << "text"
                              << "";
        QTest::newRow("empty") << "empty"
                               << "empty file";
        QTest::newRow("FIFO") << "fifo"
                              << "not a regular file";
        QTest::newRow("folder") << "folder"
                                << "not a regular file";
    }
    // Each gives its reason at once: a FIFO is never opened, so nothing hangs.
    void unreadable() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString path = dir.filePath("bad-" + kind);
        if (kind == "truncated") {
            writeSine(path, 1000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
            QFile f(path);
            QVERIFY(f.resize(f.size() / 2));
        } else if (kind == "text") {
            touch(path, "not a sound\n");
        } else if (kind == "empty") {
            touch(path, "");
        } else if (kind == "fifo") {
#ifdef Q_OS_WIN
            QSKIP("Windows has no FIFO in its folders");
#else
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
#endif
        } else {
            QDir().mkpath(path);
        }
        QElapsedTimer t;
        t.start();
        const BoutAudio a = readBoutAudio(path);
        QVERIFY(t.elapsed() < 2000);
        QVERIFY2(!a.error.isEmpty() && a.error.contains(reason), qPrintable(a.error));
    }

    void craftedHeaders_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("reason");
        QTest::newRow("1024 channels")
            << 384000 << 1024 << "declares 1024 channels, more than the 32 a recorder makes";
        QTest::newRow("2 GHz") << 2000000000 << 1
                               << "declares 2000000000 Hz, above the 384 kHz a recorder makes";
    }
    // A header that asks for gigabytes is refused before a sample is read.
    void craftedHeaders() {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(QString, reason);
        const QString path =
            sparseWav(dir.filePath(QString("crafted-%1.wav").arg(channels)), quint32(rate),
                      quint16(channels), 2e9 / (double(rate) * channels * 2));
        QVERIFY(!path.isEmpty());
        resetPeak();
        const long before = peakMegabytes();
        const BoutAudio a = readBoutAudio(path);
        QCOMPARE(a.error, reason);
        QVERIFY(a.samples.empty());
        QVERIFY2(peakMegabytes() - before < 16, qPrintable(QString::number(peakMegabytes())));
    }

    // The largest file a recorder makes (32 channels at 384 kHz) is mixed to mono as it is
    // read: what is held is the mono samples, never the whole file.
    void largestFileIsReadInBlocks() {
        const QString path = sparseWav(dir.filePath("largest.wav"), 384000, 32, 31);
        QVERIFY(!path.isEmpty());
        resetPeak();
        const long before = peakMegabytes();
        BoutAudio a = readBoutAudio(path);
        QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
        QVERIFY(a.cut);
        QCOMPARE(a.samples.size(), size_t(30 * 384000));
        const long mono = long(a.samples.size() * sizeof(float) / (1024 * 1024));
        QVERIFY2(peakMegabytes() - before < mono + 32,
                 qPrintable(QString("%1 MB held for %2 MB of samples")
                                .arg(peakMegabytes() - before)
                                .arg(mono)));
        QFile::remove(path);
    }

    // A bout longer than 30 s is read up to 30 s, and says so.
    void longBoutIsCut() {
        const BoutAudio a = readBoutAudio(writeSine(dir.filePath("long.wav"), 1000,
                                                    SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 31, 8000));
        QVERIFY(a.error.isEmpty());
        QVERIFY(a.cut);
        QCOMPARE(a.samples.size(), size_t(30 * 8000));
    }

    // The cache keeps what fits, the least recently used going first.
    void cacheIsBounded() {
        PreviewCache cache(3000);
        auto entry = [](int floats) {
            auto p = std::make_shared<BoutPreview>();
            p->audio.samples.resize(size_t(floats));
            return p;
        };
        cache.insert("a", entry(250)); // 1000 bytes each
        cache.insert("b", entry(250));
        cache.insert("c", entry(250));
        QVERIFY(cache.find("a")); // a is used again: b is the oldest
        cache.insert("d", entry(250));
        QVERIFY(cache.find("a") && cache.find("c") && cache.find("d"));
        QVERIFY(!cache.find("b"));
        QVERIFY(cache.bytes() <= 3000);
    }

    // A bout on a share whose server stopped answering (a FUSE daemon stopped with SIGSTOP):
    // its row says so after 5 s, and the window ends at once all the same.
    void hungShareEndsAtOnce() {
#ifdef Q_OS_WIN
        QSKIP("a FUSE share stopped with SIGSTOP");
#else
        if (!FuseShare::possible())
            QSKIP("needs root and bindfs to mount a share that can be made to hang");
        QTemporaryDir dir;
        FuseShare share(dir.path());
        QVERIFY(share.mount());
        writeSine(share.source() + "/hung.wav", 2000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        QTRY_VERIFY(QFileInfo::exists(share.mounted() + "/hung.wav"));
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
        server.addBout("b1", 1000, share.mounted() + "/hung.wav");
        Window w(server);
        w.open();
        share.hang();
        w.press("durations");
        auto* view = w.form->findChild<TDurationsView*>("durationsView");
        QVERIFY(view);
        QTableWidget* table = view->nextUpdate()->table();
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(table->item(0, 3)->text(), "still reading after 5 s", 8000);
        QElapsedTimer ending;
        ending.start();
        w.close();
        QVERIFY2(ending.elapsed() < 2000, qPrintable(QString::number(ending.elapsed())));
#endif
    }

    void rowsAreTheNextSelection_data() {
        QTest::addColumn<int>("minDuration");
        QTest::addColumn<int>("maxDuration");
        QTest::newRow("the defaults") << 500 << 4000;
        QTest::newRow("narrow") << 1000 << 1600;
        QTest::newRow("none") << 3900 << 4000;
    }
    // For a table of limits, the rows are the bouts that the update then selects; a playable
    // row has its thumbnail, a missing one says so, and the play button's state follows the
    // audio device.
    void rowsAreTheNextSelection() {
        QFETCH(int, minDuration);
        QFETCH(int, maxDuration);
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
        QList<int> recnums;
        for (int i = 0; i < 14; ++i) {
            const QString path = dir.filePath(QString("bout%1.wav").arg(i));
            if (i != 12)
                writeSine(path, 2000 + 100 * i, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
            recnums.prepend(server.addBout("b1", 600 + 100 * i, path));
        }
        Window w(server);
        w.open();
        w.press("durations");
        auto* view = w.form->findChild<TDurationsView*>("durationsView");
        QVERIFY(view && QTest::qWaitForWindowExposed(view));
        // Moved as a person moves them; the list follows once they rest.
        for (const auto& [bar, value] :
             {std::pair{"duration_mx", maxDuration}, std::pair{"duration_thresh", minDuration}}) {
            auto* b = w.get<TTrackBar>(bar);
            b->setFocus();
            QTest::keyClick(b, Qt::Key_Home);
            for (int i = 0; i < 5000 && b->position() < value; ++i)
                QTest::keyClick(b, Qt::Key_Right);
        }
        minDuration = w.get<TTrackBar>("duration_thresh")->position();
        maxDuration = w.get<TTrackBar>("duration_mx")->position();
        settle(*w.form);
        QVERIFY(view->width() <= 1280 && view->height() <= 800);
        QTableWidget* table = view->nextUpdate()->table();

        MyConnection c;
        c.setSettings(server.settings());
        MyQuery q(&c);
        const QList<SelectedBout> expected = selectBouts(q, "b1", minDuration, maxDuration);
        QCOMPARE(table->rowCount(), int(expected.size()));
        for (int row = 0; row < table->rowCount(); ++row) {
            QCOMPARE(table->item(row, 0)->text().toLongLong(), expected[row].recnum);
            QCOMPARE(table->item(row, 1)->text().toInt(), expected[row].duration);
            QTRY_VERIFY(table->item(row, 3)->text() != "reading…");
            const bool missing = expected[row].file.endsWith("bout12.wav");
            QCOMPARE(table->item(row, 3)->text(), missing ? "missing" : "playable");
            QCOMPARE(table->item(row, 4)->icon().isNull(), missing);
            auto* play = qobject_cast<QPushButton*>(table->cellWidget(row, 5));
            const QString noAudio = TNextUpdate::noAudioReason();
            QCOMPARE(play->isEnabled(), !missing && noAudio.isEmpty());
            if (!noAudio.isEmpty())
                QCOMPARE(play->toolTip(), noAudio);
        }
        if (table->rowCount() > 0) {
            table->cellClicked(0, 0);
            auto* large = view->findChild<QLabel*>("boutPicture");
            QVERIFY(large && !large->pixmap().isNull());
            QVERIFY(large->pixmap().width() >= 640 && large->pixmap().height() >= 240);
            // The large view closes with Esc, and with the durations view.
            QWidget* boutView = large->window();
            QVERIFY(boutView->isVisible());
            QTest::keyClick(boutView, Qt::Key_Escape);
            QTRY_VERIFY(!boutView->isVisible());
            table->cellClicked(0, 0);
            QVERIFY(boutView->isVisible());
            view->close();
            QVERIFY(!boutView->isVisible());
        }
        QVERIFY(w.modal.boxes.isEmpty());
    }
};

TRILLMATE_TEST_MAIN(PreviewTest)
#include "test_preview.moc"
