// How a yoked box reads the log it follows, without a server: records appended, a stray
// quote, a record far ahead, two sets in one second, logs that never end, and when the
// followed box counts as quiet.
#include "engine/yoke.h"
#include "runtime/session.h"
#include "runtime/status_line.h"
#include "test_main.h"
#include "window_fixture.h"
#include "yoke_logs.h"

#include <QProcess>
#include <QSignalSpy>

using namespace trillmate;
using namespace trillmate::test;

class YokeLogTest : public QObject {
    Q_OBJECT

private slots:
    // Two sets placed within one second: a restart that kept where the followed record
    // ended takes the later one; one that did not know it (an older session) takes neither.
    void sameSecondAfterRestart_data() {
        QTest::addColumn<bool>("endKept");
        QTest::newRow("the end kept") << true;
        QTest::newRow("the end not known") << false;
    }

    void sameSecondAfterRestart() {
        QFETCH(bool, endKept);
        QTemporaryDir dir;
        const QString log = dir.filePath("log.csv");
        const QDateTime t = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 60);
        const QByteArray first = logHeader() + logLine(replaced(t, {"/r/a.wav"}, 5));
        writeFile(log, first + logLine(replaced(t, {"/r/b.wav"}, 5)));
        StatusLine status;
        YokeFollower follower({"box1", log, QString(), false}, status);
        QSignalSpy due(&follower, &YokeFollower::due);
        follower.start(first.size(), t, endKept ? first.size() : -1);
        follower.setFollowing(true);
        QTRY_VERIFY(follower.newest().has_value());
        QCOMPARE(follower.newest()->files, QStringList({"/r/b.wav"}));
        QCOMPARE(due.size(), endKept ? 1 : 0);
        Session s;
        s.yokedTo = "box1";
        s.yokeFollowed = t;
        s.yokeFollowedEnd = first.size();
        QVERIFY(writeSession(dir.filePath("s.json"), s).isEmpty());
        QCOMPARE(readSession(dir.filePath("s.json"))->yokeFollowedEnd, qint64(first.size()));
    }

    // A record dated far ahead of this PC's clock is not followed, and said; the records
    // after it are.
    void futureRecordIgnored() {
        QTemporaryDir dir;
        const QString log = dir.filePath("log.csv");
        const QDateTime now = QDateTime::currentDateTime();
        writeFile(log, logHeader() + logLine(replaced(now.addSecs(-60), {"/r/a.wav"}, 5)) +
                           logLine(replaced(QDateTime(QDate(2099, 1, 1), QTime(12, 0)),
                                            {"/r/future.wav"}, 5)));
        StatusLine status;
        YokeFollower follower({"box1", log, QString(), false}, status);
        follower.start(0, QDateTime(QDate(2099, 1, 1), QTime(12, 0))); // as an old run kept it
        follower.setFollowing(true);
        QTRY_VERIFY(follower.newest().has_value());
        QCOMPARE(follower.newest()->files, QStringList({"/r/a.wav"}));
        QVERIFY(follower.followed() <= QDateTime::currentDateTime());
        QVERIFY2(status.text().contains("yoked to box1, whose playback log has a record dated "
                                        "2099-01-01 12:00, ahead of this PC's clock"),
                 qPrintable(status.text()));
        writeFile(log, logLine(replaced(QDateTime::currentDateTime(), {"/r/b.wav"}, 5)), true);
        follower.poll();
        QTRY_COMPARE(follower.newest()->files, QStringList({"/r/b.wav"}));
    }

    // What a read of the log takes: whole records only, from where the last read ended, and
    // from the start of a log that was moved aside and begun again.
    void readAppendedRecords() {
        QTemporaryDir dir;
        const QString log = dir.filePath("log.csv");
        const QDateTime t(QDate(2026, 12, 17), QTime(14, 5));
        QMap<QString, QString> failed = replaced(t, {}, 5);
        failed["outcome"] = "error";
        failed["error"] = "a line end\r\nin a reason";
        const QByteArray one = logLine(replaced(t, {"/r/a.wav", "/r/b.wav"}, 5));
        const QByteArray two = logLine(failed);
        const QByteArray three = logLine(replaced(t.addSecs(300), {"/r/c.wav"}, 10));
        writeFile(log, logHeader() + one + two + three.left(20));

        LogRead r = readAppended(log, 0);
        QVERIFY(r.error.isEmpty());
        QCOMPARE(r.records.size(), 2);
        QCOMPARE(r.records[0].files, QStringList({"/r/a.wav", "/r/b.wav"}));
        QCOMPARE(r.records[0].recnums, QList<qint64>({900000, 900001}));
        QCOMPARE(r.records[1].outcome, QStringLiteral("error"));
        QCOMPARE(r.offset, qint64(logHeader().size() + one.size() + two.size()));

        writeFile(log, three.mid(20), true);
        r = readAppended(log, r.offset);
        QCOMPARE(r.records.size(), 1);
        QCOMPARE(r.records[0].interval, 10);
        QCOMPARE(recordToFollow(r.records, t, r.records[0].end)->time, t.addSecs(300));
        QVERIFY(!recordToFollow(r.records, t.addSecs(300), r.records[0].end));
        // Two of one second: the later in the log is the newer.
        QVERIFY(recordToFollow(r.records, t.addSecs(300), r.records[0].end - 1));

        // Moved aside and begun again, shorter than the offset: read from its start.
        writeFile(log, logHeader() + one);
        r = readAppended(log, r.offset);
        QCOMPARE(r.records.size(), 1);
        QCOMPARE(r.records[0].time, t);

        QVERIFY(readAppended(dir.filePath("none.csv"), 0).missing);
        writeFile(log, "not,a,log\r\n1,2,3\r\n");
        QVERIFY(!readAppended(log, 0).error.isEmpty());
    }

    void quietSince_data() {
        QTest::addColumn<int>("offeredAgoMin"); // -1: nothing offered yet
        QTest::addColumn<int>("watchingAgoMin");
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("quiet");
        QTest::newRow("within twice the interval and 5 min") << 14 << 60 << 5 << false;
        QTest::newRow("past it") << 16 << 60 << 5 << true;
        QTest::newRow("a longer interval") << 60 << 120 << 30 << false;
        QTest::newRow("nothing offered since following began") << -1 << 16 << 5 << true;
        QTest::newRow("nothing offered, following lately") << -1 << 10 << 5 << false;
    }

    void quietSince() {
        QFETCH(int, offeredAgoMin);
        QFETCH(int, watchingAgoMin);
        QFETCH(int, interval);
        QFETCH(bool, quiet);
        const QDateTime now(QDate(2026, 12, 17), QTime(15, 0));
        const QDateTime offered =
            offeredAgoMin < 0 ? QDateTime() : now.addSecs(-60 * offeredAgoMin);
        const auto since =
            trillmate::quietSince(offered, now.addSecs(-60 * watchingAgoMin), interval, now);
        QCOMPARE(since.has_value(), quiet);
        if (since)
            QCOMPARE(*since, offered.isValid() ? offered : now.addSecs(-60 * watchingAgoMin));
    }

#ifndef Q_OS_WIN
    // What can stand at a followed log's path and never end a read: a FIFO, a device, a line
    // without end. Each is refused or read in bounded bytes, at once.
    void unendingLogs_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error"); // a part of it; empty: none, and nothing read
        QTest::newRow("a FIFO") << "fifo"
                                << "not a regular file";
        QTest::newRow("a link to /dev/zero") << "zero"
                                             << "not a regular file";
        QTest::newRow("a header of 300 MB") << "long header"
                                            << "longer than 64 KB";
        QTest::newRow("a record of 300 MB") << "long record" << QString();
    }

    void unendingLogs() {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString log = dir.filePath("log.csv");
        if (kind == "fifo")
            QCOMPARE(QProcess::execute("mkfifo", {log}), 0);
        else if (kind == "zero")
            QVERIFY(QFile::link("/dev/zero", log));
        else
            writeFile(log, kind == "long header" ? QByteArray() : logHeader());
        if (kind.startsWith("long")) // sparse: no line end in 300 MB
            QVERIFY(QFile::resize(log, QFileInfo(log).size() + 300LL * 1024 * 1024));
        QElapsedTimer took;
        took.start();
        const LogRead r = readAppended(log, 0);
        QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
        QVERIFY(r.records.isEmpty());
        if (error.isEmpty()) {
            QVERIFY2(r.error.isEmpty(), qPrintable(r.error)); // only its last megabyte is read
        } else {
            QVERIFY2(r.error.contains(error), qPrintable(r.error));
        }
    }

    // A stray quote, and a record past 64 KB, end at the next line end that a record's time
    // follows: the records after them are read.
    void strayQuoteResynchronises() {
        QTemporaryDir dir;
        const QString log = dir.filePath("log.csv");
        const QDateTime t = QDateTime::currentDateTime().addSecs(-120);
        QMap<QString, QString> bad = replaced(t, {"/r/x.wav"}, 5);
        QByteArray stray = logLine(bad);
        stray.replace(",b1,", ",\"b1,");
        QMap<QString, QString> huge = replaced(t, {"/r/y.wav"}, 5);
        huge["error"] = QString(70 * 1024, 'e');
        writeFile(log, logHeader() + stray + logLine(replaced(t.addSecs(1), {"/r/a.wav"}, 5)) +
                           logLine(huge) + logLine(replaced(t.addSecs(2), {"/r/b.wav"}, 5)));
        const LogRead r = readAppended(log, 0);
        QCOMPARE(r.records.size(), 2);
        QCOMPARE(r.records[0].files, QStringList({"/r/a.wav"}));
        QCOMPARE(r.records[1].files, QStringList({"/r/b.wav"}));
        QCOMPARE(r.offset, QFileInfo(log).size());
    }
#endif
};

TRILLMATE_TEST_MAIN(YokeLogTest)
#include "test_yoke_log.moc"
