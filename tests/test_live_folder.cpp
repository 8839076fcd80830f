// After each navigator press: the bird's live processing folder for its age today, listed in
// white when it exists, red when it does not.
#include "test_main.h"
#include "widgets/tfilelistbox.h"
#include "window_fixture.h"

#include <QToolButton>

using namespace trillmate;
using namespace trillmate::test;

namespace {

// Negative hours give a time ahead: -36 becomes +129600 seconds. Fractions of a second are
// dropped.
QDateTime hoursAgo(double hours) {
    return QDateTime::currentDateTime().addSecs(qint64(-hours * 3600));
}

} // namespace

// The server and the birds folder are shared by the tests. Tables are emptied between them, but
// folders made on disk stay, so a test that needs a folder to be missing must use a name and age
// that no earlier test created.
class LiveFolderTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir birds;

    // Only builds the path. A test decides whether the folder exists by creating something below
    // it, or not.
    QString base(const QString& name) const { return birds.filePath(name); }

private slots:
    void initTestCase() { server.start(); }
    // Runs before every data row too, so the bird added by one row is gone before the next.
    void init() { server.clearTables(); }

    // The age is cut to whole days towards zero: 1083 hours give 45, -36 hours give -1 and not -2,
    // -12 hours give 0. The ages stay hours away from a day boundary, so the time the test takes
    // cannot change the result.
    void path_data() {
        QTest::addColumn<QString>("baseSuffix");
        QTest::addColumn<double>("hoursAgo");
        QTest::addColumn<QString>("expectedEnd");
        QTest::newRow("45 days 3 hours, no separator") << "" << 45 * 24 + 3.0 << "/b/45";
        QTest::newRow("45 days 3 hours, trailing slash") << "/" << 45 * 24 + 3.0 << "/b/45";
        // A base ending in a backslash gets no further separator.
        QTest::newRow("trailing backslash kept") << "\\" << 45 * 24 + 3.0 << "/b\\45";
        QTest::newRow("10 hours") << "" << 10.0 << "/b/0";
        QTest::newRow("a day and a half ahead") << "" << -36.0 << "/b/-1";
        QTest::newRow("half a day ahead") << "" << -12.0 << "/b/0";
    }
    void path() {
        QFETCH(QString, baseSuffix);
        QFETCH(double, hoursAgo);
        QFETCH(QString, expectedEnd);
        // The fetched local hides the function of the same name, hence the leading colons.
        server.addBird("b", ::hoursAgo(hoursAgo), base("b") + baseSuffix);
        Window w(server);
        w.open();
        w.press("nbNext"); // the only bird: the row stays
        QCOMPARE(w.text("folder_name"), QDir::toNativeSeparators(birds.path() + expectedEnd));
        // The folder does not have to exist for its name to be shown, and a missing one raises no
        // message box.
        QVERIFY(w.modal.boxes.isEmpty());
    }

    void missingFolderTurnsListRed() {
        // 481 hours: 20 whole days and an hour to spare.
        const double age = 20 * 24 + 1;
        server.addBird("a", hoursAgo(age), base("a"));
        server.addBird("missing", hoursAgo(age), base("missing"));
        server.addBird("c", hoursAgo(age), base("c"));
        touch(base("a") + "/20/a.txt");
        touch(base("c") + "/20/c1.txt");
        touch(base("c") + "/20/c2.txt");
        Window w(server);
        w.open();
        auto* list = w.get<TFileListBox>("FileListBox1");

        w.press("nbNext"); // onto "missing" before any folder was applied
        QCOMPARE(w.text("folder_name"), QDir::toNativeSeparators(base("missing") + "/20"));
        QCOMPARE(list->color(), QColor(Qt::red));
        // Opening the window applied no folder, although the first bird's exists, so the list is
        // still on the working directory.
        QCOMPARE(list->Directory(), QDir::currentPath());
        QCOMPARE(list->toolTip(), QDir::toNativeSeparators(base("missing") + "/20") +
                                      " does not exist; the list still shows " +
                                      QDir::toNativeSeparators(QDir::currentPath()));

        w.press("nbNext");
        QCOMPARE(list->color(), QColor(Qt::white));
        QCOMPARE(list->Directory(), base("c") + "/20");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->toolTip(), QString());

        w.press("nbPrior");
        QCOMPARE(list->color(), QColor(Qt::red));
        // The list keeps the last folder that was applied, now c's, and does not fall back to the
        // working directory.
        QCOMPARE(list->Directory(), base("c") + "/20");
        QCOMPARE(list->count(), 2);
        QVERIFY(list->toolTip().endsWith(" the list still shows " +
                                         QDir::toNativeSeparators(base("c") + "/20")));
        QVERIFY(w.modal.boxes.isEmpty());
    }

    // The step past the last bird leaves the row and still looks at the folder again.
    void stepPastLastRecomputes() {
        server.addBird("first", hoursAgo(5 * 24 + 2), base("first"));
        server.addBird("last", hoursAgo(7 * 24 + 2), base("last"));
        Window w(server);
        w.open();
        auto* list = w.get<TFileListBox>("FileListBox1");
        w.press("nbNext");
        QCOMPARE(list->color(), QColor(Qt::red));
        // Makes the missing folder as well as the file, so the same row must turn from red to
        // white.
        touch(base("last") + "/7/new.txt");
        w.press("nbNext");
        QCOMPARE(w.text("birdname"), "last");
        QCOMPARE(list->color(), QColor(Qt::white));
        QCOMPARE(list->Directory(), base("last") + "/7");
        QCOMPARE(list->item(0)->text(), "new.txt");
    }

    // A null QVariant that carries a type stands for NULL, unlike the empty string. Both kinds of
    // missing base folder must end in the same message.
    void errorsChangeNothing_data() {
        QTest::addColumn<QVariant>("hatched");
        QTest::addColumn<QVariant>("baseFolder");
        QTest::addColumn<QString>("message");
        QTest::newRow("NULL hatching date")
            << QVariant(QMetaType(QMetaType::QDateTime)) << QVariant("/data/x")
            << "'''' is not a valid date and time.";
        QTest::newRow("empty base folder")
            << QVariant(hoursAgo(50)) << QVariant("") << "Range check error.";
        QTest::newRow("NULL base folder")
            << QVariant(hoursAgo(50)) << QVariant(QMetaType(QMetaType::QString))
            << "Range check error.";
    }
    void errorsChangeNothing() {
        QFETCH(QVariant, hatched);
        QFETCH(QVariant, baseFolder);
        QFETCH(QString, message);
        // The bad bird comes first so that the test can step to the good one, have its folder
        // applied, and then step back into the error.
        server.addBird("bad", hatched, baseFolder);
        server.addBird("good", hoursAgo(3 * 24 + 1), base("good"));
        touch(base("good") + "/3/g.txt");
        Window w(server);
        w.open();
        auto* list = w.get<TFileListBox>("FileListBox1");
        w.press("nbNext");
        QCOMPARE(list->color(), QColor(Qt::white));

        w.press("nbPrior");
        QCOMPARE(w.text("birdname"), "bad");
        // Counted since the window opened: starting on the bad bird raised nothing, only the step
        // back onto it did.
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(w.modal.boxes[0].text, message);
        // The row has moved to the bad bird, while the folder name, colour and list still belong
        // to the good one.
        QCOMPARE(w.text("folder_name"), QDir::toNativeSeparators(base("good") + "/3"));
        QCOMPARE(list->color(), QColor(Qt::white));
        QCOMPARE(list->Directory(), base("good") + "/3");
    }

    // A window left running follows the bird's age: the folder changes at the hatching time
    // of day, with no step of the navigator, and a failure then goes to the status line.
    void followsAgeWithoutStep() {
        // The bird is three seconds short of one day old, so its age goes from 0 to 1 while the
        // window is open.
        const QDateTime hatched = QDateTime::currentDateTime().addDays(-1).addSecs(3);
        server.addBird("b0", hoursAgo(2), base("a"));
        // Dropping the milliseconds brings the change up to a second nearer: at 12:00:00.700 it
        // comes at 12:00:03.000, 2.3 seconds away. Opening the window and the first check must fit
        // into that time.
        server.addBird(
            "b1",
            QDateTime(hatched.date(), QTime(hatched.time().hour(), hatched.time().minute(),
                                            hatched.time().second())),
            base("b"));
        // Both folders exist, but only the second holds a file, so a count of 1 shows that the
        // list moved along with the name.
        QDir().mkpath(base("b/0"));
        QDir().mkpath(base("b/1"));
        touch(base("b/1/day-one.wav"));
        Window w(server);
        w.open();
        w.press("nbNext");
        QCOMPARE(w.text("folder_name"), QDir::toNativeSeparators(base("b") + "/0"));
        // The macro runs the event loop while it waits, which lets the window's own timers do the
        // update.
        QTRY_COMPARE_WITH_TIMEOUT(w.text("folder_name"), QDir::toNativeSeparators(base("b") + "/1"),
                                  8000);
        QCOMPARE(w.get<TFileListBox>("FileListBox1")->count(), 1);
        QVERIFY(w.modal.boxes.isEmpty());
    }
};

TRILLMATE_TEST_MAIN(LiveFolderTest)
#include "test_live_folder.moc"
