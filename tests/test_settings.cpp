// The settings file as a lab writes it, and the program's own state file beside it.
#include "runtime/errors.h"
#include "runtime/program_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace trillmate;

class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    // The file exactly as the README shows it reads back as documented.
    void documentedFile() {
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
        const ProgramSettings s = loadProgramSettings(parseIni(readme, "trillmate.ini"), "x");
        QCOMPARE(s.connection.host, "localhost");
        QCOMPARE(s.connection.port, 3306);
        QCOMPARE(s.connection.database, "orn");
        QCOMPARE(s.connection.user, "root");
        QCOMPARE(s.connection.password, "");
        QCOMPARE(s.connection.readTimeout, 30);
        QCOMPARE(s.connection.writeTimeout, 30);
        QCOMPARE(s.defaultPlaybackFolder, "D:\\orn\\out1");
    }

    void values_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("password");
        QTest::newRow("semicolon is literal") << QByteArray("password=a;b") << "a;b";
        QTest::newRow("hash is literal") << QByteArray("password=a#b") << "a#b";
        QTest::newRow("backslashes are literal")
            << QByteArray("password=D:\\orn\\out1") << "D:\\orn\\out1";
        QTest::newRow("blanks around are trimmed") << QByteArray("  password =  a b \t") << "a b";
        QTest::newRow("quotes are removed") << QByteArray("password=\" a;b \"") << " a;b ";
        QTest::newRow("text after the first =") << QByteArray("password=x=y") << "x=y";
        QTest::newRow("Windows line end") << QByteArray("password=pw\r") << "pw";
        QTest::newRow("UTF-8") << QByteArray("password=m\xc3\xa9sange") << "m\u00e9sange";
    }
    void values() {
        QFETCH(QByteArray, line);
        QFETCH(QString, password);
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
        QTest::newRow("no key") << QByteArray("=x\n")
                                << "The settings file /lab/trillmate.ini cannot be read: line 1 "
                                   "is neither a [section], a key=value, a comment nor blank: "
                                   "\"=x\"";
        // A Latin-1 byte, as an editor saves an accented letter, wherever it falls in a line.
        const QString notUtf8 = "The settings file /lab/trillmate.ini cannot be read: line %1 "
                                "holds bytes that are not UTF-8 text";
        QTest::newRow("not UTF-8") << QByteArray("[database]\n\nuser=\xff\xfe\n") << notUtf8.arg(3);
        QTest::newRow("not UTF-8 at a line's start") << QByteArray("[playback]\n\xe9"
                                                                   "default_folder=/x/out\n")
                                                     << notUtf8.arg(2);
        QTest::newRow("not UTF-8 in a line's middle")
            << QByteArray("[playback]\ndefault_folder=/x/\xe9/out\n") << notUtf8.arg(2);
        QTest::newRow("not UTF-8 at a line's end")
            << QByteArray("[playback]\ndefault_folder=/x/out\xe9\n") << notUtf8.arg(2);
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
        QTest::newRow("typo in a key")
            << QByteArray("[database]\nhost=x\npasword=secret\nprot=3306\n")
            << QStringList{at.arg(3) + "unknown key pasword in [database] (did you mean "
                                       "password?)",
                           at.arg(4) + "unknown key prot in [database] (did you mean port?)"};
        QTest::newRow("typo in a section")
            << QByteArray("[Durations]\nbouts=200\n")
            << QStringList{at.arg(2) + "unknown key bouts in [Durations] (did you mean "
                                       "[durations] bouts?)"};
        QTest::newRow("section without keys")
            << QByteArray("[sesion]\n")
            << QStringList{at.arg(1) + "unknown section [sesion] (did you mean [session]?)"};
        QTest::newRow("nothing near")
            << QByteArray("[database]\ncolour=blue\n")
            << QStringList{at.arg(2) + "unknown key colour in [database]"};
        QTest::newRow("an older version's last login is known")
            << QByteArray("[last_login]\nhost=a\nport=3306\nname=orn\nuser=lab\n") << QStringList{};
        QTest::newRow("every key of this version is known")
            << iniText(settingValues(ProgramSettings{})) << QStringList{};
    }
    // A key or section the program does not know is said, with the nearest known one.
    void unknownKeys() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, warnings);
        IniLines lines;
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
            loadProgramSettings(SettingValues{{settingKey(setting), value}}, "lab.ini");
            QFAIL("no error");
        } catch (const EConfigError& e) {
            QCOMPARE(e.message(), "The setting " + settingKey(setting) + " in lab.ini " + problem);
        }
    }

    // What the tests' fixtures write reads back as the settings they meant.
    void writtenTextReadsBack() {
        ProgramSettings s;
        s.connection.host = "127.0.0.1";
        s.connection.port = 3307;
        s.connection.password = " pass;word ";
        s.connection.readTimeout = 5;
        s.defaultPlaybackFolder = "C:\\orn\\out 1";
        const ProgramSettings back =
            loadProgramSettings(parseIni(iniText(settingValues(s)), "f"), "f");
        QCOMPARE(settingValues(back), settingValues(s));
    }

    // The last login goes to the program's own file, made readable by the user only; an
    // older version's login in the lab's file is still found.
    void lastLoginInStateFile() {
        QTemporaryDir dir;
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
        QCOMPARE(state.saveLastLogin(login), QString());
        QCOMPARE(state.lastLogin().value().host, "db.lab");
        QCOMPARE(QFile(state.path()).permissions() & 0x0077, QFileDevice::Permissions());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[last_login]\nhost=old-host\nport=3310\nname=orn\n"
                                         "user=lab\n"));
    }

    // The man page lists every key with its default.
    void manPageListsEveryKey() {
        QFile page(TRILLMATE_SOURCE_DIR "/packaging/trillmate.1.in");
        QVERIFY(page.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(page.readAll());
        text.remove(QRegularExpression("\\\\f[BRI]")).replace("\\-", "-");
        ProgramSettings defaults;
        defaults.defaultPlaybackFolder.clear(); // its default is empty, read as ~/orn/out1
        const SettingValues values = settingValues(defaults);
        for (auto it = values.begin(); it != values.end(); ++it) {
            const QString entry =
                QString("[%1] %2=%3")
                    .arg(it.key().section('/', 0, 0), it.key().section('/', 1), it.value());
            QVERIFY2(
                text.contains(QRegularExpression("\n" + QRegularExpression::escape(entry) + "\n")),
                qPrintable(entry));
        }
        for (const char* section : {".SH EXIT STATUS", ".SH ENVIRONMENT", "XDG_STATE_HOME"})
            QVERIFY2(text.contains(section), section);
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "test_settings.moc"
