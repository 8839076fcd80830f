// What a lab's machines do to the program over months: server restarts, a playback program
// reading the folder at any moment, failed copies, and a long day of timed updates.
#include "playback/playback_update.h"
#include "runtime/file_listing.h"
#include "test_main.h"
#include "widgets/ttrackbar.h"
#include "window_fixture.h"

#include <QPushButton>
#include <atomic>
#include <thread>

using namespace trillmate;
using namespace trillmate::test;

namespace {

long residentKiB() {
    QFile f("/proc/self/statm");
    f.open(QIODevice::ReadOnly);
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.value(1).toLong() * 4;
}

int openFiles() {
    return int(QDir("/proc/self/fd")
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir recordings;

private slots:
    void initTestCase() {
        server.start();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
        for (int i = 0; i < 12; ++i) {
            const QString path = recordings.filePath(QString("bout%1.wav").arg(i));
            touch(path, QByteArray(64 * 1024, char('a' + i)));
            server.addBout("b1", 1000, path);
        }
    }

    // The server restarts between two updates: the next one reconnects by itself.
    void serverRestartBetweenUpdates() {
        NEEDS_OWN_SERVER();
        Window w(server);
        w.open();
        w.press("update");
        QCOMPARE(filesIn(w.playback).size(), 10);
        server.stop();
        server.start();
        QDir(w.playback).removeRecursively();
        QDir().mkpath(w.playback);
        w.press("update");
        QVERIFY2(w.modal.boxes.isEmpty(), qPrintable(w.modal.boxes.value(0).text));
        QCOMPARE(filesIn(w.playback).size(), 10);
    }

    // A reader polling the folder during an update never sees a partial file under a
    // listed name, and no temporary is left behind or listed.
    void noHalfWrittenFileIsSeen() {
        QTemporaryDir big;
        QStringList sources;
        const QByteArray data(4 * 1024 * 1024, 'w');
        for (int i = 0; i < 10; ++i) {
            sources << big.filePath(QString("big%1.wav").arg(i));
            touch(sources.last(), data);
        }
        QTemporaryDir folder;
        FileListing list;
        list.applyFilePath(folder.path());

        std::atomic<bool> started{false}, done{false};
        std::atomic<int> partial{0}, looks{0};
        std::thread reader([&] {
            started = true;
            do {
                for (const QFileInfo& f :
                     QDir(folder.path()).entryInfoList(QDir::Files)) // not hidden
                    if (f.size() != data.size())
                        ++partial;
                ++looks;
            } while (!done);
        });
        while (!started)
            std::this_thread::yield();
        const ReplaceResult result = replacePlaybackList(list, sources, [] {});
        done = true;
        reader.join();
        qInfo("the folder was read %d times during the copies", looks.load());
        QCOMPARE(result.copied.size(), 10);
        QCOMPARE(partial.load(), 0);
        QCOMPARE(filesIn(folder.path()).size(), 10); // hidden ones included: no temporaries
        QCOMPARE(list.count(), 10);
    }

    void failedCopyLeavesNoTemporary_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        // The whole temporary is written before the rename onto a folder fails.
        QTest::newRow("target is a folder") << ""
                                            << "sub";
        QTest::newRow("source missing") << "/nonexistent/bout.wav"
                                        << "bout.wav";
        QTest::newRow("source is a folder") << "/tmp"
                                            << "tmp.wav";
    }
    void failedCopyLeavesNoTemporary() {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QTemporaryDir folder;
        QDir(folder.path()).mkdir("sub");
        if (source.isEmpty())
            source = recordings.filePath("bout0.wav");
        QVERIFY(!copyReplacing(source, folder.filePath(target)));
        QCOMPARE(filesIn(folder.path()), QStringList());
        QVERIFY(QFileInfo(folder.filePath("sub")).isDir());
    }

    // A simulated day of timed updates every 5 minutes: memory, open files and server
    // connections stay flat.
    void soakOneDay() {
        Window w(server);
        w.open();
        auto* interval = w.get<TTrackBar>("interval");
        interval->setFocus();
        QTest::keyClick(interval, Qt::Key_Home);
        QCOMPARE(interval->position(), 5);
        auto runUpdates = [&](int n) {
            for (int u = 0; u < n; ++u)
                for (int t = 0; t < 5 * 60 + 1; ++t)
                    w.tick();
        };
        runUpdates(20); // warm up caches and pools
        const long memory = residentKiB();
        const int files = openFiles();
        const int connections = server.connectionCount();
        runUpdates(288 - 20);
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(filesIn(w.playback).size(), 10);
        // None left open by the updates: 268 of them would leave hundreds. Wine's count of a
        // process's handles moves by a few either way on its own.
#ifdef Q_OS_WIN
        constexpr int drift = 20;
#else
        constexpr int drift = 0;
#endif
        QVERIFY2(openFiles() <= files + drift,
                 qPrintable(QStringLiteral("%1 open, %2 before").arg(openFiles()).arg(files)));
        QCOMPARE(server.connectionCount(), connections);
        const long grown = residentKiB() - memory;
        qInfo("resident memory grew by %ld KiB over 268 updates", grown);
#ifndef __SANITIZE_ADDRESS__ // the sanitizer's quarantine keeps freed memory resident
        QVERIFY2(grown < 8 * 1024, qPrintable(QString::number(grown)));
#endif
    }
};

TRILLMATE_TEST_MAIN(FaultsTest)
#include "test_faults.moc"
