// What only Windows has: file attributes, drive letters and UNC paths in the database, a name
// after a ':', and the Task Scheduler; the real server and the real window, under Wine here.
#include "platform/windows_security.h"
#include "playback/playback_update.h"
#include "runtime/folder_rules.h"
#include "runtime/scheduled_task.h"
#include "test_main.h"
#include "widgets/tdirectorylistbox.h"
#include "widgets/tfilelistbox.h"
#include "window_fixture.h"
#include "xml_leaves.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

using namespace trillmate;
using namespace trillmate::test;

namespace {

DWORD attributesOf(const QString& path) {
    return GetFileAttributesW(QDir::toNativeSeparators(path).toStdWString().c_str());
}

void addAttributes(const QString& path, DWORD added) {
    const std::wstring n = QDir::toNativeSeparators(path).toStdWString();
    QVERIFY(SetFileAttributesW(n.c_str(), GetFileAttributesW(n.c_str()) | added));
}

// Gives a file the access list of an SDDL string, as another account or a careless share
// would leave it.
bool setAccess(const QString& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    std::wstring n = QDir::toNativeSeparators(path).toStdWString();
    const DWORD rc = SetNamedSecurityInfoW(
        n.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
    return rc == ERROR_SUCCESS;
}

bool hidden(const QString& path) {
    const DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN);
}

// The program's answer to a command line: its exit status and what it printed.
struct Answer {
    int status = -1;
    QString out;
};
Answer answerOf(const QStringList& arguments) {
    QProcess p;
    p.start(TRILLMATE_BINARY, arguments);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError())
                .replace("\r\n", "\n")};
}

} // namespace

class WindowsTest : public QObject {
    Q_OBJECT
    TestServer server;
    QTemporaryDir recordings;
    const QString startedIn = QDir::currentPath();

    QString bout(const QString& name, int duration = 1000) {
        const QString path = recordings.filePath(name);
        touch(path, name.toUtf8());
        server.addBout("b1", duration, QDir::toNativeSeparators(path));
        return path;
    }

private slots:
    void initTestCase() { server.start(); }
    void init() {
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 1, 1), QTime()),
                       QDir::toNativeSeparators(recordings.path()) + "\\");
    }

    // The file list and the update go by attributes: hidden and system files are neither
    // listed nor deleted, a read-only one is listed and kept, and a placed bout is visible
    // although its staged copy was hidden.
    void attributesRuleTheFolder() {
        bout("new.wav");
        Window w(server);
        for (const char* f : {"plain.wav", "h.wav", "s.wav", "r.wav"})
            touch(w.playback + "/" + f, "the lab's");
        addAttributes(w.playback + "/h.wav", FILE_ATTRIBUTE_HIDDEN);
        addAttributes(w.playback + "/s.wav", FILE_ATTRIBUTE_SYSTEM);
        addAttributes(w.playback + "/r.wav", FILE_ATTRIBUTE_READONLY);
        w.open();
        auto* list = w.get<TFileListBox>("sound_folder");
        list->Update();
        QCOMPARE(list->listing().items(), QStringList({"plain.wav", "r.wav"}));
        w.press("update");
        QVERIFY2(w.text("status").endsWith("1 bout, 1 copied"), qPrintable(w.text("status")));
        QCOMPARE(filesIn(w.playback), QStringList({"h.wav", "new.wav", "r.wav", "s.wav"}));
        QVERIFY(!hidden(w.playback + "/new.wav"));
        QCOMPARE(contentOf(w.playback + "/r.wav"), QByteArray("the lab's"));
        QCOMPARE(list->listing().items(), QStringList({"new.wav", "r.wav"}));
    }

    // The program's own files in the playback folder are its own by owner and access list:
    // those it makes are for the user alone, and a record that Everyone may write is not
    // believed, so the lab's files it names are asked about, not deleted.
    void ownFilesByOwnerAndAccess() {
        bout("new.wav");
        Window w(server);
        std::optional<SecurityFacts> marker;
        w.open();
        w.form->engine().setPauseBeforeCopy(
            [&] { marker = securityFactsOf(w.playback + "/.trillmate-update"); });
        w.press("update");
        QVERIFY2(w.text("status").endsWith("1 bout, 1 copied"), qPrintable(w.text("status")));
        QVERIFY(marker);
        QCOMPARE(marker->owner, currentUserSid());
        QCOMPARE(otherWriters(*marker, currentUserSid()), QStringList());

        QTemporaryDir other;
        const QString x = other.path();
        touch(x + "/lab1.wav", "the lab's");
        touch(x + "/lab2.wav", "the lab's");
        const QString record = x + "/.trillmate-record";
        touch(record, R"({"confirmed":true,"files":["lab1.wav","lab2.wav"]})");
        addAttributes(record, FILE_ATTRIBUTE_HIDDEN);
        QVERIFY(setAccess(record, L"D:P(A;;FA;;;WD)"));
        const auto planted = securityFactsOf(record);
        QVERIFY(planted);
        QCOMPARE(notOwnProblem(*planted, currentUserSid()).value_or(QString()),
                 QString("writable by S-1-1-0 (Everyone)"));
        QVERIFY(w.get<TDirectoryListBox>("DirectoryListBox1")->setDirectory(x));
        w.modal.answerYes = [](const SeenBox&) { return false; };
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(w.modal.boxes[0].objectName, "foreignFilesQuestion");
        QCOMPARE(contentOf(x + "/lab1.wav"), QByteArray("the lab's"));
        QCOMPARE(contentOf(x + "/lab2.wav"), QByteArray("the lab's"));
    }

    // A share's root and the users' folder are refused as a drive's root is.
    void sharedRootsRefused_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("rule");
        QTest::newRow("a drive's root") << "C:\\"
                                        << "the root folder";
        QTest::newRow("the users' folder")
            << QFileInfo(QDir::homePath()).absolutePath() << "the folder of the users' homes";
        const QString share = qEnvironmentVariable("TRILLMATE_TEST_UNC");
        if (!share.isEmpty()) {
            QTest::newRow("a share's root") << share << "the root of a share";
            QTest::newRow("a share's root, with a separator") << share + "\\"
                                                              << "the root of a share";
        }
    }
    void sharedRootsRefused() {
        QFETCH(QString, folder);
        QFETCH(QString, rule);
        QCOMPARE(refusedPlaybackFolder(folder, {}).value_or(QString()), rule);
        if (const QString share = qEnvironmentVariable("TRILLMATE_TEST_UNC"); !share.isEmpty())
            QVERIFY(!refusedPlaybackFolder(share + "\\sub", {}));
    }

    // A symbolic link or junction put in the chosen folder's place is never followed.
    void linkInTheFolderPlace() {
        bout("new.wav");
        Window w(server);
        w.open();
        w.press("update");
        QTemporaryDir elsewhere;
        touch(elsewhere.filePath("private.wav"), "private");
        QVERIFY(QDir().rename(w.playback, w.playback + "-moved"));
        if (!CreateSymbolicLinkW(QDir::toNativeSeparators(w.playback).toStdWString().c_str(),
                                 QDir::toNativeSeparators(elsewhere.path()).toStdWString().c_str(),
                                 SYMBOLIC_LINK_FLAG_DIRECTORY))
            QSKIP("no symbolic link could be made here");
        if (!isReparsePoint(w.playback))
            QSKIP("the link made here is no reparse point (Wine's are Unix links that Windows' "
                  "calls do not report)");
        w.press("update");
        QCOMPARE(w.modal.boxes.size(), 1);
        QVERIFY2(w.modal.boxes[0].text.contains("symbolic link or junction now") ||
                     w.modal.boxes[0].text.contains("no longer the folder that was chosen"),
                 qPrintable(w.modal.boxes[0].text));
        QCOMPARE(filesIn(elsewhere.path()), QStringList{"private.wav"});
        RemoveDirectoryW(QDir::toNativeSeparators(w.playback).toStdWString().c_str());
    }

    // Killed once its copies are staged, an update leaves only hidden files of its own; the
    // recovery places them visible.
    void ownFilesAreHidden() {
        QTemporaryDir box;
        const QString folder = box.filePath("out");
        QDir().mkpath(folder);
        const QString a = bout("a.wav"), b = bout("b.wav");
        killWhenStopped(UPDATE_CHILD, {folder, "b1", "pause", a, b});
        const QStringList left = filesIn(folder);
        QVERIFY2(left.contains(".trillmate-update"), qPrintable(left.join(", ")));
        for (const QString& name : left)
            QVERIFY2(name.startsWith(".trillmate-") && hidden(folder + "/" + name),
                     qPrintable(name));

        PlaybackUpdater{PlaybackLog(box.filePath("log.csv"))}.recover(folder);
        QCOMPARE(filesIn(folder), QStringList({"a.wav", "b.wav"}));
        QVERIFY(!hidden(folder + "/a.wav") && !hidden(folder + "/b.wav"));
    }

    void windowsPaths_data() {
        QTest::addColumn<QString>("form"); // how the recorder wrote the folder of the bout
        QTest::addColumn<QString>("placed");
        QTest::newRow("drive and backslashes") << "native"
                                               << "b_12_30.wav";
        QTest::newRow("lower-case drive, forward slashes") << "lower"
                                                           << "lower.wav";
        // No separator: the name after the drive's ':', in that drive's current folder.
        QTest::newRow("the name after a ':'") << "drive"
                                              << "after_colon.wav";
        QTest::newRow("UNC") << "unc"
                             << "unc.wav";
        // Outside the ANSI code page (1252 here): copied and logged by their UTF-16 names.
        QTest::newRow("German") << "native" << QString::fromUtf8("Gesang_\u00fc.wav");
        QTest::newRow("Japanese") << "native" << QString::fromUtf8("\u65e5\u672c.wav");
        QTest::newRow("an emoji") << "native" << QString::fromUtf8("song_\U0001F426.wav");
        QTest::newRow("Japanese on the share") << "unc" << QString::fromUtf8("\u65e5\u672c.wav");
    }
    // A `file` as a recorder on this PC writes it is copied under the name after the last
    // '\' or ':'.
    void windowsPaths() {
        QFETCH(QString, form);
        QFETCH(QString, placed);
        QString folder = QDir::toNativeSeparators(recordings.filePath("45"));
        QString row = folder + "\\" + placed;
        if (form == "lower") {
            row = QDir::fromNativeSeparators(row);
            row[0] = row[0].toLower();
        } else if (form == "drive") {
            QVERIFY(QDir::setCurrent(folder)); // set back in cleanup(): the build is on Z:
            row = folder.left(2) + placed;
        } else if (form == "unc") {
            // Wine finds \\SERVER\SHARE in its prefix's dosdevices/unc/SERVER/SHARE.
            const QString share = qEnvironmentVariable("TRILLMATE_TEST_UNC");
            folder = qEnvironmentVariable("TRILLMATE_TEST_UNC_FOLDER");
            if (share.isEmpty() || folder.isEmpty())
                QSKIP("TRILLMATE_TEST_UNC names no share (scripts/windows --test makes one)");
            row = share + "\\45\\" + placed;
            folder += "\\45";
        }
        touch(folder + "\\" + placed, placed.toUtf8());
        server.addBout("b1", 1000, row);
        Window w(server);
        w.open();
        w.press("update");
        QVERIFY2(w.text("status").endsWith("1 bout, 1 copied"), qPrintable(w.text("status")));
        QCOMPARE(filesIn(w.playback), QStringList{placed});
        QCOMPARE(contentOf(w.playback + "/" + placed), placed.toUtf8());
        QCOMPARE(readCsv(w.logPath()).last()[10], row);
    }
    void cleanup() { QDir::setCurrent(startedIn); }

    // A bout's path and the playback folder past the 260 characters that Windows' own calls
    // take without their \\?\ form.
    void longPaths() {
        const QString deep = QString("/a_folder_of_recordings").repeated(12);
        const QString folder = recordings.filePath("45") + deep;
        QVERIFY(QDir().mkpath(folder));
        const QString row = QDir::toNativeSeparators(folder + "/long.wav");
        QVERIFY(row.size() > 300);
        touch(row, "long");
        server.exec("ALTER TABLE bouts MODIFY file VARCHAR(1024)"); // a recorder's wider column
        server.addBout("b1", 1000, row);
        Window w(server);
        w.playback += deep;
        QVERIFY(QDir().mkpath(w.playback));
        w.open();
        w.press("update");
        QVERIFY2(w.text("status").endsWith("1 bout, 1 copied"), qPrintable(w.text("status")));
        QCOMPARE(filesIn(w.playback), QStringList{"long.wav"});
        QCOMPARE(contentOf(w.playback + "/long.wav"), QByteArray("long"));
        QCOMPARE(readCsv(w.logPath()).last()[10], row);
    }

    // --install-task registers the headless profile with the Task Scheduler, and
    // --remove-task removes it. Wine's Task Scheduler keeps an entry's description and
    // settings but not its trigger, account or command (test_runtime reads those in the
    // definition): what it keeps is checked here, in its folder of task files.
    void taskSchedulerEntry() {
        const Answer installed = answerOf({"--install-task", "box1"});
        QCOMPARE(installed.status, 0);
        QCOMPARE(installed.out,
                 "Task Scheduler entry written: \"Trillmate box1\" runs " +
                     QDir::toNativeSeparators(QFileInfo(TRILLMATE_BINARY).absoluteFilePath()) +
                     " --headless --profile box1 --restart-on-failure at each "
                     "start of Windows\n");
        const QString stored =
            qEnvironmentVariable("SystemRoot", "C:\\windows") + "\\system32\\Tasks\\Trillmate box1";
        QVERIFY2(QFile::exists(stored), qPrintable(stored));
        // The entry as the Task Scheduler gives it back (what `schtasks /query /xml` prints),
        // against the definition it was given: what it keeps is the same; what Wine drops
        // is said.
        QString why;
        const QMap<QString, QString> registered = xmlLeaves(registeredTask(Profile{"box1"}, &why));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(!registered.contains("error"), qPrintable(registered["error"]));
        const QMap<QString, QString> defined = xmlLeaves(
            taskDefinition(Profile{"box1"}, QFileInfo(TRILLMATE_BINARY).absoluteFilePath(), "-"));
        QStringList dropped;
        for (auto it = defined.begin(); it != defined.end(); ++it)
            if (!registered.contains(it.key()))
                dropped << it.key();
            else if (it.key() != "Task/Principals/Principal/UserId")
                QCOMPARE(registered[it.key()], it.value());
        for (const char* kept : {"Task/RegistrationInfo/Description",
                                 "Task/Settings/ExecutionTimeLimit", "Task/Settings/Enabled"})
            QVERIFY2(registered.contains(kept), kept);
        if (!dropped.isEmpty())
            qInfo("the registered entry lacks %s", qPrintable(dropped.join(", ")));

        const Answer removed = answerOf({"--remove-task", "box1"});
        QCOMPARE(removed.status, 0);
        QCOMPARE(removed.out, "Task Scheduler entry removed: \"Trillmate box1\"\n");
        QVERIFY(!QFile::exists(stored));
        QCOMPARE(answerOf({"--remove-task", "box1"}).out,
                 "No Task Scheduler entry for profile box1: nothing removed\n");
    }
};

TRILLMATE_TEST_MAIN(WindowsTest)
#include "test_windows.moc"
