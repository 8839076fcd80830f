// The guard against the box's own playback re-recorded, without a server: synthetic songs
// written as WAV files, re-recorded through rooms, against the decision's table.
#include "playback/echo_guard.h"
#include "playback/update_report.h"
#include "record/training_record.h"
#include "runtime/command_line.h"
#include "service/echo_scan.h"
#include "synthetic_songs.h"
#include "test_main.h"
#include "window_fixture.h"
#include "yoke_logs.h"

using namespace trillmate;
using namespace trillmate::test;

namespace {

// A bout for the guard: its file, recnum and duration.
SelectedBout candidate(const QString& path, qint64 recnum, int duration) {
    // The path fills both the first and the last field, so the bout is reported under the same
    // name it is read from; candidates() relies on this when it looks for the file in the
    // exclusion text.
    return {path, recnum, duration, path};
}

} // namespace

// initTestCase() places ten renditions once, and candidates() sets real files against them, so
// that case covers reading, comparing and choosing together. decision() runs the choice with
// scripted scores and touches no file. The remaining cases follow what was placed and left out
// through the log, the training record and the command line. All files go into one temporary
// folder shared by the cases, so a name used twice overwrites the earlier file.
class EchoTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    const int rate = 44100;
    Bird bird = makeBird(11);
    // The recnum is the index plus one: placed[4] is recnum 5.
    QList<PlacedBout> placed; // ten renditions this box placed, recnums 1..10
    // The samples behind each entry of placed, in the same order, so a re-recording can be made
    // from the sound without reading its file back.
    std::vector<std::vector<float>> placedSound;

    // Returns a value, so the QVERIFY macros, which return nothing on failure, cannot be used
    // here; a failed write ends the whole run instead.
    QString wav(const QString& name, const std::vector<float>& samples, int at) {
        const QString path = dir.filePath(name);
        if (!writeWav(path, samples, at))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // Whole milliseconds, rounded down: 110250 samples at 44100 Hz give 2500. The rate must be the
    // one the samples were made at, and not zero.
    int ms(const std::vector<float>& samples, int at) const {
        return int(1000 * samples.size() / size_t(at));
    }

private slots:
    void initTestCase() {
        for (int i = 0; i < 10; ++i) {
            // The sound is stored first because the next statement writes and measures
            // placedSound.back(). The seeds 500 to 509 are used for no other song here, so each
            // later rendition differs from the placed ones.
            placedSound.push_back(sing(bird, 2.5, rate, 500 + unsigned(i)));
            placed.append({wav(QString("placed%1.wav").arg(i), placedSound.back(), rate), i + 1,
                           ms(placedSound.back(), rate)});
        }
    }

    // Real files, each the newest candidate before ten new renditions: a re-recording is left
    // out and names the file it echoes; a rendition, another bird's song, a file that cannot
    // be read or is past the preview's bounds, and the placed file named again (or its bytes
    // under another name) are placed.
    void candidates_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("duration");
        QTest::addColumn<qint64>("echoes"); // the placed recnum it echoes; 0: placed
        // Sets the three values the rows vary; the other fields of Room keep their defaults unless
        // changed afterwards, as for the cut and the louder one.
        const auto room = [](double snr, int at, double reverb) {
            Room r;
            r.snrDb = snr, r.rate = at, r.reverbSeconds = reverb;
            return r;
        };
        struct Echo {
            const char* name;
            Room room;
            int of;
        };
        Room cut = room(15, 48000, 0.2);
        cut.keepFrom = 0.3;
        Room louder = room(15, 44100, 0.3);
        louder.gain = 3;
        // The last number is the recnum of the placed bout that is re-recorded, counted from 1,
        // hence the "of - 1" when its samples are looked up.
        for (const Echo& e : {Echo{"re-recorded at 48 kHz, 20 dB", room(20, 48000, 0.2), 3},
                              Echo{"re-recorded in a large room, 10 dB", room(10, 44100, 0.4), 7},
                              Echo{"re-recorded, cut short", cut, 2},
                              Echo{"re-recorded, three times as loud", louder, 9}}) {
            const std::vector<float> y =
                rerecord(placedSound[size_t(e.of - 1)], rate, e.room, unsigned(e.of));
            // Written and measured at the room's rate, not the fixture's: 120000 samples are 2500
            // ms at 48000 Hz but would count as 2721 ms at 44100 Hz.
            QTest::newRow(e.name) << wav(QString(e.name) + ".wav", y, e.room.rate)
                                  << ms(y, e.room.rate) << qint64(e.of);
        }
        // The same bird with a seed of its own: close to the placed songs in motif, yet a new
        // performance, which the guard must let through.
        const std::vector<float> fresh = sing(bird, 2.5, rate, 900);
        QTest::newRow("a new rendition")
            << wav("fresh.wav", fresh, rate) << ms(fresh, rate) << qint64(0);
        const std::vector<float> other = sing(makeBird(12), 2.5, rate, 901);
        QTest::newRow("another bird's song")
            << wav("other.wav", other, rate) << ms(other, rate) << qint64(0);
        const QString text = dir.filePath("notes.wav");
        writeFile(text, "not a sound");
        // No samples exist to measure, so the duration is given by hand. It matches the 2.5 s
        // asked for in the placed songs, so length alone does not rule the file out.
        QTest::newRow("not a sound file") << text << 2500 << qint64(0);
        const std::vector<float> longer = sing(bird, 31, 8000, 902);
        // The row states 2500 ms although the file holds 31 s, so it is the file's real length
        // that is put to the test, not the duration in the table.
        QTest::newRow("past the preview's 30 s")
            << wav("long.wav", longer, 8000) << 2500 << qint64(0);
        QTest::newRow("the placed file named again")
            << placed[4].local << placed[4].duration << qint64(0);
        // Index 3 is the file placed3.wav with recnum 4. Its bytes are identical to the placed
        // file's, and the expected 0 says that such a copy is placed, not taken for an echo.
        const QString copy = dir.filePath("copy-of-placed3.wav");
        QFile::copy(placed[3].local, copy);
        QTest::newRow("a copy of a placed file, by another name")
            << copy << placed[3].duration << qint64(0);
    }
    void candidates() {
        QFETCH(QString, file);
        QFETCH(int, duration);
        QFETCH(qint64, echoes);
        // The file under test is the newest, recnum 100, followed by 99 down to 90. With eleven
        // rows for ten places, the set is 100 to 91 if the file passes and 99 to 90 if it is left
        // out, so it holds ten either way.
        QList<SelectedBout> rows{candidate(file, 100, duration)};
        for (int i = 0; i < 10; ++i) {
            const std::vector<float> s = sing(bird, 2.5, rate, 1000 + unsigned(i));
            rows.append(candidate(wav(QString("new%1.wav").arg(i), s, rate), 99 - i, ms(s, rate)));
        }
        const EchoChoice choice = leaveOutEchoes(rows, placed, EchoSettings().threshold);
        QCOMPARE(choice.set.size(), 10);
        if (echoes == 0) {
            QCOMPARE(choice.excluded.size(), 0);
            QCOMPARE(choice.set.first().recnum, 100);
            return;
        }
        QCOMPARE(choice.excluded.size(), 1);
        QCOMPARE(choice.excluded[0].recnum, 100);
        QCOMPARE(choice.excluded[0].matchedRecnum, echoes);
        QVERIFY(choice.excluded[0].score > EchoSettings().threshold);
        QCOMPARE(choice.set.first().recnum, 99); // the next one took its place
        // Only the start is compared, since the score that follows is computed from the sound. The
        // fields before it are recnum, file and matched recnum.
        QVERIFY(echoExclusionText(choice.excluded[0])
                    .startsWith(QString("100:%1:%2:").arg(file).arg(echoes)));
    }

    // The decision alone, by scripted scores: newest first, ten placed whenever ten remain,
    // and only durations that could be a source's compared.
    void decision_data() {
        QTest::addColumn<int>("candidates"); // recnums 1..n, newest first, 1000 ms each
        QTest::addColumn<QList<qint64>>("echoing");
        QTest::addColumn<QList<qint64>>("set");
        // Twelve recnums without 2 and 5 leave exactly ten: 1, 3, 4 and 6 to 12.
        QList<qint64> tenAfter2;
        for (qint64 r = 1; r <= 12; ++r)
            if (r != 2 && r != 5)
                tenAfter2 << r;
        QTest::newRow("two of twelve left out, ten placed")
            << 12 << QList<qint64>{2, 5} << tenAfter2;
        QTest::newRow("fewer remain: all of them")
            << 4 << QList<qint64>{1} << QList<qint64>{2, 3, 4};
        QTest::newRow("none echo: the ten newest")
            << 30 << QList<qint64>{} << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        // Recnum 20 would score as an echo, but the set is full at 10, so it must be neither
        // compared nor listed as left out.
        QTest::newRow("beyond the set: not compared")
            << 30 << QList<qint64>{20} << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    }
    void decision() {
        QFETCH(int, candidates);
        QFETCH(QList<qint64>, echoing);
        QFETCH(QList<qint64>, set);
        QList<SelectedBout> rows;
        // Here the newest has the lowest recnum, the reverse of candidates(): the order of the
        // list decides, not the number.
        for (int r = 1; r <= candidates; ++r)
            rows.append(candidate(QString("/rec/%1.wav").arg(r), r, 1000));
        // One placed bout as long as the candidates and one of 200 ms, which has to be skipped
        // before the score is asked for.
        const QList<PlacedBout> done{{"/play/a.wav", 500, 1000}, {"/play/short.wav", 501, 200}};
        int compared = 0;
        const EchoChoice choice = chooseEchoFree(
            rows, done, 0.3,
            [&](const SelectedBout& c, const PlacedBout& p) -> std::optional<double> {
                ++compared;
                // A bout of 1000 ms is never a re-recording of one of 200 ms.
                if (p.duration == 200)
                    qFatal("compared with a duration that cannot be its source");
                // On either side of the 0.3 threshold passed in above.
                return echoing.contains(c.recnum) ? 0.8 : 0.1;
            });
        QList<qint64> placedNow, left;
        for (const SelectedBout& b : choice.set)
            placedNow << b.recnum;
        for (const EchoExclusion& e : choice.excluded) {
            left << e.recnum;
            QCOMPARE(e.matchedRecnum, 500);
        }
        QCOMPARE(placedNow, set);
        QList<qint64> expectedLeft;
        // Echoes older than the last bout chosen are never reached. With 2 and 5 echoing and the
        // set ending at 12, both are expected; with 20 echoing and the set ending at 10, none is.
        for (qint64 r : echoing)
            if (r <= set.last())
                expectedLeft << r;
        QCOMPARE(left, expectedLeft);
        // One comparison for each bout looked at, chosen or left out: 10 + 2 = 12 in the first
        // row, 3 + 1 = 4 in the second. A higher count would mean that the choice went on after
        // the set was full.
        QCOMPARE(compared, int(set.size() + expectedLeft.size()));
    }

    // What was placed lately comes from the log's last day of replaced sets, newest first and
    // each once, the folder's copy where it still holds one.
    void placedFromTheLog() {
        const QString log = dir.filePath("logs/playback-log.csv");
        const QString folder = dir.filePath("playback");
        QVERIFY(QDir().mkpath(folder));
        writeFile(folder + "/new.wav", "the copy");
        const auto update = [&](qint64 hoursAgo, UpdateReport::Outcome outcome,
                                const QStringList& files) {
            UpdateReport r;
            r.finished = QDateTime::currentDateTime().addSecs(-hoursAgo * 3600);
            r.outcome = outcome;
            r.copied = files;
            // Recnum and duration follow the position in the list, so new.wav is 101 in the update
            // five hours ago and 100 in the latest one.
            for (qsizetype i = 0; i < files.size(); ++i)
                r.factsOf.insert(files[i], {100 + i, 1000 + int(i)});
            QVERIFY(PlaybackLog(log).append(r).isEmpty());
        };
        // Outside the 24 hours asked for below, so old.wav must not come back; the update that
        // ended in an error adds nothing either.
        update(30, UpdateReport::Outcome::Replaced, {"/rec/old.wav"});
        update(5, UpdateReport::Outcome::Replaced, {"/rec/mid.wav", "/rec/new.wav"});
        update(2, UpdateReport::Outcome::Error, {});
        update(1, UpdateReport::Outcome::Replaced, {"/rec/new.wav"});
        const QList<PlacedBout> placedNow = placedLately(log, folder, 24);
        QCOMPARE(placedNow.size(), 2);
        QCOMPARE(placedNow[0].local, QDir(folder).filePath("new.wav"));
        // 100 and not 101: of the two entries for new.wav, the later one counts.
        QCOMPARE(placedNow[0].recnum, 100);
        QCOMPARE(placedNow[1].local, QString("/rec/mid.wav"));
        QCOMPARE(placedNow[1].duration, 1000);
        // A log that does not exist yields an empty list.
        QCOMPARE(placedLately(dir.filePath("none.csv"), folder, 24).size(), 0);
    }

    // What the log keeps is counted per day by the training record, in its CSV and JSON, and
    // its methods paragraph states the rule with how many were left out.
    void recordCountsThem() {
        const QString log = dir.filePath("record/playback-log.csv");
        const QDate today = QDate::currentDate();
        // Today has two updates, one leaving out two bouts and one leaving out none, so its count
        // of 2 is of bouts and not of updates.
        for (const auto& [daysAgo, left] :
             {std::pair{1, QStringList{"7:/rec/a.wav:3:0.71"}},
              std::pair{0, QStringList{"9:/rec/c.wav:4:0.66", "8:/rec/b.wav:4:0.52"}},
              std::pair{0, QStringList{}}}) {
            UpdateReport r;
            r.finished = QDateTime(today.addDays(-daysAgo), QTime(0, 30));
            r.outcome = UpdateReport::Outcome::Replaced;
            r.trigger = Trigger::Timer;
            r.birdId = "b1";
            r.copied = {"/rec/x.wav"};
            r.factsOf.insert("/rec/x.wav", {1, 1000});
            r.echoExcluded = left;
            QVERIFY(PlaybackLog(log).append(r).isEmpty());
        }
        const TrainingInput input = readTrainingLogs(log, dir.filePath("record/none.csv"));
        const QTimeZone zone = QTimeZone::systemTimeZone();
        TrainingRecord record = buildTrainingRecord(input, today.addDays(-1), today, zone,
                                                    QDateTime::currentSecsSinceEpoch());
        QCOMPARE(record.days.size(), 2);
        QCOMPARE(record.days[0].echoes, 1);
        QCOMPARE(record.days[1].echoes, 2);
        QCOMPARE(record.echoes, 3);
        const QStringList csv = reportCsv(record, zone).split("\r\n");
        // The column is found by its header, so others may be added or moved. A missing header
        // gives -1, which the next check catches.
        const qsizetype echoes = csv[0].split(',').indexOf("echo_excluded");
        QVERIFY(echoes > 0);
        QCOMPARE(csv[1].split(',').value(echoes), "1");
        QCOMPARE(csv[2].split(',').value(echoes), "2");
        QVERIFY(reportJson(record, zone).contains("\"echo_excluded\": 2"));
        QVERIFY2(methodsParagraph(record, zone)
                     .contains(" 3 bouts were left out as the box's own playback re-recorded by "
                               "its microphone: a bout whose waveform was coherent (over 0.4) "
                               "with one the box had placed in the previous 24 h."),
                 qPrintable(methodsParagraph(record, zone)));
        // The program that placed the sets, as a paper cites it.
        QVERIFY(methodsParagraph(record, zone)
                    .endsWith(" The sets were placed by Trillmate control " TRILLMATE_VERSION
                              " (The Trillmate control developers; see CITATION.cff)."));
    }

    // --echo-scan is a mode of its own, for one profile; without a saved bird it says so.
    void echoScanOption() {
        const CommandLine scan = parseCommandLine({"trillmate", "--echo-scan", "--profile", "box1"},
                                                  "/usr/bin/trillmate");
        QVERIFY2(!scan.exitCode, qPrintable(scan.err));
        QCOMPARE(int(scan.mode), int(CommandLine::Mode::EchoScan));
        QCOMPARE(scan.profile.name, QString("box1"));
        const CommandLine both =
            parseCommandLine({"trillmate", "--echo-scan", "--status"}, "/usr/bin/trillmate");
        QCOMPARE(both.exitCode, std::optional<int>(2));
        QVERIFY2(both.err.contains("exclude each other"), qPrintable(both.err));
        // Status 1 and a closing line naming the profile are how the scan reports that it had no
        // bird to work on.
        const EchoScan none = echoScan("nobox");
        QCOMPARE(none.status, 1);
        QVERIFY2(none.lines.last().startsWith("profile nobox has no saved session with a bird"),
                 qPrintable(none.lines.last()));
    }
};

TRILLMATE_TEST_MAIN(EchoTest)
#include "test_echo.moc"
