// "Update sounds" against the real server and a temporary playback folder.
#include "playback/log_csv.h"
#include "service/echo_scan.h"
#include "synthetic_songs.h"
#include "test_main.h"
#include "widgets/durations_view.h"
#include "widgets/next_update_view.h"
#include "widgets/tfilelistbox.h"
#include "widgets/tnumlab.h"
#include "widgets/ttrackbar.h"
#include "window_fixture.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace trillmate;
using namespace trillmate::test;

namespace {

const QString noMatch = "biofeedback training cannot work now because bout table has no data "
                        "that match criteria for your bird";

} // namespace

class PlaybackTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir recordings;

    // A bout of bird b1 whose sound file exists, holding its own name.
    void bout(int duration, const QString& name, const QString& bird = "b1") {
        const QString path = recordings.filePath(bird + "/" + name);
        touch(path, name.toUtf8());
        server.addBout(bird, duration, path);
    }

private slots:
    void initTestCase() { server.start(); }
    void init() {
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
    }

    // A lab whose `file` column holds bytes (VARBINARY) names a file by them, UTF-8 or not: a
    // Latin-1 name is found, copied under the same bytes, and deleted by the next update.
    void pathThatIsNotUtf8() {
        const QByteArray raw = QFile::encodeName(recordings.path()) + "/caf\xe9.wav";
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "latin", 5), ssize_t(5));
        ::close(fd);
        server.exec("ALTER TABLE bouts MODIFY file VARBINARY(255) NULL");
        server.addBout("b1", 1000, raw);
        Window w(server);
        w.open();
        w.press("update");
        server.exec("DELETE FROM bouts"); // its bytes are no UTF-8 for the column as it was
        server.exec("ALTER TABLE bouts MODIFY file VARCHAR(255) NULL");
        QVERIFY2(w.text("status").endsWith("1 bout, 1 copied"), qPrintable(w.text("status")));
        const QByteArray copied = QFile::encodeName(w.playback) + "/caf\xe9.wav";
        struct stat st {};
        QVERIFY(::stat(copied.constData(), &st) == 0 && st.st_size == 5);
        QCOMPARE(w.get<TFileListBox>("sound_folder")->count(), 1);
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
        bout(1000, "next.wav");
        w.press("update");
        QVERIFY(::stat(copied.constData(), &st) != 0); // listed, so deleted
        QCOMPARE(filesIn(w.playback), QStringList({"next.wav"}));
    }

    void selection_data() {
        // Bouts of b1 in recnum order: "duration name"; "duration -" has a NULL file,
        // "duration !name" a file that does not exist.
        QTest::addColumn<QStringList>("bouts");
        QTest::addColumn<QStringList>("expected");
        QStringList twelve, lastTen;
        for (int i = 1; i <= 12; ++i) {
            twelve << QString("1000 r%1.wav").arg(i, 2, 10, QChar('0'));
            if (i > 2)
                lastTen << QString("r%1.wav").arg(i, 2, 10, QChar('0'));
        }
        QTest::newRow("twelve matching, the ten newest") << twelve << lastTen;
        QTest::newRow("both limits exclusive")
            << QStringList{"500 at-min.wav", "501 above-min.wav", "3999 below-max.wav",
                           "4000 at-max.wav"}
            << QStringList{"above-min.wav", "below-max.wav"};
        QTest::newRow("NULL file is skipped, the rest copied")
            << QStringList{"1000 a.wav", "1000 -", "1000 c.wav"} << QStringList{"a.wav", "c.wav"};
        QTest::newRow("missing source is absent")
            << QStringList{"1000 a.wav", "1000 !gone.wav", "1000 c.wav"}
            << QStringList{"a.wav", "c.wav"};
        QTest::newRow("any file type")
            << QStringList{"1000 notes.txt", "1000 song"} << QStringList{"notes.txt", "song"};
    }
    void selection() {
        QFETCH(QStringList, bouts);
        QFETCH(QStringList, expected);
        for (const QString& b : bouts) {
            const int duration = b.section(' ', 0, 0).toInt();
            const QString name = b.section(' ', 1);
            if (name == "-")
                server.addBout("b1", duration, QVariant(QMetaType(QMetaType::QString)));
            else if (name.startsWith('!'))
                server.addBout("b1", duration, recordings.filePath("b1/" + name.mid(1)));
            else
                bout(duration, name);
        }
        bout(1000, "other-bird.wav", "b2"); // newest, but another bird's
        Window w(server);
        touch(w.playback + "/previous.wav");
        w.open();
        w.press("update");
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(filesIn(w.playback), expected);
        for (const QString& f : expected)
            QCOMPARE(contentOf(w.playback + "/" + f), f.toUtf8());
        auto* list = w.get<TFileListBox>("sound_folder");
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown << list->item(i)->text();
        QCOMPARE(shown, expected);
    }

    // The box's speaker re-recorded by its microphone: a set of real songs is placed, then
    // re-recordings of two of its files come in as the newest bouts. The next update leaves
    // them out, names them in the log and the status line, and places the next ones; with
    // the guard off, they are placed as any bout.
    void reRecordedPlaybackIsLeftOut_data() {
        QTest::addColumn<bool>("guard");
        QTest::newRow("guard on") << true;
        QTest::newRow("guard off") << false;
    }
    void reRecordedPlaybackIsLeftOut() {
        QFETCH(bool, guard);
        using namespace trillmate::test;
        const Bird bird = makeBird(21);
        QList<int> recnums;
        const auto song = [&](const QString& name, const std::vector<float>& samples, int rate) {
            const QString path = recordings.filePath("b1/" + name);
            QDir().mkpath(QFileInfo(path).absolutePath());
            if (!writeWav(path, samples, rate))
                qFatal("cannot write %s", qPrintable(path));
            recnums << server.addBout("b1", int(1000 * samples.size() / size_t(rate)), path);
        };
        std::vector<std::vector<float>> sung;
        for (int i = 0; i < 12; ++i) {
            sung.push_back(sing(bird, 2.0, 44100, 300 + unsigned(i)));
            song(QString("song%1.wav").arg(i, 2, 10, QChar('0')), sung.back(), 44100);
        }
        Window w(server);
        writeProgramSettings(server.settings(), w.playback, {{"echo/guard", guard ? "on" : "off"}});
        w.start();
        w.press("update");
        QCOMPARE(filesIn(w.playback).size(), 10); // song02 .. song11
        Room room;
        room.snrDb = 15;
        song("echo-a.wav", rerecord(sung[11], 44100, room, 1), room.rate);
        song("echo-b.wav", rerecord(sung[5], 44100, room, 2), room.rate);
        if (guard) {
            // "Next update" shows what the update will place, and marks what it passes over.
            w.press("durations");
            auto* view = w.form->findChild<TDurationsView*>("durationsView");
            QVERIFY(view);
            const QTableWidget* next = view->nextUpdate()->table();
            QTRY_VERIFY_WITH_TIMEOUT(next->rowCount() == 12, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(next->findItems("reading", Qt::MatchStartsWith).isEmpty(),
                                     30000);
            for (const auto& [row, echoed] : {std::pair{0, recnums[5]}, std::pair{1, recnums[11]}})
                QVERIFY2(next->item(row, 3)->text().startsWith(
                             QString("left out: a re-recording of recnum %1 ").arg(echoed)),
                         qPrintable(next->item(row, 3)->text()));
            QCOMPARE(next->item(2, 3)->text(), QString("playable"));
            QVERIFY2(view->summary().endsWith(", passing over 2 re-recorded playbacks"),
                     qPrintable(view->summary()));
            // Its Play is heard beside the placed bout it echoes: the folder's copy.
            QVERIFY2(next->item(0, 3)->toolTip().endsWith(
                         "then the placed bout it echoes (" +
                         QDir::toNativeSeparators(w.playback + "/song05.wav") + ")"),
                     qPrintable(next->item(0, 3)->toolTip()));
            view->close();
        }
        w.press("update");
        const QList<QStringList> rows = readCsv(w.log);
        const CsvColumns c(rows[0]);
        const QString excluded = csvAt(rows.last(), c[QLatin1StringView("echo_excluded")]);
        if (!guard) {
            QVERIFY(filesIn(w.playback).contains("echo-a.wav"));
            QVERIFY(filesIn(w.playback).contains("echo-b.wav"));
            QCOMPARE(excluded, QString());
            return;
        }
        QCOMPARE(filesIn(w.playback).size(), 10);
        QVERIFY(!filesIn(w.playback).contains("echo-a.wav"));
        QVERIFY(!filesIn(w.playback).contains("echo-b.wav"));
        QVERIFY(filesIn(w.playback).contains("song02.wav")); // placed in their stead
        QVERIFY2(w.text("status").contains("; 2 re-recorded playbacks left out"),
                 qPrintable(w.text("status")));
        const QStringList named = excluded.split('|');
        QCOMPARE(named.size(), 2);
        QVERIFY2(named[0].contains(":" + recordings.filePath("b1/echo-b.wav") + ":"),
                 qPrintable(excluded));
        QVERIFY2(named[1].contains(":" + recordings.filePath("b1/echo-a.wav") + ":"),
                 qPrintable(excluded));
        // --echo-scan shows the lab the same scores, for the saved session's bird.
        Session saved;
        saved.birdId = "b1", saved.playbackFolder = w.playback;
        QVERIFY(writeSession(Profile().sessionPath(), saved).isEmpty());
        const EchoScan scan = echoScan("default", w.log);
        QVERIFY2(scan.status == 0, qPrintable(scan.lines.join('\n')));
        const QStringList over = scan.lines.filter("\tover the threshold");
        QVERIFY2(over.size() == 2, qPrintable(scan.lines.join("\n")));
        QVERIFY2(over[0].startsWith(QString::number(recnums[13]) + "\t") &&
                     over[0].contains(QString("\t%1\t").arg(recnums[5])),
                 qPrintable(over[0]));
    }

    // Not one selected sound file can be read (the recording drive is gone): the folder keeps
    // its files and the error says why.
    void unreadableSourcesKeepFolder() {
        const QString gone =
            QDir::toNativeSeparators(QDir::rootPath() + "nonexistent-drive/rec/b1.wav");
        server.addBout("b1", 1000, gone);
        server.addBout("b1", 1000, QVariant(QMetaType(QMetaType::QString)));
        Window w(server);
        touch(w.playback + "/playing.wav");
        w.open();
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(w.modal.boxes[0].text,
                 "None of the 2 selected bouts' sound files can be read (for example \"" + gone +
                     "\"); the playback folder was left as it is.");
        QCOMPARE(filesIn(w.playback), QStringList{"playing.wav"});
    }

    // Two bouts whose files share a name: the older bout, copied last, is the one kept, and
    // the other one is said as not placed (the log counts it as missing), not as copied.
    void sameNameLaterRowWins() {
        const QString older = recordings.filePath("day1/song.wav");
        const QString newer = recordings.filePath("day2/song.wav");
        touch(older, "older");
        touch(newer, "newer");
        const int olderRecnum = server.addBout("b1", 1000, older);
        bout(1000, "other.wav");
        server.addBout("b1", 1000, newer);
        Window w(server);
        w.open();
        w.press("update");
        QCOMPARE(filesIn(w.playback), QStringList({"other.wav", "song.wav"}));
        QCOMPARE(contentOf(w.playback + "/song.wav"), QByteArray("older"));
        QVERIFY2(w.text("status").endsWith(
                     QString("3 bouts, 2 copied, 1 not placed: song.wav (same name as recnum %1)")
                         .arg(olderRecnum)),
                 qPrintable(w.text("status")));
        const QList<QStringList> rows = readCsv(w.logPath());
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].mid(6, 3), QStringList({"3", "2", "1"}));
        QCOMPARE(rows[1][10], recordings.filePath("b1/other.wav") + "|" + older);
    }

    // Where the folder's filesystem folds case (exFAT here; Windows, vfat and a Windows share
    // alike), "Song.wav" and "song.wav" are one name: the older bout takes it, as it takes an
    // identical one, and the newer is not placed, never counted as copied. Again the next time.
    void sameNameWhereCaseFolds() {
        const QString older = recordings.filePath("A/Song.wav");
        const QString newer = recordings.filePath("B/song.wav");
        touch(older, "older");
        touch(newer, "newer");
        const int olderRecnum = server.addBout("b1", 1000, older);
        server.addBout("b1", 1000, newer);
        Window w(server);
        Mount exfat(w.playback);
        if (!exfat.exfat("8M"))
            QSKIP("needs root, exfat-fuse and exfatprogs");
        w.open();
        for (int update = 1; update <= 2; ++update) {
            w.press("update");
            QVERIFY(w.modal.boxes.isEmpty());
            QCOMPARE(filesIn(w.playback), QStringList{"Song.wav"});
            QCOMPARE(contentOf(w.playback + "/Song.wav"), QByteArray("older"));
            QVERIFY2(
                w.text("status").endsWith(
                    QString("2 bouts, 1 copied, 1 not placed: song.wav (same name as recnum %1)")
                        .arg(olderRecnum)),
                qPrintable(w.text("status")));
            const QStringList record = readCsv(w.logPath()).last();
            QCOMPARE(record.mid(6, 3), QStringList({"2", "1", "1"}));
            QCOMPARE(record[10], older);
        }
    }

    // A ':' is part of a file name here: time-stamped bouts keep their names. A filesystem
    // that cannot hold one (exFAT, vfat, CIFS) makes the bout missing with the system's reason
    // before anything is deleted.
    void colonInFileName() {
#ifdef Q_OS_WIN
        QSKIP("a name holds no ':' on Windows: what follows it is the name (test_windows)");
#endif
        bout(1000, "bout_12:30:00.wav");
        bout(1000, "bout_12:31:00.wav");
        bout(1000, "plain.wav");
        {
            Window w(server);
            w.open();
            w.press("update");
            QCOMPARE(filesIn(w.playback),
                     QStringList({"bout_12:30:00.wav", "bout_12:31:00.wav", "plain.wav"}));
            QCOMPARE(contentOf(w.playback + "/bout_12:31:00.wav"), QByteArray("bout_12:31:00.wav"));
        }
        Window w(server);
        Mount exfat(w.playback);
        if (!exfat.exfat("8M"))
            QSKIP("needs root, exfat-fuse and exfatprogs");
        touch(w.playback + "/old.wav");
        w.open();
        w.press("update");
        qInfo("%s", qPrintable(w.text("status")));
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(filesIn(w.playback), QStringList{"plain.wav"});
        QVERIFY2(w.text("status").contains(QRegularExpression(
                     "3 bouts, 1 copied, 2 missing: bout_12:31:00.wav \\([^)]+\\), "
                     "bout_12:30:00.wav \\([^)]+\\)$")),
                 qPrintable(w.text("status")));
        QVERIFY2(w.text("status").contains("(the folder's filesystem holds no ':' in a name: "),
                 qPrintable(w.text("status")));
    }

    // Files that the playback software holds open, which Windows and a share refuse to delete
    // or to replace: each keeps its old content and is named, the folder is never left half
    // replaced, and the next update tries again. A file let go within the bound is replaced.
    void filesHeldOpen() {
        bout(1000, "same.wav");
        bout(1000, "new.wav");
        Window w(server);
        touch(w.playback + "/old.wav", "old");
        touch(w.playback + "/same.wav", "old same");
        touch(w.playback + "/gone.wav", "old");
        HeldOpen old(w.playback + "/old.wav"), same(w.playback + "/same.wav");
        if (!old.hold() || !same.hold())
            QSKIP("needs root");
        w.open();
        w.press("update");
        QVERIFY(w.modal.boxes.isEmpty());
        QVERIFY2(w.text("status").endsWith(
                     "2 bouts, 1 copied, 1 missing: same.wav (held open by another program); "
                     "kept as they were, held open by another program: old.wav, same.wav"),
                 qPrintable(w.text("status")));
        QCOMPARE(filesIn(w.playback), QStringList({"new.wav", "old.wav", "same.wav"}));
        const QStringList record = readCsv(w.logPath()).last();
        QCOMPARE(record[5], "replaced");
        QCOMPARE(record[13], "gone.wav");
        QCOMPARE(record[17], "old.wav|same.wav");
        old.release();
        same.release();
        QCOMPARE(contentOf(w.playback + "/same.wav"), QByteArray("old same"));

        HeldOpen briefly(w.playback + "/same.wav");
        QVERIFY(briefly.hold());
        QTimer::singleShot(500, [&] { briefly.release(); });
        w.press("update");
        QVERIFY2(w.text("status").endsWith("2 bouts, 2 copied"), qPrintable(w.text("status")));
        QCOMPARE(filesIn(w.playback), QStringList({"new.wav", "same.wav"}));
        QCOMPARE(contentOf(w.playback + "/same.wav"), QByteArray("same.wav"));
        QCOMPARE(readCsv(w.logPath()).last()[17], "");
    }

    // Every listed file goes, whatever it is; hidden files and folders are not listed.
    void deletesListedFilesOnly() {
        bout(1000, "new.wav");
        Window w(server);
        for (const char* f : {"old.wav", "old.mp3", "readme.txt", "noext"})
            touch(w.playback + "/" + f);
        touch(w.playback + "/.hidden.wav", "keep");
        touch(w.playback + "/sub/inner.wav", "keep");
        w.open();
        w.press("update");
        QCOMPARE(filesIn(w.playback), QStringList({".hidden.wav", "new.wav"}));
        QCOMPARE(contentOf(w.playback + "/sub/inner.wav"), QByteArray("keep"));
    }

    void birdIdentifierIsMatchedLiterally_data() {
        QTest::addColumn<QString>("bird");
        QTest::addColumn<bool>("hasBouts");
        QTest::newRow("quote and backslash") << "o'ma\\lley" << true;
        QTest::newRow("would widen a spliced statement") << "x' OR '1'='1" << false;
        QTest::newRow("would end a spliced statement") << "x'; DELETE FROM bouts; --" << false;
    }
    void birdIdentifierIsMatchedLiterally() {
        QFETCH(QString, bird);
        QFETCH(bool, hasBouts);
        server.clearTables();
        server.addBird(bird, QDateTime(QDate(2026, 1, 1), QTime()), "/data");
        bout(1000, "someone-else.wav", "b1");
        bout(1000, "o-malley-plain.wav", "o'malley");
        if (hasBouts)
            bout(1000, "mine.wav", bird);
        Window w(server);
        touch(w.playback + "/kept.wav");
        w.open();
        QCOMPARE(w.text("birdname"), bird);
        w.press("update");
        if (hasBouts) {
            QVERIFY(w.modal.boxes.isEmpty());
            QCOMPARE(filesIn(w.playback), QStringList{"mine.wav"});
        } else {
            QCOMPARE(w.modal.boxes.size(), 1);
            QCOMPARE(w.modal.boxes[0].text, noMatch);
            QCOMPARE(filesIn(w.playback), QStringList{"kept.wav"});
        }
        server.exec("SELECT 1"); // the tables are still there
        QVERIFY(server.addBout("b1", 1, "x") > 0);
    }

    void noMatchWarnsAndKeepsFolder() {
        bout(300, "too-short.wav");
        bout(4500, "too-long.wav");
        Window w(server);
        touch(w.playback + "/playing.wav");
        w.open();
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(w.modal.boxes[0].text, noMatch);
        QCOMPARE(w.modal.boxes[0].title, "warning:");
        QCOMPARE(w.modal.boxes[0].icon, int(QMessageBox::NoIcon));
        QCOMPARE(filesIn(w.playback), QStringList{"playing.wav"});
    }

    // The track bars mirror their position and set what the next update selects; no check
    // keeps the minimum below the maximum.
    void trackBarsSetTheSelection() {
        bout(800, "short.wav");
        bout(2000, "long.wav");
        Window w(server);
        w.open();
        auto* minBar = w.get<TTrackBar>("duration_thresh");
        auto* maxBar = w.get<TTrackBar>("duration_mx");
        QCOMPARE(minBar->position(), 500);
        minBar->setFocus();
        for (int i = 0; i < 400; ++i)
            QTest::keyClick(minBar, Qt::Key_Right);
        QCOMPARE(minBar->position(), 900);
        QCOMPARE(w.get<TNumLab>("bout_dur")->displayText(), "900");
        w.press("update");
        QCOMPARE(filesIn(w.playback), QStringList{"long.wav"});

        maxBar->setFocus();
        QTest::keyClick(maxBar, Qt::Key_Home);
        QCOMPARE(w.get<TNumLab>("max_duration")->displayText(), "0");
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(w.modal.boxes[0].text, noMatch);
        QCOMPARE(filesIn(w.playback), QStringList{"long.wav"});

        auto* interval = w.get<TTrackBar>("interval");
        interval->setFocus();
        QTest::keyClick(interval, Qt::Key_End);
        QCOMPARE(w.get<TNumLab>("interval_val")->displayText(), "200");
        // Set by the program, not by the user: no change event.
        interval->setPosition(50);
        QCOMPARE(w.get<TNumLab>("interval_val")->displayText(), "200");
    }

    // A playback folder gone since it was listed: the listed files are deleted, then the
    // re-read fails and nothing is copied.
    void playbackFolderRemoved() {
        bout(1000, "new.wav");
        Window w(server);
        touch(w.playback + "/old.wav");
        w.open();
        QDir(w.playback).removeRecursively();
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(w.modal.boxes[0].text, "The specified folder was not found: " +
                                            QDir::toNativeSeparators(w.playback) + ".");
        QVERIFY(!QDir(w.playback).exists());
    }

    // The server stopped: the database error, and nothing deleted. Back up: it works again.
    void serverStoppedDeletesNothing() {
        NEEDS_OWN_SERVER();
        bout(1000, "new.wav");
        Window w(server);
        touch(w.playback + "/old.wav");
        w.open();
        server.stop();
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QVERIFY2(w.modal.boxes[0].text.contains("MySQL server") ||
                     w.modal.boxes[0].text.contains("connect"),
                 qPrintable(w.modal.boxes[0].text));
        QCOMPARE(filesIn(w.playback), QStringList{"old.wav"});

        server.start();
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(filesIn(w.playback), QStringList{"new.wav"});
    }
};

TRILLMATE_TEST_MAIN(PlaybackTest)
#include "test_playback.moc"
