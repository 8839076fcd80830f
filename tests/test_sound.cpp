// "Play" for real: a private PulseAudio with a null sink, its monitor recorded while a bout
// plays, and what was heard compared with the bout. Under Wine, the run starts the server and
// names it (PULSE_SERVER, which Wine's own sound driver reaches), and the Windows build plays
// through Qt Multimedia's Windows output to it.
#include "preview/sound_out.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#ifdef Q_OS_WIN
#include <QElapsedTimer>
#include <windows.h>
#else
#include <csignal>
#endif

using namespace trillmate;

namespace {

constexpr int rate = 44100;

// A 1 kHz tone of `seconds`, 16-bit mono.
QByteArray tone(double seconds) {
    const int n = int(seconds * rate);
    QByteArray pcm(n * 2, Qt::Uninitialized);
    auto* s = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < n; ++i)
        s[i] = qint16(std::lround(8000 * std::sin(2 * M_PI * 1000 * i / rate)));
    return pcm;
}

// The first and one past the last sample louder than silence, or -1.
std::pair<qsizetype, qsizetype> heard(const QByteArray& pcm) {
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < n; ++i)
        if (std::abs(s[i]) > 500) {
            if (first < 0)
                first = i;
            last = i + 1;
        }
    return {first, last};
}

} // namespace

class SoundTest : public QObject {
    Q_OBJECT
    QTemporaryDir runtime;
    bool up = false;
    QString hostBin; // under Wine: where the Linux programs are, as Wine names the folder

    // Records the sink's monitor while `act` runs, and for `after` ms more.
    QByteArray record(const std::function<void()>& act, int after) {
        const QStringList args{"--device=lab.monitor", "--raw",
                               "--format=s16le",       QStringLiteral("--rate=%1").arg(rate),
                               "--channels=1",         "--latency-msec=20"};
#ifdef Q_OS_WIN
        // A Linux program that Wine started is neither seen to end nor signalled from here,
        // and its output does not come through a pipe: it writes a file, and the Linux pkill
        // ends it; its end is seen when the file no longer grows.
        using UnixName = char*(CDECL*)(LPCWSTR);
        const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        const QString file = runtime.filePath("heard.raw");
        QFile::remove(file);
        char* name =
            unixName ? unixName(QDir::toNativeSeparators(file).toStdWString().c_str()) : nullptr;
        if (!name)
            return {};
        const QString unixFile = QString::fromUtf8(name);
        HeapFree(GetProcessHeap(), 0, name);
        // Through env, so that each gets its own name as argv[0] (pkill goes by it).
        const QString env = hostBin + "\\env";
        if (!QProcess::startDetached(env, QStringList{"/usr/bin/parecord"} + args +
                                              QStringList{unixFile}))
            return {};
        // Recording (Wine may take seconds to start it) before anything plays.
        const auto size = [&file] { return QFileInfo(file).size(); };
        QElapsedTimer waited;
        waited.start();
        while (size() < rate && waited.elapsed() < 20000)
            QTest::qWait(50);
        act();
        QTest::qWait(after);
        QProcess::startDetached(env, {"/usr/bin/pkill", "-INT", "-f", unixFile});
        for (qint64 was = -1; size() != was && waited.elapsed() < 60000; QTest::qWait(300))
            was = size();
        QFile heard(file);
        return heard.open(QIODevice::ReadOnly) ? heard.readAll() : QByteArray();
#else
        QProcess rec;
        rec.start("parecord", args);
        if (!rec.waitForStarted())
            return {};
        QTest::qWait(400); // recording before anything plays
        act();
        QTest::qWait(after);
        ::kill(pid_t(rec.processId()), SIGINT);
        rec.waitForFinished(5000);
        return rec.readAllStandardOutput();
#endif
    }

private slots:
    void initTestCase() {
#ifdef Q_OS_WIN
        // Wine starts a Linux program by its path.
        hostBin = qEnvironmentVariable("TRILLMATE_TEST_HOST_BIN");
        if (hostBin.isEmpty() || !qEnvironmentVariableIsSet("PULSE_SERVER"))
            QSKIP("needs the run's sound server (PULSE_SERVER) and TRILLMATE_TEST_HOST_BIN");
        up = true;
#else
        const QString script = TRILLMATE_SOURCE_DIR "/scripts/lib/private-sound";
        QProcess start;
        start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        start.start("bash", {script, "start", runtime.path()});
        QVERIFY(start.waitForFinished(30000));
        if (start.exitCode() == 2)
            QSKIP("needs pulseaudio and pulseaudio-utils");
        QVERIFY2(start.exitCode() == 0, "no sound server could be started");
        // Before Qt Multimedia first looks for a server.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        qputenv("PULSE_RUNTIME_PATH", runtime.path().toUtf8());
        qputenv("PULSE_SERVER", start.readAllStandardOutput().trimmed());
        up = true;
#endif
        if (!SoundOut::unavailable().isEmpty())
            QSKIP("Qt finds no output on the sound server");
    }
    void cleanupTestCase() {
#ifndef Q_OS_WIN
        if (up)
            QProcess::execute("bash", {TRILLMATE_SOURCE_DIR "/scripts/lib/private-sound", "stop",
                                       runtime.path()});
#endif
    }

    // The whole bout is heard, as long as the file within 20 ms, sample for sample.
    void playsWholeBout_data() {
        QTest::addColumn<double>("seconds");
        QTest::newRow("a call, 0.1 s") << 0.1;
        QTest::newRow("0.5 s") << 0.5;
        QTest::newRow("3 s") << 3.0;
    }
    void playsWholeBout() {
        QFETCH(double, seconds);
        const QByteArray pcm = tone(seconds);
        SoundOut out;
        int finished = 0;
        connect(&out, &SoundOut::finished, this, [&] { ++finished; });
        const QByteArray got = record(
            [&] {
                QVERIFY(out.play(pcm, rate));
                QTRY_COMPARE_WITH_TIMEOUT(finished, 1, int(seconds * 1000) + 5000);
            },
            300);
        const auto [first, last] = heard(got);
        QVERIFY2(first >= 0, "nothing was heard");
        // Aligned where the file's samples begin to match what was heard: past its start
        // when the output dropped some.
        const auto* played = reinterpret_cast<const qint16*>(got.constData()) + first;
        const auto* file = reinterpret_cast<const qint16*>(pcm.constData());
        const qsizetype samples = pcm.size() / 2;
        qsizetype at = -1;
        for (qsizetype k = 0; k + 64 < samples && at < 0 && k < rate / 5; ++k) {
            bool same = true;
            for (qsizetype i = 0; i < 64 && same; ++i)
                same = std::abs(played[i] - file[k + i]) <= 1;
            if (same)
                at = k;
        }
        const double length = double(last - first) / rate;
        QVERIFY2(std::abs(length - seconds) <= 0.020,
                 qPrintable(QStringLiteral("heard %1 s of %2 s, from %3 ms into it")
                                .arg(length)
                                .arg(seconds)
                                .arg(at * 1000.0 / rate)));
        QVERIFY2(at >= 0, "what was heard is not the bout's samples");
        qsizetype differing = 0;
        for (qsizetype i = 0; at + i < samples && i < last - first; ++i)
            differing += std::abs(played[i] - file[at + i]) > 1;
        QVERIFY2(
            differing == 0,
            qPrintable(QStringLiteral("%1 of %2 samples differ").arg(differing).arg(last - first)));
    }
};

QTEST_MAIN(SoundTest)
#include "test_sound.moc"
