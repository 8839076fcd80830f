// The light cycle: the rule, the countdown and --check by night, with a clock the test sets.
#include "playback/refresh_countdown.h"
#include "runtime/light_schedule.h"
#include "service/box_report.h"

#include <QtTest>

using namespace trillmate;

namespace {

// Passed explicitly wherever local time matters, so the results do not depend on the time zone of
// the machine that runs the tests.
const QTimeZone berlin("Europe/Berlin");

// The text carries its own UTC offset, so it names one instant even in the hour that autumn
// repeats. The result has that fixed offset, not Berlin's rules; comparing two QDateTime values
// compares instants, so it still equals the same moment held in Berlin time.
QDateTime at(const QString& iso) {
    return QDateTime::fromString(iso, Qt::ISODate);
}

// For rules that a test takes as valid. QVERIFY cannot be used in a function that returns a value,
// so a refused rule ends the whole run with the parser's reason.
LightSchedule rule(const QString& text) {
    QString why;
    const auto s = LightSchedule::parse(text, &why);
    if (!s)
        qFatal("%s: %s", qPrintable(text), qPrintable(why));
    return *s;
}

} // namespace

// Each slot with a _data twin runs once per row. The schedule and the verdict get their times as
// arguments or fields and the countdown is driven tick by tick, so nothing here waits for real
// time.
class LightsTest : public QObject {
    Q_OBJECT
private slots:
    // Without time zone data the zone is invalid; a failure here makes QtTest skip the other tests
    // instead of failing them one by one.
    void initTestCase() { QVERIFY(berlin.isValid()); }

    void readsTheRule_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("read"); // empty: refused
        QTest::newRow("one range") << "07:00-21:00"
                                   << "07:00-21:00";
        // Reading normalises: blanks go and the hour gets its leading zero, so text() need not
        // return what was typed.
        QTest::newRow("one-digit hour, blanks") << " 7:00 - 21:00 "
                                                << "07:00-21:00";
        QTest::newRow("several") << "06:00-12:00,13:00-20:00"
                                 << "06:00-12:00,13:00-20:00";
        QTest::newRow("across midnight") << "21:00-07:00"
                                         << "21:00-07:00";
        QTest::newRow("always") << "always"
                                << "always";
        // An accepted rule never reads back as empty text, which is why an empty second column can
        // stand for a refusal.
        QTest::newRow("empty is always") << ""
                                         << "always";
        QTest::newRow("no minutes") << "7-21"
                                    << "";
        // Equal ends are refused, not taken as a full day; that is written "always".
        QTest::newRow("no length") << "07:00-07:00"
                                   << "";
        QTest::newRow("no such hour") << "25:00-26:00"
                                      << "";
        QTest::newRow("trailing comma") << "07:00-21:00,"
                                        << "";
        QTest::newRow("words") << "07:00 to 21:00"
                               << "";
    }
    void readsTheRule() {
        QFETCH(QString, text);
        QFETCH(QString, read);
        QString why;
        const auto s = LightSchedule::parse(text, &why);
        QCOMPARE(s ? s->text() : QString(), read);
        // Exactly one of the two comes back: a schedule with no reason, or a reason with no
        // schedule.
        QCOMPARE(why.isEmpty(), !read.isEmpty());
    }

    // Whether it is lit at a moment, and when that changes next, in Berlin's local time.
    void litAndNextChange_data() {
        QTest::addColumn<QString>("lights");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("lit");
        QTest::addColumn<QString>("next"); // empty: never
        QTest::newRow("inside") << "07:00-21:00"
                                << "2026-06-01T12:00:00+02:00" << true
                                << "2026-06-01T21:00:00+02:00";
        QTest::newRow("a minute before")
            << "07:00-21:00"
            << "2026-06-01T06:59:00+02:00" << false << "2026-06-01T07:00:00+02:00";
        QTest::newRow("at lights-on")
            << "07:00-21:00"
            << "2026-06-01T07:00:00+02:00" << true << "2026-06-01T21:00:00+02:00";
        // A range holds its start but not its end: lit from 07:00:00 on, dark from 21:00:00 on.
        QTest::newRow("at lights-off")
            << "07:00-21:00"
            << "2026-06-01T21:00:00+02:00" << false << "2026-06-02T07:00:00+02:00";
        QTest::newRow("across midnight, late")
            << "21:00-07:00"
            << "2026-06-01T23:00:00+02:00" << true << "2026-06-02T07:00:00+02:00";
        QTest::newRow("across midnight, early")
            << "21:00-07:00"
            << "2026-06-02T03:00:00+02:00" << true << "2026-06-02T07:00:00+02:00";
        QTest::newRow("across midnight, day")
            << "21:00-07:00"
            << "2026-06-02T12:00:00+02:00" << false << "2026-06-02T21:00:00+02:00";
        QTest::newRow("between two ranges")
            << "06:00-12:00,13:00-20:00"
            << "2026-06-01T12:30:00+02:00" << false << "2026-06-01T13:00:00+02:00";
        // 12:00 ends the first range, but the second still holds, so it is no change; the next one
        // is 14:00.
        QTest::newRow("overlapping ranges")
            << "06:00-12:00,11:00-14:00"
            << "2026-06-01T11:30:00+02:00" << true << "2026-06-01T14:00:00+02:00";
        // One range ends at the instant the other starts, so 12:00 passes without a change.
        QTest::newRow("adjoining ranges")
            << "06:00-12:00,12:00-20:00"
            << "2026-06-01T11:00:00+02:00" << true << "2026-06-01T20:00:00+02:00";
        QTest::newRow("always") << "always"
                                << "2026-06-01T03:00:00+02:00" << true << "";
        // The clock goes from 02:00 to 03:00 on 29 March, and from 03:00 to 02:00 on 25
        // October: the lights keep the clock's time.
        QTest::newRow("spring: on at 07:00 summer time")
            << "07:00-21:00"
            << "2026-03-29T01:30:00+01:00" << false << "2026-03-29T07:00:00+02:00";
        // 02:30 does not exist that day. The lights come on at the first instant after the gap,
        // 03:00+02:00, which is 30 min after the 01:30+01:00 asked about.
        QTest::newRow("spring: a time the clock skips")
            << "02:30-21:00"
            << "2026-03-29T01:30:00+01:00" << false << "2026-03-29T03:00:00+02:00";
        QTest::newRow("autumn: on at 07:00 winter time")
            << "07:00-21:00"
            << "2026-10-25T01:30:00+02:00" << false << "2026-10-25T07:00:00+01:00";
        // 02:30 comes first at +02:00 and an hour later at +01:00; the first one counts.
        QTest::newRow("autumn: a time the clock shows twice")
            << "02:30-21:00"
            << "2026-10-25T01:30:00+02:00" << false << "2026-10-25T02:30:00+02:00";
        // The lights went off at the first 02:30 (+02:00). When the clock shows 02:10 again they
        // stay off, though 02:10 lies within the range by the clock.
        QTest::newRow("autumn: off in the repeated hour")
            << "21:00-02:30"
            << "2026-10-25T02:10:00+01:00" << false << "2026-10-25T21:00:00+01:00";
    }
    void litAndNextChange() {
        QFETCH(QString, lights);
        QFETCH(QString, now);
        QFETCH(bool, lit);
        QFETCH(QString, next);
        const LightSchedule s = rule(lights);
        const qint64 t = at(now).toSecsSinceEpoch();
        QCOMPARE(s.lit(t, berlin), lit);
        const auto change = s.nextChange(t, berlin);
        QCOMPARE(change.has_value(), !next.isEmpty());
        // "always" has no next change, so the value is read only when there is one.
        if (change)
            QCOMPARE(QDateTime::fromSecsSinceEpoch(*change, berlin), at(next));
    }

    // A day's lit minutes: 23- and 25-hour days keep the clock's hours.
    void litMinutesOfADay_data() {
        QTest::addColumn<QString>("lights");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<int>("minutes");
        QTest::newRow("14 h") << "07:00-21:00" << QDate(2026, 6, 1) << 14 * 60;
        // Counted from midnight to midnight, the day holds the end of one night and the start of
        // the next: 7 h + 3 h.
        QTest::newRow("across midnight, split") << "21:00-07:00" << QDate(2026, 6, 1) << 10 * 60;
        QTest::newRow("23 h day, by day") << "07:00-21:00" << QDate(2026, 3, 29) << 14 * 60;
        // The range spans four hours on the clock, but 02:00 to 03:00 is skipped; in October the
        // same range gains the repeated hour.
        QTest::newRow("23 h day, over the change") << "01:00-05:00" << QDate(2026, 3, 29) << 3 * 60;
        QTest::newRow("25 h day, over the change")
            << "01:00-05:00" << QDate(2026, 10, 25) << 5 * 60;
        QTest::newRow("25 h day, always") << "always" << QDate(2026, 10, 25) << 25 * 60;
    }
    void litMinutesOfADay() {
        QFETCH(QString, lights);
        QFETCH(QDate, day);
        QFETCH(int, minutes);
        // Both ends are local midnights, so the span is 23 or 25 hours on the days of the change;
        // adding 24 hours to the start would miss the day's end.
        const qint64 from = QDateTime(day, QTime(0, 0), berlin).toSecsSinceEpoch();
        const qint64 to = QDateTime(day.addDays(1), QTime(0, 0), berlin).toSecsSinceEpoch();
        QCOMPARE(rule(lights).litSeconds(from, to, berlin), qint64(minutes) * 60);
    }

    // The maximum age counts lit time only: 65 min of light from 20:30 end at 07:35.
    void lightTimeLeavesTheNightOut() {
        // 30 min are left until 21:00; the other 35 count from 07:00.
        const LightSchedule s = rule("07:00-21:00");
        const qint64 from = at("2026-06-01T20:30:00+02:00").toSecsSinceEpoch();
        QCOMPARE(QDateTime::fromSecsSinceEpoch(s.afterLit(from, 65 * 60, berlin), berlin),
                 at("2026-06-02T07:35:00+02:00"));
        // litSeconds must undo afterLit: the same span measured back gives the same 65 min.
        QCOMPARE(s.litSeconds(from, at("2026-06-02T07:35:00+02:00").toSecsSinceEpoch(), berlin),
                 65 * 60);
    }

    // Ticks by night show "lights off" and start nothing; the first lit tick updates at once,
    // then the count runs as by day.
    void countdownByNight() {
        RefreshCountdown c;
        c.tick_count = 100;
        // The arguments are the interval in minutes, whether an update is running, and whether it
        // is lit.
        RefreshCountdown::Tick t = c.tick(30, false, false);
        QCOMPARE(t.caption, QStringLiteral("lights off"));
        QVERIFY(!t.startUpdate);
        // More than twice the 1800 ticks of a 30 min interval, so a count that went on by night
        // would fall due here.
        for (int i = 0; i < 4000; ++i)
            QVERIFY(!c.tick(30, false, false).startUpdate);
        QCOMPARE(c.tick_count, 100);
        // The update at lights-on waits for one that runs, then starts.
        QVERIFY(!c.tick(30, true, true).startUpdate);
        // The blocked tick before did not use up the lights-on update; it is still owed.
        QVERIFY(c.tick(30, false, true).startUpdate);
        QCOMPARE(c.timedUpdateEnded(true, 30), QStringLiteral("30"));
        QCOMPARE(c.tick(30, false, true).caption, QStringLiteral("30"));
        // The caption check above was tick 1. Ticks up to 1800 (30 * 60) start nothing, and the
        // 1801st does.
        for (int i = 2; i <= 1800; ++i)
            QVERIFY(!c.tick(30, false, true).startUpdate);
        QVERIFY(c.tick(30, false, true).startUpdate);
    }

    // A retry that falls due at night waits for the morning's update.
    void noRetryByNight() {
        RefreshCountdown c;
        // Already past 1800, so the next lit tick is due without counting through the interval.
        c.tick_count = 1801;
        QVERIFY(c.tick(30, false, true).startUpdate);
        c.timedUpdateEnded(false, 30);
        QVERIFY(c.retrying());
        QCOMPARE(c.tick(30, false, false).caption, QStringLiteral("lights off"));
        // The first dark tick drops the retry itself; the update in the morning comes from the
        // lights going on.
        QVERIFY(!c.retrying());
        for (int i = 0; i < 100; ++i)
            QVERIFY(!c.tick(30, false, false).startUpdate);
        QVERIFY(c.tick(30, false, true).startUpdate);
    }

    void checkByNight_data() {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("lastFinished");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        // Over six hours have passed by the clock but only 10 min of light, so the set is not
        // reported as stale.
        QTest::newRow("night, stale set") << "2026-06-02T03:00:00+02:00"
                                          << "2026-06-01T20:50:00+02:00"
                                          << "" << 0 << "OK box1 b101: lights off until 07:00";
        // A warning comes before the "lights off" line and sets the status, by night too.
        QTest::newRow("night, a standing warning") << "2026-06-02T03:00:00+02:00"
                                                   << "2026-06-01T20:50:00+02:00"
                                                   << "the playback folder is gone" << 1
                                                   << "WARNING box1 b101: the playback folder is "
                                                      "gone";
        // 20:50 to 21:00 and 07:00 to 07:30: 40 min of light, within 65.
        QTest::newRow("morning, age counts lit time") << "2026-06-02T07:30:00+02:00"
                                                      << "2026-06-01T20:50:00+02:00"
                                                      << "" << 0 << "OK box1 b101";
        // 10 + 60 min of light: past 65.
        QTest::newRow("morning, stale by lit time") << "2026-06-02T08:00:00+02:00"
                                                    << "2026-06-01T20:50:00+02:00"
                                                    << "" << 2
                                                    << "CRITICAL box1 b101: no update finished "
                                                       "since 20:50 (at most 65 min)";
    }
    void checkByNight() {
        QFETCH(QString, now);
        QFETCH(QString, lastFinished);
        QFETCH(QString, warning);
        QFETCH(int, status);
        QFETCH(QString, line);
        CheckFacts f;
        f.name = "box1";
        Session s;
        s.birdId = "b101";
        s.interval = 30;
        s.refreshing = true;
        f.session = s;
        f.running = true;
        // The verdict gets no zone of its own, so the times must carry Berlin's rules and not just
        // an offset; its line prints local hours such as 07:00 and 20:50.
        f.now = at(now).toTimeZone(berlin);
        f.lastFinished = at(lastFinished).toTimeZone(berlin);
        f.firstWarning = warning;
        f.lights = rule("07:00-21:00");
        const CheckVerdict v = checkVerdict(f, "/state");
        QCOMPARE(int(v.status), status);
        // Only the part before the first " | " is compared; a line without one is compared whole.
        QCOMPARE(v.line.section(" | ", 0, 0), line);
    }
};

// No window is needed, so this runs without a display.
QTEST_GUILESS_MAIN(LightsTest)
#include "test_lights.moc"
