// The settings file as a lab writes it, and the program's own state file beside it.
#include "runtime/errors.h"
#include "runtime/folder_rules.h"
#include "runtime/path_rules.h"
#include "runtime/program_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace trillmate;

// An absolute path on this computer, as a rule's TO must be.
static QString here(const QString& rest) {
#ifdef Q_OS_WIN
    return "D:\\" + QString(rest).replace('/', '\\');
#else
    return "/" + rest;
#endif
}

// Most tests work on text in memory. parseIni turns text into values by section/key,
// loadProgramSettings checks those and fills a ProgramSettings, and settingValues with iniText
// goes the other way. Lines that cannot be read and values out of range throw EConfigError, while
// unknown keys only give warnings, found by unknownSettings from the lines that parseIni noted.
class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    // The file exactly as the README shows it reads back as documented.
    void documentedFile() {
        // The doubled backslashes are C++ escapes: the parser sees D:\orn\out1 with single ones
        // and must not treat them as escapes again.
        const QByteArray readme = "[database]\n"
                                  "host=localhost\n"
                                  "port=3306\n"
                                  "name=orn\n"
                                  "user=root\n"
                                  "password=\n"
                                  "; how long a statement may wait for the server, in seconds\n"
                                  "read_timeout=30\n"
                                  "write_timeout=30\n"
                                  "[playback]\n"
                                  "default_folder=D:\\orn\\out1\n";
        // The names "trillmate.ini" and "x" serve only messages here. No file is opened.
        const ProgramSettings s = loadProgramSettings(parseIni(readme, "trillmate.ini"), "x");
        QCOMPARE(s.connection.host, "localhost");
        QCOMPARE(s.connection.port, 3306);
        QCOMPARE(s.connection.database, "orn");
        QCOMPARE(s.connection.user, "root");
        // An empty password is a valid value, unlike an empty host, which badValues expects to be
        // refused.
        QCOMPARE(s.connection.password, "");
        QCOMPARE(s.connection.readTimeout, 30);
        QCOMPARE(s.connection.writeTimeout, 30);
        QCOMPARE(s.defaultPlaybackFolder, "D:\\orn\\out1");
    }

    // The example file the package installs reads as the defaults, and names every key with
    // its default as the key table has it; so does the manual page.
    void documentedDefaults() {
        QFile f(TRILLMATE_SOURCE_DIR "/packaging/trillmate.ini");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // Filled by parseIni with what it met line by line. unknownSettings needs this to name the
        // line of a key it does not know.
        IniLines lines;
        const ProgramSettings s = loadProgramSettings(parseIni(text, "trillmate.ini", &lines), "x");
        QCOMPARE(unknownSettings(lines, "trillmate.ini"), QStringList());
        QCOMPARE(s.connection.host, "localhost");
        QCOMPARE(s.durationBouts, 2000);
        QCOMPARE(s.previewFloorDb, -80);
        QMap<QString, QString> example; // section/key: the value shown, empty where commented
        QString section;
        // Reads the example a second time without the parser, since parseIni skips comments and
        // here the commented keys count too. In [database], "port=3306" gives database/port with
        // 3306, and ";key=shown" gives database/key with an empty value. A semicolon followed by a
        // blank marks prose and is skipped even if it holds an equals sign.
        for (QString line : QString::fromUtf8(text).split('\n')) {
            line = line.trimmed();
            if (line.startsWith('['))
                section = line.mid(1, line.indexOf(']') - 1);
            else if (line.contains('=') && !line.startsWith("; "))
                example.insert(section + '/' +
                                   line.mid(line.startsWith(';') ? 1 : 0).section('=', 0, 0),
                               line.startsWith(';') ? QString() : line.section('=', 1));
        }
        QFile page(TRILLMATE_SOURCE_DIR "/packaging/trillmate.1.in");
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QStringList manual = QString::fromUtf8(page.readAll()).split('\n');
        // Walks the enum by number and relies on PathMap being its last entry: a setting added
        // after it would not be compared. writtenTextReadsBack counts the keys on the same
        // assumption.
        for (int k = 0; k <= int(Setting::PathMap); ++k) {
            const QString key = settingKey(Setting(k));
            const QString value = settingDefault(Setting(k));
            QVERIFY2(example.contains(key), qPrintable(key));
            if (key != "paths/map") // a rule has no default; the example shows one
                QCOMPARE(example.value(key), value);
            // The entry as the page's source writes it: a port of 3306 reads \fB[database]
            // port=\fR3306, and a value of -80 is written \-80. All three parts go into one arg
            // call, so a percent sign in one cannot be taken for a placeholder.
            const QString entry = QString("\\fB[%1] %2=\\fR%3")
                                      .arg(key.section('/', 0, 0), key.section('/', 1),
                                           QString(value).replace("-", "\\-"));
            // The page was split into lines, so the entry must be a whole line and not just part
            // of one.
            QVERIFY2(manual.contains(entry), qPrintable(entry));
        }
    }

    // The citation a paper gives names the version that this build is.
    void citationNamesThisVersion() {
        // Lines are compared whole, so a changed blank or quotation mark in the file fails as
        // well. The version is joined in from the build's own macro, which makes a version raised
        // in only one of the two places show up here.
        QFile f(TRILLMATE_SOURCE_DIR "/CITATION.cff");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        QVERIFY(lines.contains("cff-version: 1.2.0"));
        QVERIFY(lines.contains("title: Trillmate control"));
        QVERIFY2(lines.contains("version: \"" TRILLMATE_VERSION "\""),
                 qPrintable(lines.filter("version:").join('|')));
    }

    // Each row is a single line that values() places in the [database] section. The escapes are
    // those of C++, so "D:\\orn" reaches the parser with one backslash.
    void values_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("password");
        QTest::newRow("semicolon is literal") << QByteArray("password=a;b") << "a;b";
        QTest::newRow("hash is literal") << QByteArray("password=a#b") << "a#b";
        QTest::newRow("backslashes are literal")
            << QByteArray("password=D:\\orn\\out1") << "D:\\orn\\out1";
        // Blanks are cut before the key and on both sides of the value, but the one inside "a b"
        // stays.
        QTest::newRow("blanks around are trimmed") << QByteArray("  password =  a b \t") << "a b";
        // Quotes are the way to keep blanks at the ends of a value. writtenTextReadsBack depends
        // on this for its password.
        QTest::newRow("quotes are removed") << QByteArray("password=\" a;b \"") << " a;b ";
        // Only the first equals sign divides key from value, so a password may contain more of
        // them.
        QTest::newRow("text after the first =") << QByteArray("password=x=y") << "x=y";
        QTest::newRow("Windows line end") << QByteArray("password=pw\r") << "pw";
        // The bytes c3 a9 are one accented letter in UTF-8. The "s" after them is no hex digit and
        // so ends the escape.
        QTest::newRow("UTF-8") << QByteArray("password=m\xc3\xa9sange") << "m\u00e9sange";
    }
    void values() {
        QFETCH(QByteArray, line);
        QFETCH(QString, password);
        // Comments of both kinds and a blank line come before the section. The size of 1 checked
        // below shows that none of them leaves an entry.
        const SettingValues v =
            parseIni("; comment\n# comment too\n\n[database]\n" + line + "\n", "f");
        QCOMPARE(v.value(settingKey(Setting::Password)), password);
        QCOMPARE(v.size(), 1);
    }

    void unreadable_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("neither key nor section")
            << QByteArray("[database]\nhost=x\njust words\n")
            << "The settings file /lab/trillmate.ini cannot be read: line 3 is neither a "
               "[section], a key=value, a comment nor blank: \"just words\"";
        // An equals sign with nothing before it names no key, and is reported like any other line
        // of no known form.
        QTest::newRow("no key") << QByteArray("=x\n")
                                << "The settings file /lab/trillmate.ini cannot be read: line 1 "
                                   "is neither a [section], a key=value, a comment nor blank: "
                                   "\"=x\"";
        // A Latin-1 byte, as an editor saves an accented letter, wherever it falls in a line.
        const QString notUtf8 = "The settings file /lab/trillmate.ini cannot be read: line %1 "
                                "holds bytes that are not UTF-8 text";
        QTest::newRow("not UTF-8") << QByteArray("[database]\n\nuser=\xff\xfe\n") << notUtf8.arg(3);
        // The literal is split after \xe9 because the "de" that follows are hex digits and would
        // be read as part of the escape.
        QTest::newRow("not UTF-8 at a line's start") << QByteArray("[playback]\n\xe9"
                                                                   "default_folder=/x/out\n")
                                                     << notUtf8.arg(2);
        QTest::newRow("not UTF-8 in a line's middle")
            << QByteArray("[playback]\ndefault_folder=/x/\xe9/out\n") << notUtf8.arg(2);
        QTest::newRow("not UTF-8 at a line's end")
            << QByteArray("[playback]\ndefault_folder=/x/out\xe9\n") << notUtf8.arg(2);
        // There is no line end after the bad byte, so the last line must be checked even when the
        // file simply stops.
        QTest::newRow("not UTF-8 at the file's end")
            << QByteArray("[database]\npassword=caf\xe9") << notUtf8.arg(2);
        QTest::newRow("not UTF-8 before a Windows line end")
            << QByteArray("[database]\r\npassword=caf\xe9\r\nuser=x\r\n") << notUtf8.arg(2);
        QTest::newRow("a UTF-8 sequence cut short")
            << QByteArray("[database]\npassword=caf\xc3\n") << notUtf8.arg(2);
    }
    // Every line that cannot be read is listed in the one error.
    void allUnreadableLinesListed() {
        try {
            parseIni("[database]\njust words\nhost=x\nuser=\xff\n=y\n", "/lab/trillmate.ini");
            QFAIL("no error");
        } catch (const EConfigError& e) {
            // The program shows paths with the system's separators. Turning them back to slashes
            // lets one expected text serve on Windows too.
            QCOMPARE(QDir::fromNativeSeparators(e.message()),
                     "The settings file /lab/trillmate.ini cannot be read: line 2 is neither a "
                     "[section], a key=value, a comment nor blank: \"just words\"; line 4 holds "
                     "bytes that are not UTF-8 text; line 5 is neither a [section], a key=value, "
                     "a comment nor blank: \"=y\"");
        }
    }

    void unknownKeys_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("warnings");
        const QString at = "The settings file /lab/trillmate.ini, line %1: ";
        // Two near misses, a letter left out and two letters swapped. The warning names the key
        // and not its value, so a password under a misspelt key is not shown.
        QTest::newRow("typo in a key")
            << QByteArray("[database]\nhost=x\npasword=secret\nprot=3306\n")
            << QStringList{at.arg(3) + "unknown key pasword in [database] (did you mean "
                                       "password?)",
                           at.arg(4) + "unknown key prot in [database] (did you mean port?)"};
        QTest::newRow("typo in a section")
            << QByteArray("[Durations]\nbouts=200\n")
            << QStringList{at.arg(2) + "unknown key bouts in [Durations] (did you mean "
                                       "[durations] bouts?)"};
        // With no key below it, the section itself is what the warning reports, at its own line.
        QTest::newRow("section without keys")
            << QByteArray("[sesion]\n")
            << QStringList{at.arg(1) + "unknown section [sesion] (did you mean [session]?)"};
        // No known key is close enough to "colour", so the question at the end is left out instead
        // of offering a poor guess.
        QTest::newRow("nothing near")
            << QByteArray("[database]\ncolour=blue\n")
            << QStringList{at.arg(2) + "unknown key colour in [database]"};
        QTest::newRow("an older version's last login is known")
            << QByteArray("[last_login]\nhost=a\nport=3306\nname=orn\nuser=lab\n") << QStringList{};
        // The text is generated from the settings themselves. A key that is written but missing
        // from the known ones would give a warning here.
        QTest::newRow("every key of this version is known")
            << iniText(settingValues(ProgramSettings{})) << QStringList{};
    }
    // A key or section the program does not know is said, with the nearest known one.
    void unknownKeys() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, warnings);
        IniLines lines;
        // The values are not used: this call only fills lines.
        parseIni(text, "/lab/trillmate.ini", &lines);
        QStringList got;
        for (const QString& w : unknownSettings(lines, "/lab/trillmate.ini"))
            got.append(QDir::fromNativeSeparators(w));
        QCOMPARE(got, warnings);
    }

    void unreadable() {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        try {
            parseIni(text, "/lab/trillmate.ini");
            QFAIL("no error");
        } catch (const EConfigError& e) {
            QCOMPARE(QDir::fromNativeSeparators(e.message()), message);
        }
    }

    void badValues_data() {
        QTest::addColumn<Setting>("setting");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("problem");
        QTest::newRow("empty host") << Setting::Host << ""
                                    << "is empty";
        // Zero is a whole number but lies just below the lowest port allowed. The message gives
        // both ends of the range.
        QTest::newRow("port zero") << Setting::Port << "0"
                                   << "is not a whole number from 1 to 65535: \"0\"";
        QTest::newRow("timeout in words")
            << Setting::ReadTimeout << "thirty"
            << "is not a whole number of seconds from 1 to 3600: \"thirty\"";
    }
    void badValues() {
        QFETCH(Setting, setting);
        QFETCH(QString, value);
        QFETCH(QString, problem);
        try {
            // Skips the parser and hands over a single value. The settings left out take their
            // defaults, so the error can only come from this one.
            loadProgramSettings(SettingValues{{settingKey(setting), value}}, "lab.ini");
            QFAIL("no error");
        } catch (const EConfigError& e) {
            QCOMPARE(e.message(), "The setting " + settingKey(setting) + " in lab.ini " + problem);
        }
    }

    // Where a path that the database holds is found here, by the [paths] rules.
    void pathRules_data() {
        // The two results are read together. An empty local with mapped false means that no rule
        // fits a path of the other system, and an empty local with mapped true means that a rule
        // fitted but its result was refused.
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("local"); // empty: no rule maps a path of another system
        QTest::addColumn<bool>("mapped");
        QTest::addColumn<bool>("windows"); // the program runs on Windows
        // There the recorder's Linux paths are the other system's; Windows paths are local.
        const QStringList rec{"C:\\rec\\ => E:\\mirror\\"};
        // FROM matches "c:/REC/" in spite of its case and slashes. What follows it, b101\45/x.wav,
        // keeps its own case, takes the separators of this system and is put after E:\mirror\.
        QTest::newRow("Windows: drive, any case, either separator")
            << rec << "c:/REC/b101\\45/x.wav"
            << "E:\\mirror\\b101\\45\\x.wav" << true << true;
        // Both rules fit, and the longer FROM is used although it is listed second, so the order
        // of the lines does not decide. Its TO lacks a final separator, and one is put in before
        // x.wav.
        QTest::newRow("Windows: the longest prefix wins")
            << QStringList{"C:\\rec => D:\\rec", "C:\\rec\\b101\\ => D:\\b101"}
            << "C:\\rec\\b101\\x.wav"
            << "D:\\b101\\x.wav" << true << true;
        // "C:\rec" is the beginning of "C:\recordings" as text but not as a folder, so the rule
        // must not apply. On Windows the path is local and is returned as it stands.
        QTest::newRow("Windows: whole folders only")
            << QStringList{"C:\\rec => D:\\rec"} << "C:\\recordings\\x.wav"
            << "C:\\recordings\\x.wav" << false << true;
        QTest::newRow("Windows: a share")
            << QStringList{"\\\\recorder\\share\\ => S:\\"} << "\\\\RECORDER\\share\\b1\\x.wav"
            << "S:\\b1\\x.wav" << true << true;
        QTest::newRow("Windows: a Linux recorder's folder")
            << QStringList{"/data/rec/ => D:\\rec"} << "/data/rec/b1/x.wav"
            << "D:\\rec\\b1\\x.wav" << true << true;
        // Linux paths are matched with their case even when the program runs on Windows, so /Data
        // is not /data. The path belongs to another system there, hence the empty result.
        QTest::newRow("Windows: a Linux prefix keeps its case")
            << QStringList{"/data/rec/ => D:\\rec"} << "/Data/rec/x.wav"
            << "" << false << true;
        QTest::newRow("Windows: a local path without a rule") << rec << "E:\\rec\\x.wav"
                                                              << "E:\\rec\\x.wav" << false << true;
        const QStringList linuxRec{"C:\\rec\\ => /mnt/rec/"};
        QTest::newRow("drive, any case, either separator")
            << linuxRec << "c:/REC/b101\\45/x.wav"
            << "/mnt/rec/b101/45/x.wav" << true << false;
        QTest::newRow("the longest prefix wins")
            << QStringList{"C:\\rec => /mnt/rec", "C:\\rec\\b101\\ => /srv/b101"}
            << "C:\\rec\\b101\\x.wav"
            << "/srv/b101/x.wav" << true << false;
        // The same pair of folders as in the Windows row, but here a drive path means nothing
        // without a rule, so the result is empty.
        QTest::newRow("whole folders only")
            << QStringList{"C:\\rec => /mnt/rec"} << "C:\\recordings\\x.wav"
            << "" << false << false;
        QTest::newRow("a share") << QStringList{"\\\\recorder\\share\\ => /mnt/share/"}
                                 << "\\\\RECORDER\\share\\b1\\x.wav"
                                 << "/mnt/share/b1/x.wav" << true << false;
        // A bare drive stands for its root. With TO being just "/", the result must have one slash
        // at the front and not two.
        QTest::newRow("the drive's root onto the root") << QStringList{"D: => /"} << "d:\\a\\b.wav"
                                                        << "/a/b.wav" << true << false;
        // Not mapped either, as on Windows, but a Linux path is local here and so comes back
        // unchanged.
        QTest::newRow("a Linux prefix keeps its case")
            << QStringList{"/data/rec/ => /mnt/rec"} << "/Data/rec/x.wav"
            << "/Data/rec/x.wav" << false << false;
        QTest::newRow("a Linux prefix")
            << QStringList{"/data/rec/ => /mnt/rec"} << "/data/rec/b1/x.wav"
            << "/mnt/rec/b1/x.wav" << true << false;
        QTest::newRow("a local path without a rule") << linuxRec << "/srv/rec/x.wav"
                                                     << "/srv/rec/x.wav" << false << false;
        QTest::newRow("a Windows path without a rule") << linuxRec << "E:\\rec\\x.wav"
                                                       << "" << false << false;
        // After FROM comes b1\.\..\b2\x.wav: the single dot is dropped and the double dot takes b1
        // away, which leaves b2\x.wav to put after /mnt/rec/.
        QTest::newRow("dots worked out") << linuxRec << "C:\\rec\\b1\\.\\..\\b2\\x.wav"
                                         << "/mnt/rec/b2/x.wav" << true << false;
        // The first double dot takes b1 away and the second would climb out of the folder that the
        // rule names. The rule did match, so mapped is true, but no path is given back.
        QTest::newRow("dots that leave the rule's folder")
            << linuxRec << "C:\\rec\\b1\\..\\..\\home\\lab\\.ssh\\id_ed25519"
            << "" << true << false;
    }
    void pathRules() {
        QFETCH(QStringList, rules);
        QFETCH(QString, stored);
        QFETCH(QString, local);
        QFETCH(bool, mapped);
        QFETCH(bool, windows);
        // The style is passed in and not taken from the computer, so the Windows and the Linux
        // rows both run on either system.
        const LocalPath found =
            PathRules::parse(rules, "lab.ini", windows ? PathStyle::Windows : PathStyle::Posix)
                .toLocal(stored);
        QCOMPARE(found.path, local);
        QCOMPARE(found.mapped, mapped);
    }

    // The problem text starts in the middle of the message, just after the opening bracket that
    // badPathRules puts before it. It ends with the rule quoted as a line of the file, with map=
    // in front.
    void badPathRules_data() {
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no arrow") << QStringList{"C:\\rec\\ /mnt/rec"}
                                  << "it has no \"=>\" between FROM and TO): \"map=C:\\rec\\ "
                                     "/mnt/rec\"";
        QTest::newRow("empty FROM")
            << QStringList{" => /mnt/rec"} << "FROM is empty): \"map= => /mnt/rec\"";
        QTest::newRow("empty TO") << QStringList{"C:\\rec =>"}
                                  << "TO is empty): \"map=C:\\rec =>\"";
        // Without the leading separator the target would depend on the folder that the program is
        // started in, so it is refused.
        QTest::newRow("relative TO")
            << QStringList{"C:\\rec => mnt/rec"}
            << "TO is not an absolute path on this computer): \"map=C:\\rec => mnt/rec\"";
        // Case, kind of slash and a final separator make no difference to FROM, so these two are
        // the same. The error quotes the second. The targets come from here() because a relative
        // TO would be refused for its own sake.
        QTest::newRow("the same FROM twice, spelt otherwise")
            << QStringList{"C:\\rec\\ => " + here("a"), "c:/REC => " + here("b")}
            << "the same FROM is mapped twice): \"map=c:/REC => " + here("b") + "\"";
    }
    // A line that cannot be used stops the start, naming the file and the line.
    void badPathRules() {
        QFETCH(QStringList, rules);
        QFETCH(QString, problem);
        try {
            PathRules::parse(rules, "/lab/trillmate.ini");
            QFAIL("no error");
        } catch (const EConfigError& e) {
            // Here the expected file name is turned to the system's separators. Turning the
            // message back, as other tests do, would also change the backslashes in the quoted
            // rule.
            QCOMPARE(e.message(), "The setting paths/map in " +
                                      QDir::toNativeSeparators("/lab/trillmate.ini") +
                                      " cannot be used (" + problem);
        }
    }

    // map= repeats in the file: each line is a rule, none is an unknown key, and the rules
    // are written back as they were read.
    void pathRulesInTheFile() {
        // Written just as iniText writes it, without comments or blank lines, because the text is
        // compared byte for byte further down.
        const QByteArray text = ("[paths]\nmap=C:\\rec\\ => " + here("mnt/rec/") +
                                 "\nmap=\\\\nas\\share => " + here("mnt/share") + "\n")
                                    .toUtf8();
        IniLines lines;
        const SettingValues values = parseIni(text, "/lab/trillmate.ini", &lines);
        QCOMPARE(unknownSettings(lines, "/lab/trillmate.ini"), QStringList{});
        const ProgramSettings s = loadProgramSettings(values, "/lab/trillmate.ini");
        // The rules keep their order and spelling: the first still has its final separators and
        // the second still has none.
        QCOMPARE(s.paths.lines(), QStringList({"C:\\rec\\ => " + here("mnt/rec/"),
                                               "\\\\nas\\share => " + here("mnt/share")}));
        QCOMPARE(iniText(values), text);
        // Shows that the rules work after going through the file: FROM and TO both lack a final
        // separator, and b1 is still joined on properly.
        QCOMPARE(s.paths.toLocal("\\\\nas\\share\\b1\\x.wav").path, here("mnt/share/b1/x.wav"));
    }

    // Messages name the path by its first folders.
    void pathHints_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("hint");
        QTest::newRow("drive") << "C:\\rec\\b101\\45\\x.wav"
                               << "C:\\rec\\\u2026";
        // The kind of path is told from the path alone, whatever the system. A drive path is shown
        // with backslashes, and its case stays as it was.
        QTest::newRow("forward slashes") << "c:/rec/b1/x.wav"
                                         << "c:\\rec\\\u2026";
        // For a share, the server and the share name are kept together, since neither says much
        // without the other.
        QTest::newRow("share") << "\\\\srv\\rec\\b1\\x.wav"
                               << "\\\\srv\\rec\\\u2026";
        // There is no folder to leave out, so the path is shown whole and without the ellipsis.
        QTest::newRow("short") << "C:\\x.wav"
                               << "C:\\x.wav";
        QTest::newRow("Linux") << "/data/rec/x.wav"
                               << "/data/\u2026";
    }
    void pathHints() {
        QFETCH(QString, path);
        QFETCH(QString, hint);
        QCOMPARE(pathHint(path), hint);
    }

    // A bird's base folder is refused as a playback folder where the rules find it here.
    void mappedBaseFolderIsRefused() {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("rec/b1/45")));
        const PathRules rules = PathRules::parse({"C:\\rec\\ => " + dir.filePath("rec")}, "f");
        // b1 is found through the rule, while b2 lies on a drive that no rule covers. The mix
        // shows that a bird without a rule does not disturb the check for another.
        const QList<BirdFolder> birds =
            resolvedBirdFolders({{"b1", "C:\\rec\\b1\\", {}}, {"b2", "E:\\b2", {}}}, rules);
        QCOMPARE(refusedPlaybackFolder(dir.filePath("rec/b1"), birds),
                 QString("the base folder of bird b1"));
        // A folder below the base is refused too, with a different reason from the base itself.
        QCOMPARE(refusedPlaybackFolder(dir.filePath("rec/b1/45"), birds),
                 QString("a live processing folder of bird b1"));
        // The parent of a bird's base folder is not refused: an empty optional means that the
        // folder may be used.
        QCOMPARE(refusedPlaybackFolder(dir.filePath("rec"), birds), std::nullopt);
    }

    // What the tests' fixtures write reads back as the settings they meant.
    void writtenTextReadsBack() {
        ProgramSettings s;
        s.connection.host = "127.0.0.1";
        s.connection.port = 3307;
        // The blanks at both ends survive only if the writer puts the value in quotes, since the
        // parser trims unquoted text.
        s.connection.password = " pass;word ";
        s.connection.readTimeout = 5;
        s.connection.writeTimeout = 6;
        s.connection.database = "orn2", s.connection.user = "lab";
        s.connection.tls = ConnectionSettings::Tls::Required;
        s.connection.socket = "/run/mysqld/other.sock";
        s.defaultPlaybackFolder = "C:\\orn\\out 1";
        // This flag and the number of bouts are set relative to their defaults, so they differ
        // from them even when a default changes. A value equal to its default would read back
        // correctly even if it had never been written.
        s.resume = !defaults::resume;
        s.durationBouts = defaults::durationBouts + 1;
        s.previewMaxKhz = 9, s.previewWindow = 1024, s.previewHop = 128, s.previewFloorDb = -60;
        s.onFailure = "mail -s failed lab", s.onRecovery = "true", s.onSuccess = "beat";
        s.metricsDir = "/var/lib/node_exporter";
        s.yokeSource = "box1";
        // The full round: settings to values, to text, parsed again and loaded into a new object.
        const ProgramSettings back =
            loadProgramSettings(parseIni(iniText(settingValues(s)), "f"), "f");
        QCOMPARE(settingValues(back), settingValues(s));
        // Every key is written, and read into its own field.
        QCOMPARE(settingValues(s).size(), qsizetype(Setting::PathMap) + 1);
        const ConnectionSettings& c = back.connection;
        // Comparing the values alone would miss two fields swapped in the same way on writing and
        // on reading. Here each field is compared with what was put into it.
        QCOMPARE(QStringList({c.database, c.user, c.socket, back.onFailure, back.onRecovery,
                              back.onSuccess, back.metricsDir, back.yokeSource}),
                 QStringList({"orn2", "lab", "/run/mysqld/other.sock", "mail -s failed lab", "true",
                              "beat", "/var/lib/node_exporter", "box1"}));
        QCOMPARE(QList<int>({c.port, c.readTimeout, c.writeTimeout, back.durationBouts,
                             back.previewMaxKhz, back.previewWindow, back.previewHop,
                             back.previewFloorDb}),
                 QList<int>({3307, 5, 6, defaults::durationBouts + 1, 9, 1024, 128, -60}));
        QCOMPARE(back.resume, !defaults::resume);
        QCOMPARE(c.tls, ConnectionSettings::Tls::Required);
    }

    // The last login goes to the program's own file, made readable by the user only; an
    // older version's login in the lab's file is still found.
    void lastLoginInStateFile() {
        QTemporaryDir dir;
        // The lab's file lies in the same folder as the state file named below, which does not
        // exist yet. The first login found can therefore only come from here.
        const QString lab = dir.filePath("trillmate.ini");
        QFile f(lab);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[last_login]\nhost=old-host\nport=3310\nname=orn\nuser=lab\n");
        f.close();
        ProgramState state(dir.filePath("state.ini"));
        QCOMPARE(state.lastLogin().value().host, "old-host");
        QCOMPARE(state.lastLogin().value().port, 3310);

        ConnectionSettings login;
        login.host = "db.lab";
        login.user = "lab";
        // An empty string means that the login was saved. Otherwise the result would hold the
        // problem.
        QCOMPARE(state.saveLastLogin(login), QString());
        // The older login is still in the lab's file, so this also shows that the program's own
        // file comes first once it holds one.
        QCOMPARE(state.lastLogin().value().host, "db.lab");
#ifndef Q_OS_WIN // Windows' folders under the user's profile are the user's own
        // Qt's permission flags are hexadecimal digits, not the octal ones of chmod: 0x0070 is the
        // group and 0x0007 is everyone else. Neither may have any right.
        QCOMPARE(QFile(state.path()).permissions() & 0x0077, QFileDevice::Permissions());
#endif
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The lab's file must be the same byte for byte: saving a login neither updates nor
        // removes the old one.
        QCOMPARE(f.readAll(), QByteArray("[last_login]\nhost=old-host\nport=3310\nname=orn\n"
                                         "user=lab\n"));
    }

    // The man page lists every key with its default.
    void manPageListsEveryKey() {
        QFile page(TRILLMATE_SOURCE_DIR "/packaging/trillmate.1.in");
        QVERIFY(page.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(page.readAll());
        // Takes out the font changes and the escaped hyphens, so \fB[database] port=\fR3306
        // becomes [database] port=3306. documentedDefaults compares the same entries with their
        // markup.
        text.remove(QRegularExpression("\\\\f[BRI]")).replace("\\-", "-");
        // A local object that hides the defaults namespace used in writtenTextReadsBack.
        ProgramSettings defaults;
        defaults.defaultPlaybackFolder.clear(); // its default is empty, read as ~/orn/out1
        const SettingValues values = settingValues(defaults);
        // Goes through the values as they would be written, so a new key is looked for here as
        // soon as settingValues includes it.
        for (auto it = values.begin(); it != values.end(); ++it) {
            const QString entry =
                QString("[%1] %2=%3")
                    .arg(it.key().section('/', 0, 0), it.key().section('/', 1), it.value());
            // The line ends on both sides make the entry match as a whole line. The brackets round
            // the section have a meaning in a pattern, hence the escape.
            QVERIFY2(
                text.contains(QRegularExpression("\n" + QRegularExpression::escape(entry) + "\n")),
                qPrintable(entry));
        }
        for (const char* section : {".SH EXIT STATUS", ".SH ENVIRONMENT", "XDG_STATE_HOME"})
            QVERIFY2(text.contains(section), section);
    }
};

// Starts without a GUI application object, so these tests need no display.
QTEST_GUILESS_MAIN(SettingsTest)
#include "test_settings.moc"
