// The durations view against the real server and on the lab's screens, the index check, and
// texts elided to fit.
#include "synthetic_songs.h"
#include "test_main.h"
#include "widgets/durations_view.h"
#include "widgets/history_view.h"
#include "widgets/tdbtext.h"
#include "widgets/ttrackbar.h"
#include "widgets/view_place.h"
#include "window_fixture.h"

#include <QPainter>
#include <QTableWidget>
#include <cmath>

using namespace trillmate;
using namespace trillmate::test;

class DurationsTest : public QObject {
    Q_OBJECT
    TestServer server;

    // Statements the server ran for the window while `act` ran: the server's count, less
    // what reading it costs.
    qint64 statementsDuring(const std::function<void()>& act) {
        const qint64 a = server.globalStatus("QUESTIONS");
        const qint64 b = server.globalStatus("QUESTIONS");
        act();
        const qint64 c = server.globalStatus("QUESTIONS");
        return (c - b) - (b - a);
    }

    static TDurationsView* openView(Window& w) {
        w.press("durations");
        auto* view = w.form->findChild<TDurationsView*>("durationsView");
        if (view && !QTest::qWaitForWindowExposed(view))
            return nullptr;
        return view;
    }

    static QWidget* openNamed(Window& w, const QString& button, const QString& name) {
        w.press(qPrintable(button));
        QWidget* view = nullptr;
        for (QWidget* child : w.form->findChildren<QWidget*>(name))
            if (child->isWindow())
                view = child;
        if (view && !QTest::qWaitForWindowExposed(view))
            return nullptr;
        return view;
    }

    // The screen as a person sees it: the screen itself where the platform can grab it (X),
    // else the windows drawn where they are, bottom first.
    static QImage screenPicture(const QList<QWidget*>& windows) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            return screen->grabWindow(0).toImage();
        QImage picture(screen->geometry().size(), QImage::Format_RGB32);
        picture.fill(QColor(0x3a, 0x6e, 0xa5));
        QPainter painter(&picture);
        for (QWidget* window : windows)
            painter.drawPixmap(window->geometry().topLeft(), window->grab());
        return picture;
    }

    // A song-like bout of `ms`: one rendition of a bird's motif, its own as a bird's are (the
    // guard against re-recorded playback tells copies from renditions).
    static QString songWav(const QString& path, int ms, quint32 seed) {
        const int rate = 32000;
        static const test::Bird bird = test::makeBird(3);
        if (!test::writeWav(path, test::sing(bird, ms / 1000.0, rate, seed), rate))
            return {};
        return path;
    }

    static void moveTo(Window& w, const char* bar, int position) {
        auto* b = w.get<TTrackBar>(bar);
        b->setFocus();
        QTest::keyClick(b, Qt::Key_Home);
        for (int i = 0; i < 5000 && b->position() < position; ++i)
            QTest::keyClick(b, Qt::Key_Right);
    }

private slots:
    // On the lab's screens, with the window at the corner or in the middle: each view leaves
    // the navigator, "connect" and the sliders free, and opens again where a person left it.
    void viewsLeaveControlsFree_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("centred");
        for (const char* v : {"durations", "history"}) {
            const QString view = v == QString("durations") ? "durationsView" : "history";
            QTest::addRow("%s, window at the corner", v) << v << view << false;
            QTest::addRow("%s, window in the middle", v) << v << view << true;
        }
    }
    void viewsLeaveControlsFree() {
        QFETCH(QString, button);
        QFETCH(QString, view);
        QFETCH(bool, centred);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QString expected = qEnvironmentVariable("TRILLMATE_TEST_SCREEN");
        if (expected.isEmpty())
            QSKIP("run on the lab's screens: test_durations_1024x768 and the others");
        QCOMPARE(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()), expected);
        QFile::remove(ProgramState().path());
        Window w(server);
        w.open();
        const QSize frame = w.form->frameGeometry().size();
        w.form->move(centred ? screen.center() - QPoint(frame.width() / 2, frame.height() / 2)
                             : screen.topLeft());
        QWidget* opened = openNamed(w, button, view);
        QVERIFY(opened);
        const QRect placed = opened->frameGeometry();
        const QString where = QStringLiteral("%1,%2 %3x%4")
                                  .arg(placed.x())
                                  .arg(placed.y())
                                  .arg(placed.width())
                                  .arg(placed.height());
        QVERIFY2(screen.contains(placed), qPrintable(where));
        for (const char* name : {"DBNavigator1", "Button1", "duration_thresh", "duration_mx",
                                 "interval", "bout_dur", "max_duration", "interval_val"}) {
            const auto* control = w.get<QWidget>(name);
            QVERIFY2(!placed.intersects(QRect(control->mapToGlobal(QPoint(0, 0)), control->size())),
                     qPrintable(QStringLiteral("%1 under %2").arg(name, where)));
        }
        if (!centred && screen.width() >= 1280)
            QVERIFY2(!placed.intersects(w.form->frameGeometry()), "beside the window");
        if (const QString folder = qEnvironmentVariable("TRILLMATE_SCREENSHOTS"); !folder.isEmpty())
            QVERIFY(screenPicture({w.form.get(), opened})
                        .save(QDir(folder).filePath(
                            QStringLiteral("%1-%2-%3.png")
                                .arg(button, expected, centred ? "middle" : "corner"))));
        // A person moves it and makes it smaller: the next window opens it there, so.
        const QSize margins = placed.size() - opened->size();
        opened->resize(opened->width() - 40, opened->height() - 60);
        const QRect resized(opened->pos(), opened->size() + margins);
        opened->move(opened->pos() + QPoint(resized.right() + 10 <= screen.right() ? 10 : -10,
                                            resized.bottom() + 20 <= screen.bottom() ? 20 : -20));
        const QRect chosen(opened->pos(), opened->size());
        opened->close();
        w.close();
        Window again(server);
        again.open();
        QWidget* reopened = openNamed(again, button, view);
        QVERIFY(reopened);
        QCOMPARE(QRect(reopened->pos(), reopened->size()), chosen);
        // Left past the screen's edge (a screen since unplugged): it is placed anew, on it.
        reopened->move(screen.right() - 20, screen.top());
        reopened->close();
        again.close();
        Window third(server);
        third.open();
        QWidget* onScreen = openNamed(third, button, view);
        QVERIFY(onScreen && screen.contains(onScreen->frameGeometry()));
        QCOMPARE(onScreen->size(), chosen.size());
    }

    // Both views open at once: neither covers the other nor the controls they answer to.
    // With TRILLMATE_SCREENSHOTS set to a folder, the screen is saved there as a picture.
    void bothViews() {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QString expected = qEnvironmentVariable("TRILLMATE_TEST_SCREEN");
        if (expected.isEmpty())
            QSKIP("run on the lab's screens: test_durations_1024x768 and the others");
        QFile::remove(ProgramState().path());
        QTemporaryDir songs;
        for (int i = 0; i < 14; ++i) {
            const int ms = 400 + (i * 937) % 3400;
            server.addBout(
                "b1", ms,
                songWav(songs.filePath(QStringLiteral("b1_%1.wav").arg(i)), ms, quint32(i)));
        }
        Window w(server);
        w.open();
        w.form->move(screen.topLeft());
        w.press("update");
        QWidget* durations = openNamed(w, "durations", "durationsView");
        QWidget* history = openNamed(w, "history", "history");
        QVERIFY(durations && history);
        QTRY_VERIFY_WITH_TIMEOUT(!static_cast<THistoryView*>(history)->loading(), 10000);
        const QTableWidget* next = static_cast<TDurationsView*>(durations)->nextUpdate()->table();
        QTRY_VERIFY_WITH_TIMEOUT(next->rowCount() == 10 &&
                                     next->findItems("reading", Qt::MatchStartsWith).isEmpty(),
                                 20000);
        settle(*w.form);
        QVERIFY(!durations->frameGeometry().intersects(history->frameGeometry()));
        // A bout shown large opens over the view, and on the screen however near its edge.
        emit const_cast<QTableWidget*>(next)->cellClicked(0, 0);
        QWidget* large = nullptr;
        QTRY_VERIFY((large = durations->findChild<QWidget*>("boutView")) && large->isVisible());
        QVERIFY2(screen.contains(large->frameGeometry()),
                 qPrintable(QString("%1,%2 %3x%4")
                                .arg(large->frameGeometry().x())
                                .arg(large->frameGeometry().y())
                                .arg(large->width())
                                .arg(large->height())));
        large->close();
        for (const QWidget* view : {durations, history}) {
            QVERIFY(screen.contains(view->frameGeometry()));
            for (const char* name : {"DBNavigator1", "Button1", "duration_thresh", "duration_mx",
                                     "interval", "update"}) {
                const auto* control = w.get<QWidget>(name);
                QVERIFY2(!view->frameGeometry().intersects(
                             QRect(control->mapToGlobal(QPoint(0, 0)), control->size())),
                         name);
            }
        }
        if (const QString folder = qEnvironmentVariable("TRILLMATE_SCREENSHOTS"); !folder.isEmpty())
            QVERIFY(
                screenPicture({w.form.get(), durations, history})
                    .save(QDir(folder).filePath(QStringLiteral("window-%1.png").arg(expected))));
    }

    void initTestCase() { server.start(); }
    void init() {
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b1");
        server.addBird("b2", QDateTime(QDate(2026, 1, 1), QTime()), "/data/b2");
    }

    void counts_data() {
        QTest::addColumn<QList<int>>("durations"); // oldest first
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("warning");
        QTest::newRow("a few, both limits exclusive")
            << QList<int>{100, 450, 500, 501, 800, 1200, 3999, 4000, 4500}
            << "4 of the last 9 bouts lie between 500 and 4000 ms; the next update copies "
               "these 4"
            << false;
        QList<int> many(12, 1000);
        many << 5000;
        QTest::newRow("ten or more") << many
                                     << "12 of the last 13 bouts lie between 500 and 4000 ms; "
                                        "the next update copies the 10 newest of them"
                                     << false;
        QTest::newRow("none in range")
            << QList<int>{100, 4500} << "no bout in range among the last 2" << true;
    }
    // The counts, the bins and the shaded range for known durations.
    void counts() {
        QFETCH(QList<int>, durations);
        QFETCH(QString, summary);
        QFETCH(bool, warning);
        for (int d : durations)
            server.addBout("b1", d, "x.wav");
        server.addBout("b2", 1000, "other.wav"); // another bird's: not counted
        Window w(server);
        w.open();
        TDurationsView* view = openView(w);
        QVERIFY(view && view->isVisible() && !view->isModal());
        QCOMPARE(view->summary(), summary);
        QCOMPARE(view->summaryIsWarning(), warning);
        QCOMPARE(view->shadedRange(), qMakePair(500, 4000));
        int counted = 0;
        for (int c : view->bins())
            counted += c;
        QCOMPARE(counted, int(durations.size()));
        const int largest = *std::max_element(durations.begin(), durations.end());
        QCOMPARE(view->bins().size(), largest / view->binWidth() + 1);
        QVERIFY(view->bins().size() <= 40);
        QVERIFY(view->bins().value(durations[0] / view->binWidth()) > 0);
        QVERIFY(w.modal.boxes.isEmpty());
    }

    void newestOnly_data() {
        QTest::addColumn<QList<int>>("durations"); // oldest first; the newest 3 are looked at
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("warning");
        QTest::newRow("older ones match, none of the newest")
            << QList<int>{1000, 1000, 1000, 100, 100, 100}
            << "no bout in range among the last 3; the next update selects 3 older ones" << false;
        QTest::newRow("older ones match, and two of the newest")
            << QList<int>{1000, 1000, 1000, 1000, 100, 1000}
            << "2 of the last 3 bouts lie between 500 and 4000 ms; the next update selects "
               "these 2 and older ones, up to 10"
            << false;
        QTest::newRow("older ones match, and one of the newest")
            << QList<int>{1000, 100, 1000, 100}
            << "1 of the last 3 bouts lie between 500 and 4000 ms; the next update selects "
               "this one and older ones, up to 10"
            << false;
        QTest::newRow("no older one matches")
            << QList<int>{100, 100, 100, 100, 1000, 1000}
            << "2 of the last 3 bouts lie between 500 and 4000 ms; the next update copies "
               "these 2"
            << false;
        QTest::newRow("none matches")
            << QList<int>{100, 100, 100, 100} << "no bout in range among the last 3" << true;
    }
    // Only the newest bouts are looked at, as many as the setting says; the words say what
    // the next update selects, older bouts included.
    void newestOnly() {
        QFETCH(QList<int>, durations);
        QFETCH(QString, summary);
        QFETCH(bool, warning);
        for (int d : durations)
            server.addBout("b1", d, "x.wav");
        Window w(server);
        ConnectionSettings s = server.settings();
        writeProgramSettings(s, w.playback, {{settingKey(Setting::DurationBouts), "3"}});
        w.form = std::make_unique<TForm6>();
        w.form->show();
        settle(*w.form);
        TDurationsView* view = openView(w);
        QCOMPARE(view->summary(), summary);
        QCOMPARE(view->summaryIsWarning(), warning);
    }

    // A slider move recounts from what was read, with no statement while it moves, and asks
    // once what the next update selects when it rests; a step to another bird reads that
    // bird's durations and its selection.
    void followsSlidersAndBirds() {
        for (int d : {700, 900, 1500})
            server.addBout("b1", d, "x.wav");
        Window w(server);
        w.open();
        TDurationsView* view = openView(w);
        QCOMPARE(view->summary().left(22), "3 of the last 3 bouts ");
        QCOMPARE(statementsDuring([&] { moveTo(w, "duration_thresh", 800); }), 0);
        QCOMPARE(view->summary().left(22), "2 of the last 3 bouts ");
        QCOMPARE(view->shadedRange().first, 800);
        QCOMPARE(statementsDuring([&] { settle(*w.form); }), 1);
        QCOMPARE(statementsDuring([&] { w.press("nbNext"); }), 2);
        QCOMPARE(view->summary(), "No bout of b2 is in the bouts table");
        QVERIFY(view->summaryIsWarning());

        view->close(); // its queries run only while it is open
        QCOMPARE(statementsDuring([&] { w.press("nbPrior"); }), 0);
    }

    // Without a connection it says so inside itself, never in a box.
    void withoutConnection() {
        Window w(server);
        ConnectionSettings stale = server.settings();
        stale.password = "stale";
        w.open(stale);
        QCOMPARE(w.modal.boxes.size(), 1); // the start-up error, as ever
        TDurationsView* view = openView(w);
        QCOMPARE(view->summary(), "Not connected to the database");
        QCOMPARE(w.modal.boxes.size(), 1);
    }

    // A table without an index led by bird_name: a standing warning naming the statement.
    void missingIndexIsWarned() {
        const QString warning = "ALTER TABLE bouts ADD INDEX bird_recnum (bird_name, recnum);";
        {
            Window w(server);
            w.open();
            QVERIFY(!w.text("status").contains(warning));
        }
        server.exec("ALTER TABLE bouts DROP INDEX bird_recnum");
        Window w(server);
        w.open();
        server.exec("ALTER TABLE bouts ADD INDEX bird_recnum (bird_name, recnum)");
        // The status line's whole text: with a result above it, a strip of larger fonts sums
        // the warning up as "+1 more", whose tooltip holds it.
        const auto status = [&] { return w.form->engine().status().text(); };
        QVERIFY2(status().contains("No index of bouts is led by bird_name") &&
                     status().contains(warning),
                 qPrintable(status()));
        w.press("update"); // no bout: a no-match, and the warning stays
        QVERIFY(status().contains(warning));
        QVERIFY(w.get<QLabel>("status")->toolTip().contains(warning));
    }

    // Texts wider than the room before the folder chooser are painted cut with "…" (a path
    // in its middle) and shown whole as the tooltip; the texts themselves stay whole. The
    // controls keep their left edge, top and height, and widen only as far as that room.
    void longTextsElide() {
        server.clearTables();
        const QString id = "zebra-finch-1234567-aviary-north-cage-12";
        const QString base = "D:\\recordings\\aviary-north\\cage-12\\bird17\\";
        server.addBird(id, QDateTime(QDate(2026, 11, 6), QTime(9, 30, 15)), base);
        Window w(server);
        w.open();
        auto* name = w.get<TDBText>("birdname");
        auto* folder = w.get<TDBText>("settings_folder");
        QCOMPARE(name->text(), id);
        QCOMPARE(name->toolTip(), name->text());
        QVERIFY2(name->shownText().endsWith(QChar(0x2026)), qPrintable(name->shownText()));
        QCOMPARE(folder->text(), base);
        QVERIFY2(folder->shownText().startsWith("D:") && folder->shownText().endsWith("7\\") &&
                     folder->shownText().contains(QChar(0x2026)),
                 qPrintable(folder->shownText()));
        const int room = w.get<QWidget>("DriveComboBox1")->x();
        QCOMPARE(name->geometry().topLeft(), QPoint(108, 71));
        QCOMPARE(name->height(), 17);
        QVERIFY(name->width() > 49 && name->geometry().right() < room);
        QCOMPARE(folder->geometry().topLeft(), QPoint(115, 123));
        QVERIFY(folder->width() > 105 && folder->geometry().right() < room);
        w.press("nbNext"); // the live folder is still built from the whole text
        QVERIFY2(w.text("folder_name").startsWith(base), qPrintable(w.text("folder_name")));
    }
};

TRILLMATE_TEST_MAIN(DurationsTest)
#include "test_durations.moc"
