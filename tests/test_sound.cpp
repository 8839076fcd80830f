// "Play" for real: a private PulseAudio with a null sink, its monitor recorded while a bout
// plays, and what was heard compared with the bout.
#include "preview/sound_out.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>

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
    QProcess server;
    bool up = false;

    // Records the sink's monitor while `act` runs, and for `after` ms more.
    QByteArray record(const std::function<void()>& act, int after) {
        QProcess rec;
        rec.start("parecord",
                  {"--device=lab.monitor", "--raw", "--format=s16le",
                   QStringLiteral("--rate=%1").arg(rate), "--channels=1", "--latency-msec=20"});
        if (!rec.waitForStarted())
            return {};
        QTest::qWait(400); // recording before anything plays
        act();
        QTest::qWait(after);
        ::kill(pid_t(rec.processId()), SIGINT);
        rec.waitForFinished(5000);
        return rec.readAllStandardOutput();
    }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable("pulseaudio").isEmpty() ||
            QStandardPaths::findExecutable("parecord").isEmpty())
            QSKIP("needs pulseaudio and pulseaudio-utils");
        const QString socket = runtime.filePath("native");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        qputenv("PULSE_RUNTIME_PATH", runtime.path().toUtf8());
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
        // The tone's own format, so that nothing is resampled: what is heard is the samples.
        server.start("pulseaudio",
                     {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                      QStringLiteral("--load=module-native-protocol-unix socket=%1 "
                                     "auth-anonymous=1")
                          .arg(socket),
                      QStringLiteral("--load=module-null-sink sink_name=lab rate=%1 channels=1 "
                                     "format=s16le")
                          .arg(rate),
                      "--load=module-always-sink"});
        if (!server.waitForStarted())
            QSKIP("no sound server could be started");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 5000);
        QTest::qWait(300);
        up = QProcess::execute("pactl", {"set-default-sink", "lab"}) == 0;
        if (!up)
            QSKIP("the sound server did not answer");
        if (!SoundOut::unavailable().isEmpty())
            QSKIP("Qt finds no output on the sound server");
    }
    void cleanupTestCase() {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(5000);
        }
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
        const double length = double(last - first) / rate;
        QVERIFY2(std::abs(length - seconds) <= 0.020,
                 qPrintable(QStringLiteral("heard %1 s of %2 s").arg(length).arg(seconds)));
        // Aligned where the file's samples begin to match what was heard.
        const auto* played = reinterpret_cast<const qint16*>(got.constData()) + first;
        const auto* file = reinterpret_cast<const qint16*>(pcm.constData());
        const qsizetype samples = pcm.size() / 2;
        qsizetype at = -1;
        for (qsizetype k = 0; k + 64 < samples && at < 0 && k < rate / 50; ++k) {
            bool same = true;
            for (qsizetype i = 0; i < 64 && same; ++i)
                same = std::abs(played[i] - file[k + i]) <= 1;
            if (same)
                at = k;
        }
        QVERIFY2(at >= 0, "what was heard is not the bout's samples");
        qsizetype differing = 0;
        for (qsizetype i = 0; at + i < samples && i < last - first; ++i)
            differing += std::abs(played[i] - file[at + i]) > 1;
        QCOMPARE(differing, qsizetype(0));
    }
};

QTEST_MAIN(SoundTest)
#include "test_sound.moc"
