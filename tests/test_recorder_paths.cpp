// A recorder on a Windows PC: the database holds C:\…, c:/… and \\server\share\… paths, which
// [paths] rules find under a temporary folder here; the real server and the real window.
#include "sparse_wav.h"
#include "test_main.h"
#include "widgets/durations_view.h"
#include "widgets/next_update_view.h"
#include "widgets/tfilelistbox.h"
#include "window_fixture.h"

#include <QTableWidget>

using namespace trillmate;
using namespace trillmate::test;

class RecorderPathsTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir here; // the recorder's drive and share as this computer mounts them

    QString local(const QString& rest) const { return here.filePath(rest); }

    void open(Window& w) {
        writeProgramSettings(server.settings(), w.playback,
                             {{"paths/map", "C:\\rec\\ => " + local("rec") + "\n" +
                                                "\\\\recorder\\share => " + local("share/")}});
        w.start();
    }

    // Bouts of b1, newest last: three on mapped paths that exist, one mapped that does not,
    // one on a drive that no rule maps.
    void addBouts() {
        for (const char* f : {"rec/b1/45/a.wav", "rec/b1/45/b.wav", "share/b1/c.wav"})
            QVERIFY(!sparseWav(local(f), 8000, 1, 0.1).isEmpty());
        server.addBout("b1", 1000, "D:\\other\\b1\\d.wav");
        server.addBout("b1", 1000, "C:\\rec\\b1\\45\\gone.wav");
        server.addBout("b1", 1000, "\\\\RECORDER\\share\\b1\\c.wav");
        server.addBout("b1", 1000, "c:/rec/b1/45/b.wav");
        server.addBout("b1", 1000, "C:\\rec\\b1\\45\\a.wav");
    }

private slots:
    void initTestCase() {
#ifdef Q_OS_WIN
        QSKIP("Windows paths are this system's own there (test_windows); the rules for a "
              "recorder's Linux paths are test_settings' rows");
#endif
        server.start();
        for (const char* folder : {"rec/b1/45", "share/b1"})
            QVERIFY(QDir().mkpath(local(folder)));
    }
    void init() {
        server.clearTables();
        server.addBird("b1", QDateTime::currentDateTime().addDays(-45).addSecs(-3600),
                       "C:\\rec\\b1\\");
    }

    // The update copies the mapped files under their names, counts the others missing with
    // the reason, and logs both forms; the warning for the unmapped drive stands once.
    void updateCopiesMappedFiles() {
        addBouts();
        Window w(server);
        open(w);
        w.press("update");
        const QString status = w.text("status");
        QVERIFY2(status.contains("5 bouts, 3 copied, 2 missing: gone.wav (no such file: " +
                                 local("rec/b1/45/gone.wav") +
                                 "), d.wav (no [paths] rule for D:\\other\\\u2026)"),
                 qPrintable(status));
        QCOMPARE(filesIn(w.playback), QStringList({"a.wav", "b.wav", "c.wav"}));
        QCOMPARE(contentOf(w.playback + "/a.wav"), contentOf(local("rec/b1/45/a.wav")));
        const QString warning = "the bouts' files are Windows paths (D:\\other\\\u2026): add a "
                                "map= line under [paths] in " +
                                settingsFilePath();
        QCOMPARE(status.count(warning), 1);

        const QList<QStringList> rows = readCsv(w.logPath());
        QCOMPARE(rows.first()[16], "local_files");
        QCOMPARE(rows.last()[10], "C:\\rec\\b1\\45\\a.wav|c:/rec/b1/45/b.wav|"
                                  "\\\\RECORDER\\share\\b1\\c.wav");
        QCOMPARE(rows.last()[16], local("rec/b1/45/a.wav") + "|" + local("rec/b1/45/b.wav") + "|" +
                                      local("share/b1/c.wav"));

        w.press("update");
        QCOMPARE(w.text("status").count(warning), 1);
        // Once no bout needs a rule that is missing, the warning goes.
        server.exec("DELETE FROM bouts WHERE file LIKE 'D:%'");
        w.press("update");
        QVERIFY2(!w.text("status").contains("the bouts' files are"), qPrintable(w.text("status")));
        QCOMPARE(readCsv(w.logPath()).last()[16].count('|'), 2);
    }

    // The live processing folder is listed where the rules find it; its tooltip gives the
    // database's form. A base folder on a drive without a rule is red and says so.
    void liveFolderIsListed() {
        touch(local("rec/b1/45/song.wav"));
        server.addBird("b2", QDateTime::currentDateTime().addDays(-3), "E:\\b2"); // its own \ added
        Window w(server);
        open(w);
        auto* list = w.get<TFileListBox>("FileListBox1");
        auto* name = w.get<QLabel>("folder_name");
        w.press("nbNext");
        QCOMPARE(w.text("folder_name"), "E:\\b2\\3");
        QCOMPARE(name->toolTip(), "no [paths] rule for E:\\b2\\\u2026");
        QCOMPARE(list->color(), QColor(Qt::red));
        w.press("nbPrior");
        QCOMPARE(w.text("folder_name"), local("rec/b1/45"));
        QCOMPARE(name->toolTip(), "C:\\rec\\b1\\45");
        QCOMPARE(list->color(), QColor(Qt::white));
        QVERIFY(list->listing().items().contains("song.wav"));
        QFile::remove(local("rec/b1/45/song.wav"));
    }

    // The durations view's "Next update" reads the mapped files, and says why the others are
    // missing.
    void previewReadsMappedFiles() {
        addBouts();
        Window w(server);
        open(w);
        w.press("durations");
        auto* view = w.form->findChild<TDurationsView*>("durationsView");
        QVERIFY(view && QTest::qWaitForWindowExposed(view));
        QTableWidget* table = view->nextUpdate()->table();
        QTRY_COMPARE(table->rowCount(), 5);
        QStringList states;
        for (int row = 0; row < 5; ++row) {
            QTRY_VERIFY(table->item(row, 3)->text() != "reading…");
            states.append(table->item(row, 2)->text() + ": " + table->item(row, 3)->text());
        }
        QCOMPARE(
            states,
            QStringList({"a.wav: playable", "b.wav: playable", "c.wav: playable",
                         "gone.wav: missing (no such file: " + local("rec/b1/45/gone.wav") + ")",
                         "d.wav: missing (no [paths] rule for D:\\other\\\u2026)"}));
        QCOMPARE(table->item(0, 2)->toolTip(),
                 "C:\\rec\\b1\\45\\a.wav\nread from " + local("rec/b1/45/a.wav"));
        QVERIFY(w.text("status").contains("the bouts' files are Windows paths (D:\\other\\"));
    }
};

TRILLMATE_TEST_MAIN(RecorderPathsTest)
#include "test_recorder_paths.moc"
