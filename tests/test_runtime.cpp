// Pure logic: error display text, regional date formats and their reading back, ages, file names.
#include "platform/durable_file.h"
#include "playback/playback_update.h"
#include "runtime/errors.h"
#include "runtime/program_settings.h"
#include "runtime/regional_settings.h"
#include "runtime/scheduled_task.h"
#include "runtime/status_file.h"
#include "service/alerts.h"

#include "xml_leaves.h"

#include <QtTest>

using namespace trillmate;

namespace {

// Month-first fixture with a 12-hour clock. It serves the month-first rows of strToDateTime() and
// is the one set displayText() formats with, so changing a pattern here changes the expected text
// there too. Fields not set keep the defaults of RegionalSettings.
RegionalSettings monthFirst() {
    RegionalSettings rs;
    rs.shortDateFormat = "M/d/yyyy";
    rs.dateSeparator = '/';
    rs.longTimeFormat = "h:mm:ss AP";
    rs.amText = "AM";
    rs.pmText = "PM";
    return rs;
}

// Day-first fixture with a 24-hour clock. The decimal comma matters as much as the dots: it is
// what sets off the milliseconds in "14:03:07,250".
RegionalSettings dayFirst() {
    RegionalSettings rs;
    rs.shortDateFormat = "dd.MM.yyyy";
    rs.dateSeparator = '.';
    rs.longTimeFormat = "HH:mm:ss";
    rs.decimalSeparator = ',';
    return rs;
}

// The year-first rows rest on the defaults of RegionalSettings: year, month, day, joined by '-'.
// Changing those defaults changes what these rows test.
RegionalSettings yearFirst() {
    return RegionalSettings();
}

// Data rows carry a set's name as text and the test turns it into settings here. Any name without
// its own branch gets the defaults, so a new set needs a branch before a row can use it.
RegionalSettings named(const QString& name) {
    if (name == "month-first")
        return monthFirst();
    if (name == "day-first")
        return dayFirst();
    return yearFirst();
}

// Expected values are built in UTC, which has no daylight saving, so every valid date and time of
// day exists exactly once and the results do not depend on the zone of the machine running the
// tests.
QDateTime wall(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Fixed in place of the real date, because missing years and two-digit years are resolved against
// it. Moving it to another year changes the expected results of "3/4", "5.1", "1-2" and the window
// rows.
const QDate today(2026, 12, 15);

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot named before the suffix, which then runs once per row and reads
// its columns with QFETCH by name and exact type.
class RuntimeTest : public QObject {
    Q_OBJECT
private slots:
    void errorDisplayText_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("letter") << "Range check error"
                                << "Range check error.";
        QTest::newRow("digit") << "error 2003"
                               << "error 2003.";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("bracket before '.'") << "(x)"
                                            << "(x)";
        QTest::newRow("exclamation before '.'") << "Oops!"
                                                << "Oops!";
        // The last character decides by its place in the character table. '/' (0x2F) comes just
        // after '.' (0x2E), so a stop is added, as after letters and digits. ')' (0x29) and '!'
        // (0x21) come before it, so the text stays as it is.
        QTest::newRow("slash after '.'") << "/home/lab/orn/out1/"
                                         << "/home/lab/orn/out1/.";
    }
    void errorDisplayText() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(exceptionDisplayText(message), shown);
    }

    void applicationTitle_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("linux") << "/usr/local/bin/trillmate"
                               << "trillmate";
        QTest::newRow("first letter kept") << "/usr/local/bin/TrillMate"
                                           << "Trillmate";
        // This row runs on Linux too, so a backslash has to separate folders on every system. The
        // first letter stays as written and the rest turn to lower case.
        QTest::newRow("windows") << "C:\\Program Files\\TRILLMATE.EXE"
                                 << "Trillmate";
        // The name is cut at its first dot, not at its extension: cutting at the last one would
        // give "Bird.tool".
        QTest::newRow("first dot") << "/opt/Bird.Tool.exe"
                                   << "Bird";
        QTest::newRow("bare") << "aBC"
                              << "abc";
    }
    void applicationTitle() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        // The namespace has to be spelled out: inside the class the plain name finds this slot,
        // which hides the function under test. The same holds for the other tests named after
        // their function.
        QCOMPARE(trillmate::applicationTitle(path), title);
    }

    void strToDateTime_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: must not convert

        // An invalid QDateTime marks the rows that must be refused; strToDateTime() below branches
        // on it.
        const QDateTime fails;
        QTest::newRow("mdy three numbers") << "month-first"
                                           << "12/15/2026" << wall(2026, 12, 15);
        QTest::newRow("mdy two numbers take this year") << "month-first"
                                                        << "3/4" << wall(2026, 3, 4);
        // Two-digit years fall in the hundred years that start fifty before today's: with 2026
        // that is 1976 to 2075. So 76 gives 1976, 75 in the next row gives 2075, and the single
        // digit 5 gives 2005.
        QTest::newRow("mdy window start") << "month-first"
                                          << "3/4/76" << wall(1976, 3, 4);
        QTest::newRow("mdy window end") << "month-first"
                                        << "3/4/75" << wall(2075, 3, 4);
        QTest::newRow("mdy one digit year") << "month-first"
                                            << "3/4/5" << wall(2005, 3, 4);
        QTest::newRow("mdy leap day") << "month-first"
                                      << "2/29/2024" << wall(2024, 2, 29);
        QTest::newRow("mdy no leap day") << "month-first"
                                         << "2/29/2023" << fails;
        // Text ahead of the first digit is skipped. Text with no digit at all, as in "unknown"
        // below, is an error.
        QTest::newRow("mdy text before") << "month-first"
                                         << "born 1/5/2024" << wall(2024, 1, 5);
        QTest::newRow("mdy pm") << "month-first"
                                << "1/5/2024 1:30 PM" << wall(2024, 1, 5, 13, 30);
        // On the 12-hour clock 12 AM is hour 0 and 12 PM stays 12, while 1:30 PM becomes 13:30.
        // With a marker present an hour of 13 is refused, even though it would be a valid hour
        // without one.
        QTest::newRow("mdy am midnight") << "month-first"
                                         << "1/5/2024 12:00:00 AM" << wall(2024, 1, 5);
        QTest::newRow("mdy noon lower case")
            << "month-first"
            << "1/5/2024 12:15:30 pm" << wall(2024, 1, 5, 12, 15, 30);
        QTest::newRow("mdy 13 pm") << "month-first"
                                   << "1/5/2024 13:00 PM" << fails;
        // The order of the settings is binding: 15 is taken as a month and refused, not swapped
        // with the day to make the date fit.
        QTest::newRow("mdy day first is wrong") << "month-first"
                                                << "15/12/2026" << fails;

        QTest::newRow("dmy dots") << "day-first"
                                  << "05.01.2024" << wall(2024, 1, 5);
        QTest::newRow("dmy two numbers") << "day-first"
                                         << "5.1" << wall(2026, 1, 5);
        QTest::newRow("dmy two-digit year") << "day-first"
                                            << "05.01.24" << wall(2024, 1, 5);
        QTest::newRow("dmy time with ms")
            << "day-first"
            << "05.01.2024 14:03:07,250" << wall(2024, 1, 5, 14, 3, 7, 250);
        // A single number after the date is the hour, with minutes and seconds zero.
        QTest::newRow("dmy hour only") << "day-first"
                                       << "05.01.2024 14" << wall(2024, 1, 5, 14);
        // Words after a date are ignored, but once a time has been read nothing may follow it:
        // "10:15 x" below is refused.
        QTest::newRow("dmy text after date") << "day-first"
                                             << "05.01.2024 (approx.)" << wall(2024, 1, 5);
        QTest::newRow("dmy 31 april") << "day-first"
                                      << "31.04.2024" << fails;
        QTest::newRow("dmy hour 25") << "day-first"
                                     << "05.01.2024 25:00" << fails;
        QTest::newRow("dmy minute 60") << "day-first"
                                       << "05.01.2024 10:60" << fails;
        QTest::newRow("dmy junk after time") << "day-first"
                                             << "05.01.2024 10:15 x" << fails;
        QTest::newRow("dmy wrong separator") << "day-first"
                                             << "05/01/2024" << fails;

        QTest::newRow("ymd") << "year-first"
                             << "2024-01-05" << wall(2024, 1, 5);
        QTest::newRow("ymd time no seconds") << "year-first"
                                             << "2024-01-05 06:07" << wall(2024, 1, 5, 6, 7);
        QTest::newRow("ymd time seconds") << "year-first"
                                          << "2024-01-05 06:07:08" << wall(2024, 1, 5, 6, 7, 8);
        QTest::newRow("ymd two-digit year first") << "year-first"
                                                  << "76-1-2" << wall(1976, 1, 2);
        // With two numbers the year is the one left out, whatever its place in the format, so
        // these are January 2 of today's year.
        QTest::newRow("ymd two numbers are month and day") << "year-first"
                                                           << "1-2" << wall(2026, 1, 2);
        // The window applies to years written short. Four digits are taken literally, so "0001" is
        // year 1 and not 2001. The rows after it fix the limits: years 1 to 9999 are accepted, 0
        // and 10000 are not.
        QTest::newRow("ymd year 1") << "year-first"
                                    << "0001-01-01" << wall(1, 1, 1);
        QTest::newRow("ymd year 0") << "year-first"
                                    << "0000-01-01" << fails;
        QTest::newRow("ymd year 10000") << "year-first"
                                        << "10000-01-01" << fails;
        QTest::newRow("ymd month 13") << "year-first"
                                      << "2024-13-01" << fails;
        QTest::newRow("empty") << "year-first"
                               << "" << fails;
        QTest::newRow("no digits") << "year-first"
                                   << "unknown" << fails;
        QTest::newRow("one number") << "year-first"
                                    << "2024" << fails;
        // The number is larger than a 32-bit int can hold (2147483647). It has to end in the same
        // conversion error, not wrap round to some other year.
        QTest::newRow("huge number") << "year-first"
                                     << "99999999999-1-1" << fails;
    }
    void strToDateTime() {
        QFETCH(QString, settings);
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        // For a refused text both the exception type and its message count. The message puts two
        // apostrophes on each side of the text, as in ''2024-13-01'' is not a valid date and time.
        // QFAIL leaves the function when a value comes back instead.
        if (!expected.isValid()) {
            try {
                const QDateTime got = trillmate::strToDateTime(text, named(settings), today);
                QFAIL(qPrintable("converted to " + got.toString(Qt::ISODateWithMs)));
            } catch (const EConvertError& e) {
                QCOMPARE(e.message(), "''" + text + "'' is not a valid date and time");
            }
            return;
        }
        QCOMPARE(trillmate::strToDateTime(text, named(settings), today), expected);
    }

    // What a data-aware text shows must read back under each locale, the C locale included.
    void displayReadsBack_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QDateTime>("value");
        for (const char* name : {"C", "en_US", "de_DE", "fr_FR", "ja_JP", "hu_HU", "en_GB"}) {
            // March 7 also reads as July 3, so a locale whose display and reading disagree on the
            // order gives a wrong date here, not an error. November 28 below would be refused
            // instead.
            QTest::addRow("%s date", name) << name << wall(2024, 3, 7);
            QTest::addRow("%s afternoon", name) << name << wall(2024, 3, 7, 15, 4, 5);
            QTest::addRow("%s morning", name) << name << wall(2024, 11, 28, 9, 0, 1);
            // 1960 lies before the window of 1976 to 2075. Shown with two digits, "60" would read
            // back as 2060, so this row passes only if the display writes the full year.
            QTest::addRow("%s outside the two-digit window", name) << name << wall(1960, 5, 1);
        }
    }
    void displayReadsBack() {
        QFETCH(QString, locale);
        QFETCH(QDateTime, value);
        const RegionalSettings rs = RegionalSettings::fromLocale(QLocale(locale));
        // The same date and clock time as the row's value, but in local time. The text read back
        // is compared with the UTC value, so the clock reading must survive and no zone conversion
        // may creep in.
        const QDateTime local(value.date(), value.time());
        const QString shown = trillmate::displayText(QVariant(local), rs);
        QCOMPARE(trillmate::strToDateTime(shown, rs, today), value);
        // Three letters in a row would mean a month or day name, which the reader of numbers
        // cannot use. AM and PM have two letters and pass.
        QVERIFY2(!shown.contains(QRegularExpression("[A-Za-z]{3,}")), qPrintable(shown));
    }

    void displayText_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("date") << QVariant(QDate(2024, 1, 5)) << "1/5/2024";
        // A time of exactly midnight is left out, so such a value looks the same as a plain date.
        QTest::newRow("date and time at midnight")
            << QVariant(QDateTime(QDate(2024, 1, 5), QTime(0, 0))) << "1/5/2024";
        QTest::newRow("date and time")
            << QVariant(QDateTime(QDate(2024, 1, 5), QTime(14, 3, 9))) << "1/5/2024 2:03:09 PM";
        // A null that still has its type, unlike an empty QVariant. It must show as empty text and
        // not as some default date.
        QTest::newRow("NULL") << QVariant(QMetaType(QMetaType::QDateTime)) << "";
        QTest::newRow("text") << QVariant("b12") << "b12";
    }
    void displayText() {
        QFETCH(QVariant, value);
        QFETCH(QString, shown);
        QCOMPARE(trillmate::displayText(value, monthFirst()), shown);
    }

    void ageInDays_data() {
        QTest::addColumn<QDateTime>("hatched");
        QTest::addColumn<int>("age");
        // The same moment is written out again in ageInDays() below; the two must change together
        // or every expected age shifts.
        const QDateTime now = wall(2026, 12, 15, 12, 0);
        QTest::newRow("45 days 3 hours") << now.addDays(-45).addSecs(-3 * 3600) << 45;
        QTest::newRow("10 hours") << now.addSecs(-10 * 3600) << 0;
        // Part days are cut off towards zero, not rounded down: 36 hours ahead is -1.5 days and
        // gives -1, where rounding down would give -2. Likewise 12 hours ahead gives 0.
        QTest::newRow("a day and a half ahead") << now.addSecs(36 * 3600) << -1;
        QTest::newRow("half a day ahead") << now.addSecs(12 * 3600) << 0;
        QTest::newRow("exactly one day") << now.addDays(-1) << 1;
    }
    void ageInDays() {
        QFETCH(QDateTime, hatched);
        QFETCH(int, age);
        QCOMPARE(trillmate::ageInDays(hatched, wall(2026, 12, 15, 12, 0)), age);
    }

    void restartsAfterFailure_data() {
        QTest::addColumn<QStringList>("statuses"); // each run's exit status, or "crash"
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("status");
        // The first run ends with 1 and is started again; the second ends with 78, which stops the
        // repeating. The status of the last run is the one handed back.
        QTest::newRow("a failure, then its configuration") << QStringList{"1", "78"} << 2 << 78;
        QTest::newRow("a crash, then an end on request") << QStringList{"crash", "0"} << 2 << 0;
        QTest::newRow("failures until it ends") << QStringList{"1", "3", "0"} << 3 << 0;
        QTest::newRow("a bad command line is not repeated") << QStringList{"2"} << 1 << 2;
    }
    // --restart-on-failure starts the program again after a failure or a crash, and ends
    // with it when it ends on request or for a cause a restart cannot mend.
    void restartsAfterFailure() {
        QFETCH(QStringList, statuses);
        QFETCH(int, runs);
        QFETCH(int, status);
        QTemporaryDir dir;
#ifdef Q_OS_WIN
        // A batch file plays the program: run N marks itself and ends with the Nth status; a
        // status at or above 0xC0000000 is how Windows reports a crash.
        QString batch = "@echo off\r\n";
        // Each line looks for its own marker file beside the script, and the first one missing is
        // created and ends the run. For "1", "78": run one makes run0 and exits with 1; run two
        // finds run0, makes run1 and exits with 78. The crash value is 0xC0000005 written as a
        // signed 32-bit number.
        for (int i = 0; i < statuses.size(); ++i)
            batch +=
                QString("if not exist \"%~dp0run%1\" (type nul > \"%~dp0run%1\" & exit /b %2)\r\n")
                    .arg(i)
                    .arg(statuses[i] == "crash" ? "-1073741819" : statuses[i]);
        QFile script(dir.filePath("play.cmd"));
        QVERIFY(script.open(QIODevice::WriteOnly) && script.write(batch.toLatin1()) > 0);
        // Closed before the run so that the whole script is on disk when cmd reads it.
        script.close();
        QCOMPARE(runRestarting("cmd", {"/c", QDir::toNativeSeparators(script.fileName())}, 10),
                 status);
        // One marker file per run, so their number is the number of starts.
        QCOMPARE(QDir(dir.path()).entryList({"run*"}, QDir::Files).size(), runs);
#else
        const QString count = dir.filePath("runs");
        // With sh -c the first word after the script is $0, here the counter file, and the
        // statuses follow as $1, $2 and so on. Each run adds one to the counter, taking 0 when the
        // file does not exist yet, and eval picks the argument of that number: on run 2, s becomes
        // ${2}. For "crash" the shell kills itself, so it ends by a signal and not with an exit
        // status.
        const QString run = "n=$(($(cat \"$0\" 2>/dev/null || echo 0) + 1)); echo $n > \"$0\"; "
                            "eval s=\\${$n}; [ \"$s\" = crash ] && kill -SEGV $$; exit $s";
        QCOMPARE(runRestarting("sh", QStringList{"-c", run, count} + statuses, 10), status);
        QFile f(count);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().trimmed().toInt(), runs);
#endif
    }

    // The Task Scheduler's entry: started with Windows as the lab's user without a stored
    // password, never ended for running long, and the program's path kept whole.
    void taskDefinition() {
        // The path has forward slashes, blanks and an '&'. The slashes must come out as
        // backslashes, and the '&' must be escaped in the XML to read back as itself.
        const QString program = "C:/Program Files/Lab & Co/trillmate.exe";
        const QMap<QString, QString> found =
            test::xmlLeaves(trillmate::taskDefinition(Profile{"box1"}, program, "LAB\\birds"));
        // Checked first, so that a definition that cannot be read reports its own error and not a
        // missing value further down.
        QVERIFY2(!found.contains("error"), qPrintable(found["error"]));
        QCOMPARE(found["Task/Triggers/BootTrigger/Enabled"], "true");
        QCOMPARE(found["Task/Principals/Principal/UserId"], "LAB\\birds");
        QCOMPARE(found["Task/Principals/Principal/LogonType"], "S4U");
        // A duration of zero, which the Task Scheduler takes as no time limit.
        QCOMPARE(found["Task/Settings/ExecutionTimeLimit"], "PT0S");
        QCOMPARE(found["Task/Actions/Exec/Command"], "C:\\Program Files\\Lab & Co\\trillmate.exe");
        QCOMPARE(found["Task/Actions/Exec/Arguments"],
                 "--headless --profile box1 --restart-on-failure");
    }

    void boutFileName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("windows path") << "C:\\rec\\b12\\bout7.wav"
                                      << "bout7.wav";
        QTest::newRow("linux path") << "/data/rec/b12/bout8.wav"
                                    << "bout8.wav";
        // Both kinds of slash separate folders on either system, and the last one of either kind
        // counts.
        QTest::newRow("mixed") << "C:\\rec/b12\\bout9.wav"
                               << "bout9.wav";
#ifdef Q_OS_WIN
        // A name holds no ':' here: what follows the last one is the name.
        QTest::newRow("after a ':'") << "C:\\rec\\b12\\take:bout10.wav"
                                     << "bout10.wav";
        QTest::newRow("after the drive's ':'") << "C:bout12.wav"
                                               << "bout12.wav";
#else
        // Outside Windows a ':' is an ordinary character in a name. Cutting at the last one would
        // leave "00.wav".
        QTest::newRow("time of day") << "C:\\rec\\bout_12:30:00.wav"
                                     << "bout_12:30:00.wav";
        QTest::newRow("colon in a linux path") << "/data/rec/b12/12:30.wav"
                                               << "12:30.wav";
#endif
        QTest::newRow("bare name") << "bout11.wav"
                                   << "bout11.wav";
        // A path that ends in a separator has no file name, and the result is empty, not the
        // folder's name.
        QTest::newRow("folder") << "/data/rec/"
                                << "";
    }
    void boutFileName() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(trillmate::boutFileName(path), name);
    }

    void splitCommandLine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");
#ifdef Q_OS_WIN
        // Windows' own rules, as a program's C runtime reads its command line.
        QTest::newRow("blanks") << "mail  -s x\tlab@example.org"
                                << QStringList{"mail", "-s", "x", "lab@example.org"};
        QTest::newRow("double quotes")
            << "mail -s \"box1 stopped\" lab" << QStringList{"mail", "-s", "box1 stopped", "lab"};
        // A backslash escapes only in front of a double quote; elsewhere it is plain text, so
        // C:\x\y keeps its own.
        QTest::newRow("escaped quotes and backslashes")
            << "a \"b \\\"c\\\" d\" C:\\x\\y" << QStringList{"a", "b \"c\" d", "C:\\x\\y"};
        QTest::newRow("a shell's signs are text")
            << "echo a;b | c $(d) 'e'" << QStringList{"echo", "a;b", "|", "c", "$(d)", "'e'"};
        QTest::newRow("empty quotes are a word") << "a \"\" b" << QStringList{"a", "", "b"};
#else
        QTest::newRow("blanks") << "mail  -s x\tlab@example.org"
                                << QStringList{"mail", "-s", "x", "lab@example.org"};
        QTest::newRow("single quotes")
            << "mail -s 'box1 stopped' lab" << QStringList{"mail", "-s", "box1 stopped", "lab"};
        // Inside double quotes a backslash escapes '"' and '$' but stays in front of an ordinary
        // letter, so \x keeps it. Outside quotes it makes the blank after it part of the word,
        // which gives "e f".
        QTest::newRow("double quotes and escapes")
            << "a \"b \\\"c\\\" \\$d \\x\" e\\ f" << QStringList{"a", "b \"c\" $d \\x", "e f"};
        QTest::newRow("a shell's signs are text")
            << "echo a;b | c $(d) `e`" << QStringList{"echo", "a;b", "|", "c", "$(d)", "`e`"};
        QTest::newRow("empty quotes are a word") << "a '' b" << QStringList{"a", "", "b"};
#endif
    }
    void splitCommandLine() {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        // A line that cannot be split becomes a word list no row expects, so the comparison fails
        // and prints it.
        QCOMPARE(trillmate::splitCommandLine(line).value_or(QStringList{"<none>"}), words);
#ifdef Q_OS_WIN
        // A quote left open makes the whole line invalid: no value comes back, not the words found
        // so far.
        QVERIFY(!trillmate::splitCommandLine("mail -s \"open").has_value());
#else
        QVERIFY(!trillmate::splitCommandLine("mail -s 'open").has_value());
#endif
    }

    void pathBytesRoundTrip_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
#ifdef Q_OS_WIN
        // Skipping in the data function skips the whole test before any row is made.
        QSKIP("Windows names are UTF-16, not bytes");
#endif
        QTest::newRow("UTF-8") << QByteArray("/rec/caf\xc3\xa9/\xf0\x9f\x90\xa6.wav") << true;
        QTest::newRow("Latin-1") << QByteArray("/rec/caf\xe9.wav") << false;
        QTest::newRow("bytes no UTF-8 has") << QByteArray("\xff\xfe.wav") << false;
        // The bytes C0 AF are a two-byte spelling of '/', which UTF-8 forbids. If they were
        // decoded as a slash, the name would come back as different bytes. The literal is split
        // because 'b' is a hex digit and would otherwise join the escape before it.
        QTest::newRow("an overlong slash") << QByteArray("a\xc0\xaf"
                                                         "b")
                                           << false;
        // ED A0 80 would be U+D800, half of a surrogate pair, which valid UTF-8 never contains.
        QTest::newRow("an encoded surrogate") << QByteArray("a\xed\xa0\x80"
                                                            "b")
                                              << false;
        QTest::newRow("cut short at the end") << QByteArray("a\xe2\x82") << false;
    }
    // Every name the system can hold comes back as the same bytes; UTF-8 reads as UTF-8.
    void pathBytesRoundTrip() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        const QString path = decodePath(bytes);
        QCOMPARE(encodePath(path), bytes);
        if (utf8)
            QCOMPARE(path, QString::fromUtf8(bytes));
        else
            QVERIFY(path != QString::fromUtf8(bytes));
    }

    // A file of the program's own is replaced whole: a link at its name is replaced, and what
    // it pointed at is never written.
    void privateFileReplacesALink() {
#ifdef Q_OS_WIN
        QSKIP("POSIX links and modes");
#endif
        QTemporaryDir dir;
        const QString lab = dir.filePath("lab-notes.txt");
        {
            // The inner block closes the file, so its text is on disk before the link is made and
            // the own file is written.
            QFile f(lab);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("notes") == 5);
        }
        const QString own = dir.filePath("status-box1.json");
        // The existing file comes first and the new link second.
        QVERIFY(QFile::link(lab, own));
        // An empty text means success; otherwise it is the error, which the comparison then
        // prints.
        QCOMPARE(writePrivateFile(own, "{}"), QString());
        QVERIFY(!QFileInfo(own).isSymLink());
        QFile f(lab);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("notes"));
        QFile written(own);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("{}"));
        // Qt keeps permissions as one hex digit per class, with group and others in the last two.
        // The mask 0x0077 picks those, and none may be set.
        QCOMPARE(int(written.permissions() & 0x0077), 0); // the user's alone
    }

    // The status file reads back as it was written, key for key: --status, --check and a
    // second instance read what the running one wrote.
    void statusFileRoundTrip_data() {
        QTest::addColumn<bool>("full");
        QTest::newRow("before the first update") << false;
        QTest::newRow("yoked, after an update") << true;
    }
    void statusFileRoundTrip() {
        QFETCH(bool, full);
        StatusFile s;
        s.profile = "box1", s.pid = 4242, s.mode = "headless";
        s.started = "2026-11-02T10:00:00+01:00";
        s.refreshing = true;
        if (full) {
            // The comma and the quotes inside one warning show that the list is kept as separate,
            // escaped texts.
            s.warnings = QStringList{"box2 offered no set", "a, \"quoted\" one"};
            s.retrying = s.updateRunning = true;
            // Filled by position, so the order must match the struct. The last number is missing,
            // which is checked after reading.
            s.lastUpdate = StatusFile::LastUpdate{
                "2026-11-02T10:05:00+01:00", "timer", "b1", "replaced", "10 bouts, 9 copied", 9, 1};
            s.yoke = StatusFile::Yoke{"box2", true, "2026-11-02T10:04:58+01:00", ""};
        } else {
            // Only the run without an update has a next due time, and only the full one has a
            // yoke, so each row writes exactly one of the two optional keys.
            s.nextDue = "2026-11-02T10:30:00+01:00";
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("status-box1.json");
        QCOMPARE(writeStatusFile(path, s), QString());
        const std::optional<StatusFile> read = readStatusFile(path);
        QVERIFY(read);
        // Comparing the JSON covers what gets written. A field dropped from toJson() would be
        // absent on both sides and go unnoticed, which is why the keys are listed by hand as well.
        QCOMPARE(read->toJson(), s.toJson());
        QStringList keys{"last_update", "mode",           "pid",
                         "profile",     "refreshing",     "retrying",
                         "started",     "update_running", "warnings"};
        keys << (full ? "yoke" : "next_due");
        // QJsonObject returns its keys in sorted order, so the key added last has to be sorted
        // into place.
        keys.sort();
        QCOMPARE(s.toJson().keys(), keys);
        // The key last_update is written in both cases, but before the first update it must read
        // back as no value.
        QCOMPARE(read->lastUpdate.has_value(), full);
        if (full) {
            QCOMPARE(read->warnings, s.warnings);
            QCOMPARE(read->lastUpdate->missing, 1);
            // The yoke was given four values, the last an empty text, and that one leaves no key
            // behind.
            QCOMPARE(s.toJson().value("yoke").toObject().keys(),
                     (QStringList{"following", "offered", "source"}));
        }
        // A file that does not exist gives no value, so a caller can tell it from an empty status.
        QVERIFY(!readStatusFile(dir.filePath("none.json")));
    }
};

// Supplies main() with a QCoreApplication, so the tests run without a display. The .moc include
// after it is needed because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(RuntimeTest)
#include "test_runtime.moc"
