// Where the views open and how the histogram scales, without a server: the rules that the
// window tests of test_durations then see on the lab's screens.
#include "test_main.h"
#include "widgets/histogram_view.h"
#include "widgets/view_place.h"

using namespace trillmate;

class ViewRulesTest : public QObject {
    Q_OBJECT

private slots:
    // Where the durations view and History open: beside the window where the screen has
    // room, else over what they do not need, and never over the controls they answer to.
    void viewPlace_data() {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("expected");
        // The window's controls, as in the form, 8 px of frame at the left and 30 at the top.
        const QSize view(620, 900), least(360, 400);
        QTest::newRow("room on the right")
            << QRect(0, 0, 1280, 1024) << QRect(0, 0, 659, 562) << view << QRect(660, 0, 620, 900);
        QTest::newRow("room on the left only")
            << QRect(0, 0, 1280, 1024) << QRect(621, 100, 659, 562) << view
            << QRect(0, 100, 620, 900);
        QTest::newRow("a short screen: the view shrinks to it")
            << QRect(0, 0, 1280, 700) << QRect(0, 0, 659, 562) << view << QRect(660, 0, 620, 700);
        QTest::newRow("no room beside: left of the sliders, over the live folder")
            << QRect(0, 0, 1024, 768) << QRect(182, 103, 659, 562) << view
            << QRect(0, 283, 385, 485);
        QTest::newRow("a screen under a panel") << QRect(0, 40, 1280, 984) << QRect(0, 40, 659, 562)
                                                << view << QRect(660, 40, 620, 900);
        QTest::newRow("History, wide: below the window")
            << QRect(0, 0, 1280, 1024) << QRect(0, 0, 659, 562) << QSize(1000, 640)
            << QRect(0, 570, 1000, 454);
    }

    void viewPlace() {
        QFETCH(QRect, screen);
        QFETCH(QRect, window);
        QFETCH(QSize, wanted);
        QFETCH(QRect, expected);
        const QPoint client = window.topLeft() + QPoint(8, 30);
        const auto at = [&](int x, int y, int w, int h) {
            return QRect(client + QPoint(x, y), QSize(w, h));
        };
        ViewRoom room;
        room.screen = screen;
        room.window = window;
        room.keepFree = {at(24, 33, 224, 25), at(255, 32, 75, 25), at(203, 337, 150, 45),
                         at(203, 369, 150, 45), at(203, 412, 150, 45)};
        room.keepVisible = {at(498, 329, 137, 41), at(460, 481, 179, 35),  at(460, 444, 179, 30),
                            at(24, 71, 198, 71),   at(304, 175, 331, 137), at(336, 33, 256, 136)};
        room.spare = at(24, 175, 256, 129);
        const QRect placed = trillmate::viewPlace(room, wanted, QSize(360, 400));
        QCOMPARE(placed, expected);
        QVERIFY(screen.contains(placed));
        for (const QRect& r : room.keepFree + room.keepVisible)
            QVERIFY(!placed.intersects(r));
    }

    void keptOnScreen_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("on it already") << QRect(100, 100, 740, 300) << QRect(100, 100, 740, 300);
        QTest::newRow("past the right edge")
            << QRect(412, 200, 740, 300) << QRect(284, 200, 740, 300);
        QTest::newRow("above the top") << QRect(10, -40, 740, 300) << QRect(10, 0, 740, 300);
        QTest::newRow("larger than the screen")
            << QRect(-5, 10, 1400, 900) << QRect(0, 0, 1024, 768);
    }

    void keptOnScreen() {
        QFETCH(QRect, frame);
        QFETCH(QRect, expected);
        QCOMPARE(trillmate::keptOnScreen(frame, QRect(0, 0, 1024, 768)), expected);
    }

    // The axes always hold the tallest bar and both limits, at a few whole-number steps.
    void histogramScale_data() {
        QTest::addColumn<QList<int>>("bins");
        QTest::addColumn<int>("binWidth");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::newRow("limits past the bouts") << QList<int>{3, 7, 2} << 100 << 500 << 4000;
        QTest::newRow("no bouts") << QList<int>{} << 1 << 0 << 0;
        QTest::newRow("a tall bar") << QList<int>{1999, 1} << 250 << 0 << 300;
        QTest::newRow("a limit at the top end") << QList<int>{5} << 10 << 0 << 2147483646;
    }

    void histogramScale() {
        QFETCH(QList<int>, bins);
        QFETCH(int, binWidth);
        QFETCH(int, low);
        QFETCH(int, high);
        const THistogram::Scale s = THistogram::scaleFor(bins, binWidth, low, high);
        const int tallest = bins.isEmpty() ? 0 : *std::max_element(bins.begin(), bins.end());
        QVERIFY(s.top > tallest && s.top % s.yStep == 0 && s.top / s.yStep <= 7);
        QVERIFY(s.right >= qMax(int(bins.size()) * binWidth, qMax(low, high)));
        QVERIFY(s.xStep > 0 && s.right / s.xStep <= 8);
    }
};

TRILLMATE_TEST_MAIN(ViewRulesTest)
#include "test_view_rules.moc"
