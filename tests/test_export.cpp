// --export from a real run against the server: sets placed by the window, a re-recording left
// out, a source file moved away, an update killed halfway and finished by the next start, and
// a yoked box. The folder is checked against the playback log, by sha256sum, by the BIDS
// validator where it is installed, and byte for byte when written again.
#include "playback/log_csv.h"
#include "record/export.h"
#include "runtime/file_digest.h"
#include "synthetic_songs.h"
#include "test_main.h"
#include "window_fixture.h"

#include <QDirIterator>
#include <QStandardPaths>

using namespace trillmate;
using namespace trillmate::test;

namespace {

// Every file of a folder, by its path inside it, with its bytes.
QMap<QString, QByteArray> contentsOf(const QString& dir) {
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(QDir(dir).relativeFilePath(path), f.readAll());
    }
    return out;
}

QList<QStringList> tsv(const QByteArray& text) {
    QList<QStringList> rows;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty())
            rows.append(QString::fromUtf8(line).split('\t'));
    return rows;
}

} // namespace

class ExportTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir recordings, out;
    std::unique_ptr<Window> w, yoked;
    QList<int> recnums;
    QString moved; // a placed bout's source, moved away since
    QString killedLog;

    void song(const QString& name, const std::vector<float>& samples, int rate) {
        const QString path = recordings.filePath("b1/" + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!writeWav(path, samples, rate))
            qFatal("cannot write %s", qPrintable(path));
        recnums << server.addBout("b1", int(1000 * samples.size() / size_t(rate)), path);
    }

    QString exported(const QString& name, const QString& log, const QString& profile = "default") {
        const QString dir = out.filePath(name);
        ExportRequest r;
        r.profile = profile;
        r.dir = dir;
        const int status = exportFrom(r, log);
        if (status != 0)
            qWarning("export of %s ended with %d", qPrintable(log), status);
        return status == 0 ? dir : QString();
    }

private slots:
    // One run of the box: its sets, a re-recording, a moved source, a kill; and a yoked box.
    void initTestCase() {
        // For a look at what was written: TRILLMATE_KEEP_EXPORT=1 keeps the folders.
        if (qEnvironmentVariableIsSet("TRILLMATE_KEEP_EXPORT")) {
            out.setAutoRemove(false);
            qInfo("exports in %s", qPrintable(out.path()));
        }
        server.start();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
        const Bird bird = makeBird(33);
        std::vector<std::vector<float>> sung;
        for (int i = 0; i < 12; ++i) {
            sung.push_back(sing(bird, 1.5, 44100, 500 + unsigned(i)));
            song(QString("song%1.wav").arg(i, 2, 10, QChar('0')), sung.back(), 44100);
        }
        w = std::make_unique<Window>(server);
        w->open();
        w->press("update"); // song02 .. song11
        QCOMPARE(filesIn(w->playback).size(), 10);
        // A recorder moves a placed bout's file away.
        moved = recordings.filePath("b1/song03.wav");
        QVERIFY(QFile::rename(moved, recordings.filePath("song03-moved.wav")));
        Room room;
        room.snrDb = 15;
        song("echo.wav", rerecord(sung[11], 44100, room, 1), room.rate);
        sung.push_back(sing(bird, 1.5, 44100, 600));
        song("song12.wav", sung.back(), 44100);
        w->press("update"); // the echo left out; song04 .. song12 and song11
        QVERIFY(!filesIn(w->playback).contains("echo.wav"));
        sung.push_back(sing(bird, 1.5, 44100, 601));
        song("song13.wav", sung.back(), 44100);
        w->close();
        // An update killed after its last rename, finished by the next start.
        killWhenStopped(UPDATE_CHILD,
                        {"--updater", QString::number(server.port()), TestServer::password, w->log,
                         w->playback, "b1", "renamed song13.wav"});
        QVERIFY(filesIn(w->playback).contains(".trillmate-update"));
        w->start();
        QVERIFY(!filesIn(w->playback).contains(".trillmate-update"));
        const QList<QStringList> rows = readCsv(w->log);
        const CsvColumns c(rows[0]);
        QStringList outcomes;
        for (const QStringList& r : rows.mid(1))
            outcomes << csvAt(r, c[QLatin1StringView("outcome")]);
        QCOMPARE(outcomes, QStringList({"replaced", "replaced", "interrupted"}));

        // A yoked box follows the box's log and places its newest set.
        yoked = std::make_unique<Window>(server);
        yoked->profile = Profile{"box2"};
        touch(yoked->profile.settingsPath(),
              "[playback]\ndefault_folder=" + yoked->playback.toUtf8() +
                  "\n[yoke]\nlog=" + w->log.toUtf8() + "\n");
        yoked->start();
        yoked->form->engine().startRefreshing();
        yoked->form->engine().yoke()->poll();
        QTRY_VERIFY_WITH_TIMEOUT(readCsv(yoked->log).size() == 2, 30000);
        settle(*yoked->form);
    }

    // offers.csv holds each placed bout of the log, row by row, with what was placed.
    void offersMatchThePlaybackLog() {
        const QString dir = exported("box1", w->log);
        QVERIFY(!dir.isEmpty());
        const QList<QStringList> log = readCsv(w->log);
        const CsvColumns l(log[0]);
        const QList<QStringList> offers = readCsv(dir + "/offers.csv");
        const CsvColumns o(offers[0]);
        QCOMPARE(offers[0].mid(0, 6),
                 QStringList({"profile", "bird", "age_dph", "update_id", "trigger", "placed_at"}));
        qsizetype row = 1;
        for (qsizetype i = 1; i < log.size(); ++i) {
            const auto at = [&](const char* name) {
                return csvAt(log[i], l[QLatin1StringView(name)]);
            };
            const QStringList files = at("copied_files").split('|');
            const QStringList shas = at("copied_sha256").split('|');
            QCOMPARE(shas.size(), files.size());
            for (qsizetype b = 0; b < files.size(); ++b, ++row) {
                const QStringList& r = offers.value(row);
                const auto got = [&](const char* name) {
                    return csvAt(r, o[QLatin1StringView(name)]);
                };
                QCOMPARE(got("update_id"), at("update_id"));
                QCOMPARE(got("placed_at"), at("time"));
                QCOMPARE(got("trigger"), at("trigger"));
                QCOMPARE(got("bird"), "b1");
                QCOMPARE(got("age_dph"), at("bird_age_days"));
                QCOMPARE(got("recnum"), at("copied_recnums").split('|')[b]);
                QCOMPARE(got("file"), QDir::toNativeSeparators(files[b]));
                QCOMPARE(got("duration_ms"), at("copied_durations_ms").split('|')[b]);
                QCOMPARE(got("sha256"), shas[b]);
                QCOMPARE(got("sha256_from"), "placement");
                // Each set stands until the next one.
                QCOMPARE(got("removed_at"), i + 1 < log.size()
                                                ? csvAt(log[i + 1], l[QLatin1StringView("time")])
                                                : QString());
                if (files[b] == moved)
                    QCOMPARE(got("stim_file"), "missing");
                else
                    QCOMPARE(got("stim_file"), "stimuli/" + shas[b] + ".wav");
            }
        }
        QCOMPARE(row, offers.size());

        const QList<QStringList> missing = readCsv(dir + "/missing.csv");
        QCOMPARE(missing.size(), 2);
        QCOMPARE(missing[1][2], QDir::toNativeSeparators(moved));
        const QList<QStringList> leftOut = readCsv(dir + "/left_out.csv");
        QCOMPARE(leftOut.size(), 2);
        QCOMPARE(leftOut[1][4], QDir::toNativeSeparators(recordings.filePath("b1/echo.wav")));
        QCOMPARE(leftOut[1][5], QString::number(recnums[11]));
    }

    // The yoked box's offers are its source's sets, told as such.
    void yokedOffersAreMarked() {
        const QString dir = exported("box2", yoked->log, "box2");
        QVERIFY(!dir.isEmpty());
        const QList<QStringList> offers = readCsv(dir + "/offers.csv");
        const CsvColumns o(offers[0]);
        const QList<QStringList> log = readCsv(yoked->log);
        QCOMPARE(offers.size(),
                 1 + csvAt(log[1], CsvColumns(log[0])[QLatin1StringView("copied")]).toInt());
        for (const QStringList& r : offers.mid(1)) {
            QCOMPARE(csvAt(r, o[QLatin1StringView("trigger")]), "yoked");
            QCOMPARE(csvAt(r, o[QLatin1StringView("yoked_to")]), QDir::toNativeSeparators(w->log));
            QVERIFY(!csvAt(r, o[QLatin1StringView("source_time")]).isEmpty());
        }
        const QList<QStringList> events =
            tsv(contentsOf(dir).value(contentsOf(dir).keys().filter("_events.tsv").value(0)));
        QCOMPARE(events.size(), offers.size());
        QCOMPARE(events[1][2], "yoked_offer");
    }

    // What sha256sum checks, what Raven reads, and the same bytes when written again.
    void stimuliRavenAndTheSameBytes() {
        const QString dir = exported("again", w->log);
        QVERIFY(!dir.isEmpty());
        const QMap<QString, QByteArray> first = contentsOf(dir);
        const QStringList sums =
            QString::fromUtf8(first.value("SHA256SUMS")).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(sums.size(), first.keys().filter(QRegularExpression("^stimuli/")).size());
        for (const QString& line : sums) {
            const QString sha = line.left(64), name = line.mid(66);
            QCOMPARE(fileSha256(dir + "/" + name), sha);
        }
        if (const QString tool = QStandardPaths::findExecutable("sha256sum"); !tool.isEmpty()) {
            QProcess check;
            check.setWorkingDirectory(dir);
            check.start(tool, {"--strict", "-c", "SHA256SUMS"});
            QVERIFY(check.waitForFinished());
            QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
        }
        const QStringList raven =
            first.keys().filter(QRegularExpression("^raven/.*\\.selections\\.txt$"));
        QCOMPARE(raven.size(), 1);
        const QList<QStringList> table = tsv(first.value(raven[0]));
        QCOMPARE(table[0].mid(0, 9),
                 QStringList({"Selection", "View", "Channel", "Begin Time (s)", "End Time (s)",
                              "Low Freq (Hz)", "High Freq (Hz)", "Begin Path", "File Offset (s)"}));
        // The day's distinct bouts: song02 to song13, less the moved one.
        QCOMPARE(table.size(), 1 + 11);
        for (const QStringList& r : table.mid(1)) {
            QVERIFY2(QFileInfo::exists(r[7]), qPrintable(r[7]));
            QCOMPARE(r[6], "22050.0");
        }
        QVERIFY(first.value("methods.txt").contains("Trillmate control"));
        QVERIFY(first.value("methods.txt").contains("Settings: trillmate.ini SHA-256 "));

        QVERIFY(!exported("again", w->log).isEmpty());
        QCOMPARE(contentsOf(dir), first);
        // A folder that is no export is never replaced.
        QDir().mkpath(out.filePath("mine"));
        touch(out.filePath("mine/notes.txt"), "the lab's");
        QVERIFY(exported("mine", w->log).isEmpty());
        QCOMPARE(contentsOf(out.filePath("mine")).keys(), QStringList({"notes.txt"}));
    }

    // The reference validator accepts the dataset with no error.
    void bidsValidatorAccepts() {
#ifdef Q_OS_WIN
        QSKIP("the BIDS validator runs in the Linux suite");
#endif
        QString validator = qEnvironmentVariable("TRILLMATE_BIDS_VALIDATOR");
        if (validator.isEmpty())
            validator = QStandardPaths::findExecutable("bids-validator");
        if (validator.isEmpty())
            QSKIP("the BIDS validator is not installed (scripts/test installs it from npm)");
        const QString dir = exported("bids", w->log);
        QVERIFY(!dir.isEmpty());
        QProcess run;
        run.start(validator, {"--json", dir});
        QVERIFY(run.waitForFinished(120000));
        const QByteArray said = run.readAllStandardOutput();
        const QJsonObject result = QJsonDocument::fromJson(said).object();
        const QJsonArray errors = result["issues"].toObject()["errors"].toArray();
        QVERIFY2(!result.isEmpty() && errors.isEmpty(), said.left(4000).constData());
    }
};

TRILLMATE_TEST_MAIN(ExportTest)
#include "test_export.moc"
