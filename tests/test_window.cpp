// The window on a real server: start-up, first show, connecting, the navigator, data-aware texts.
#include "bird_records/database.h"
#include "runtime/errors.h"
#include "runtime/regional_settings.h"
#include "test_main.h"
#include "widgets/tdbnavigator.h"
#include "widgets/tdbtext.h"
#include "widgets/tdirectorylistbox.h"
#include "widgets/tdrivecombobox.h"
#include "widgets/tfilelistbox.h"
#include "widgets/tnumlab.h"
#include "widgets/ttrackbar.h"
#include "window_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>
#include <unistd.h>

using namespace trillmate;
using namespace trillmate::test;

namespace {

QString errorTitle() {
    return applicationTitle(QCoreApplication::applicationFilePath());
}

// Enabled state of First, Prior, Next, Last.
QString navigatorState(const Window& w) {
    QString s;
    for (const char* name : {"nbFirst", "nbPrior", "nbNext", "nbLast"})
        s += w.get<QToolButton>(name)->isEnabled() ? '1' : '0';
    return s;
}

// Runs as another user while it lives, when the test runs as root: permissions then apply.
class NotRoot {
public:
    NotRoot() : root_(asRoot()) {
#ifndef Q_OS_WIN
        if (root_ && setresuid(65534, 65534, 0) != 0)
            qFatal("cannot become another user");
#endif
    }
    ~NotRoot() {
#ifndef Q_OS_WIN
        if (root_ && setresuid(0, 0, 0) != 0)
            qFatal("cannot become root again");
#endif
    }

private:
    bool root_;
};

} // namespace

class WindowTest : public QObject {
    Q_OBJECT
    TestServer server;

private slots:
    void initTestCase() { server.start(); }
    void init() {
        server.clearTables();
        server.addBird("b1", QDateTime(QDate(2026, 10, 1), QTime(0, 0)), "/data/b1");
        server.addBird("b2", QDateTime(QDate(2026, 9, 2), QTime(14, 30, 5)), "/data/b2");
        server.addBird("b3", QVariant(QMetaType(QMetaType::QDateTime)), "/data/b3");
    }

    // Start's caption is green and Stop's red, both grey while disabled; the colours do not
    // change as an update disables and enables them.
    void startAndStopColours() {
        Window w(server);
        w.open();
        const auto colour = [&](const char* name, QPalette::ColorGroup group) {
            return w.get<QWidget>(name)->palette().color(group, QPalette::ButtonText);
        };
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(colour("btnStartEngine", QPalette::Active), QColor(0, 128, 0));
            QCOMPARE(colour("btnStopEngine", QPalette::Active), QColor(255, 0, 0));
            QCOMPARE(colour("btnStartEngine", QPalette::Disabled), QColor(128, 128, 128));
            QCOMPARE(colour("btnStopEngine", QPalette::Disabled), QColor(128, 128, 128));
            w.press("update");
        }
        QVERIFY(w.get<QWidget>("btnStartEngine")->styleSheet().isEmpty());
    }

    // The navigator takes the focus and steps with the keys, never past either end; Esc
    // closes the durations view.
    void keyboard() {
        Window w(server);
        w.open();
        QWidget* nav = w.get<QWidget>("DBNavigator1");
        QCOMPARE(nav->focusPolicy(), Qt::StrongFocus);
        nav->setFocus();
        QVERIFY(nav->hasFocus());
        const QList<QPair<int, QString>> steps{{Qt::Key_Right, "b2"}, {Qt::Key_End, "b3"},
                                               {Qt::Key_Right, "b3"}, {Qt::Key_Left, "b2"},
                                               {Qt::Key_Home, "b1"},  {Qt::Key_Left, "b1"}};
        for (const auto& [key, bird] : steps) {
            QTest::keyClick(nav, Qt::Key(key));
            settle(*w.form);
            QCOMPARE(w.text("birdname"), bird);
            QCOMPARE(w.text("settings_folder"), "/data/" + bird);
        }
        w.press("durations");
        auto* view = w.form->findChild<QWidget*>("durationsView");
        QVERIFY(view && QTest::qWaitForWindowExposed(view));
        QTest::keyClick(view, Qt::Key_Escape);
        QVERIFY(!view->isVisible());
    }

    // Enter and the keypad's Enter press the focused button; the track bars' keys go as the
    // platform's: Up and Page Up lower the position, Down and Page Down raise it.
    void keysOnControls_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("moved"); // for a track bar; a button is pressed
        QTest::newRow("Enter on Update sounds") << "update" << int(Qt::Key_Return) << 0;
        QTest::newRow("keypad Enter on Start") << "btnStartEngine" << int(Qt::Key_Enter) << 0;
        QTest::newRow("Enter on Durations") << "durations" << int(Qt::Key_Return) << 0;
        QTest::newRow("Enter on History") << "history" << int(Qt::Key_Return) << 0;
        QTest::newRow("Up") << "duration_thresh" << int(Qt::Key_Up) << -1;
        QTest::newRow("Page Up") << "duration_thresh" << int(Qt::Key_PageUp) << -2;
        QTest::newRow("Down") << "duration_mx" << int(Qt::Key_Down) << 1;
        QTest::newRow("Page Down") << "interval" << int(Qt::Key_PageDown) << 2;
        QTest::newRow("Left") << "interval" << int(Qt::Key_Left) << -1;
        QTest::newRow("Right") << "duration_thresh" << int(Qt::Key_Right) << 1;
    }
    void keysOnControls() {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(int, moved);
        Window w(server);
        w.open();
        QWidget* target = w.get<QWidget>(qPrintable(control));
        target->setFocus();
        const Qt::KeyboardModifiers mods =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        if (auto* button = qobject_cast<QAbstractButton*>(target)) {
            QSignalSpy pressed(button, &QAbstractButton::clicked);
            QTest::keyClick(target, Qt::Key(key), mods);
            QTRY_COMPARE(pressed.count(), 1);
            settle(*w.form);
        } else {
            auto* bar = qobject_cast<TTrackBar*>(target);
            const int before = bar->position();
            QTest::keyClick(target, Qt::Key(key), mods);
            QCOMPARE(bar->position(), before + moved);
        }
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != w.form.get())
                window->close();
    }

    // The interval's track bar draws its end tick at 200 as well as the one at 5: below the
    // groove, where only ticks are drawn, marks stand at both ends.
    void endTicks() {
        Window w(server);
        w.open();
        auto* bar = w.get<TTrackBar>("interval");
        const QImage image = bar->grab().toImage();
        if (qEnvironmentVariableIsSet("TRILLMATE_TICKS_PNG"))
            image.save(qEnvironmentVariable("TRILLMATE_TICKS_PNG"));
        const QRgb background = image.pixel(image.width() / 2, image.height() - 2);
        QList<int> marked; // columns with a mark in the lowest rows
        for (int x = 0; x < image.width(); ++x)
            for (int y = image.height() * 2 / 3; y < image.height(); ++y)
                if (image.pixel(x, y) != background) {
                    marked.append(x);
                    break;
                }
        QVERIFY(!marked.isEmpty());
        QVERIFY2(marked.first() < image.width() * 15 / 100,
                 qPrintable(QString::number(marked.first())));
        QVERIFY2(marked.last() > image.width() * 85 / 100,
                 qPrintable(QString::number(marked.last())));
    }

    // Tab goes through the controls in the window's order, the new buttons in their visual
    // order ("Lab…" at the top, then "History…" left of "Durations…").
    void tabOrder() {
        Window w(server);
        w.open();
        const QStringList order{"DBNavigator1",
                                "sound_folder",
                                "DirectoryListBox1",
                                "DriveComboBox1",
                                "update",
                                "duration_thresh",
                                "FileListBox1",
                                "interval",
                                "btnStartEngine",
                                "btnStopEngine",
                                "duration_mx",
                                "Button1",
                                "lab",
                                "history",
                                "durations"};
        QStringList seen;
        QWidget* at = w.get<QWidget>("DBNavigator1");
        for (int i = 0; i < 200 && seen.size() < order.size(); ++i, at = at->nextInFocusChain())
            if (order.contains(at->objectName()) && !seen.contains(at->objectName()))
                seen.append(at->objectName());
        QCOMPARE(seen, order);
    }

    // With no bird in `settings`, "Update sounds" asks for the shown text, which is empty, as
    // the window shows it: a bout recorded with an empty bird's name is the one selected.
    void updateWithEmptyTable() {
        server.clearTables();
        QTemporaryDir recordings;
        touch(recordings.filePath("nameless.wav"), "x");
        server.addBout("", 1000, recordings.filePath("nameless.wav"));
        Window w(server);
        w.open();
        w.press("update");
        QCOMPARE(filesIn(w.playback), QStringList({"nameless.wav"}));
    }

    // With no settings file at all, the defaults it falls back on are said, with the fix.
    void noSettingsFileIsSaid() {
#ifdef Q_OS_WIN
        QSKIP("the built-in folder is c:\\orn\\out1, the machine's");
#else
        QTemporaryDir home;
        QDir().mkpath(home.filePath("orn/out1"));
        const QByteArray before = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        auto restore = qScopeGuard([&] { qputenv("HOME", before); });
        QFile::remove(settingsFilePath());
        Window w(server);
        w.start();
        QVERIFY2(w.text("status").contains("no settings file: using user root with no password on "
                                           "localhost; create " +
                                           settingsFilePath() + " (example: "),
                 qPrintable(w.text("status")));
#endif
    }

    // A typo in the settings file is a standing warning, not a silent default.
    void settingsTypoIsSaid() {
        Window w(server);
        writeProgramSettings(server.settings(), w.playback, {{"database/pasword", "x"}});
        w.form = std::make_unique<TForm6>();
        w.form->show();
        settle(*w.form);
        QVERIFY(w.modal.boxes.isEmpty());
        QVERIFY2(w.text("status").contains(QRegularExpression(
                     "The settings file \\S+trillmate.ini, line \\d+: unknown key pasword in "
                     "\\[database\\] \\(did you mean password\\?\\)")),
                 qPrintable(w.text("status")));
        // Where the typo costs the login, the error box names it too.
        w.close();
        ConnectionSettings wrong = server.settings();
        wrong.password.clear();
        writeProgramSettings(wrong, w.playback, {{"database/pasword", TestServer::password}});
        w.form = std::make_unique<TForm6>();
        w.form->show();
        settle(*w.form);
        QCOMPARE(w.modal.boxes.size(), 1);
        QVERIFY2(w.modal.boxes[0].text.startsWith("Access denied") &&
                     w.modal.boxes[0].text.contains("unknown key pasword in [database] (did you "
                                                    "mean password?)"),
                 qPrintable(w.modal.boxes[0].text));
    }

    void startupFailures_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing default folder")
            << settingKey(Setting::DefaultFolder) << "/nonexistent/orn/out1"
            << "The specified folder was not found: " +
                   QDir::toNativeSeparators("/nonexistent/orn/out1") +
                   ".\nThe playback folder is default_folder under [playback] in " +
                   QDir::toNativeSeparators(settingsFilePath()) +
                   " (empty: " + QDir::toNativeSeparators(builtInPlaybackFolder()) + ").";
        QTest::newRow("no settings file, the first run")
            << QString() << QString()
            << "The specified folder was not found: " + builtInPlaybackFolder() +
                   ".\nThere is no settings file yet: create " +
                   QDir::toNativeSeparators(settingsFilePath()) + " (a commented example is " +
                   exampleSettingsFile() +
                   ") and set default_folder under [playback] to the playback folder.";
        QTest::newRow("port not a number")
            << settingKey(Setting::Port) << "33o6"
            << "The setting database/port in " + QDir::toNativeSeparators(settingsFilePath()) +
                   " is not a whole number from 1 to 65535: \"33o6\"";
        QTest::newRow("port out of range")
            << settingKey(Setting::Port) << "70000"
            << "The setting database/port in " + QDir::toNativeSeparators(settingsFilePath()) +
                   " is not a whole number from 1 to 65535: \"70000\"";
    }
    // A start-up error is shown, no window appears, and the program ends with the status of
    // an error that a restart cannot mend.
    void startupFailures() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, message);
        Window w(server);
        writeProgramSettings(server.settings(), w.playback, {{key, value}});

        bool windowSeen = false;
        w.modal.onBox = [&](const SeenBox&) { windowSeen = Form6 && Form6->isVisible(); };
        if (key.isEmpty())
            QFile::remove(settingsFilePath());
        QCOMPARE(runProgram(), 78);
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(w.modal.boxes[0].text, message);
        QCOMPARE(w.modal.boxes[0].title, errorTitle());
        QCOMPARE(w.modal.boxes[0].icon, int(QMessageBox::Critical));
        QVERIFY(!windowSeen);
        QVERIFY(!Form6);
    }

    void firstShowShowsFirstBird() {
        Window w(server);
        touch(w.playback + "/old.wav");
        w.open();
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(w.form->windowTitle(), "Trillmate control version 2");
        QCOMPARE(w.form->size(), QSize(643, 524));
        QCOMPARE(w.text("birdname"), "b1");
        QCOMPARE(w.text("settings_folder"), "/data/b1");
        QCOMPARE(w.text("hatched"), formatDate(QDate(2026, 10, 1), RegionalSettings::system()));
        QCOMPARE(navigatorState(w), "0011");
        QCOMPARE(w.text("counter"), "Off");
        QCOMPARE(w.text("folder_name"), "folder_name");
        QVERIFY(w.get("btnStartEngine")->isEnabled());
        QVERIFY(!w.get("btnStopEngine")->isEnabled());
        QCOMPARE(w.get<TNumLab>("bout_dur")->displayText(), "500");
        QCOMPARE(w.get<TNumLab>("max_duration")->displayText(), "4000");
        QCOMPARE(w.get<TNumLab>("interval_val")->displayText(), "30");
        // The stored description starts where the program's defaults (the session's too) are.
        QCOMPARE(w.get<TTrackBar>("duration_thresh")->position(), defaults::minDuration);
        QCOMPARE(w.get<TTrackBar>("duration_mx")->position(), defaults::maxDuration);
        QCOMPARE(w.get<TTrackBar>("interval")->position(), defaults::intervalMinutes);
        auto* sound = w.get<TFileListBox>("sound_folder");
        QCOMPARE(sound->Directory(), w.playback);
        QCOMPARE(sound->count(), 1);
        QCOMPARE(sound->item(0)->text(), "old.wav");
        QCOMPARE(w.get<TFileListBox>("FileListBox1")->Directory(), QDir::currentPath());
        QCOMPARE(w.get<TFileListBox>("FileListBox1")->color(),
                 QApplication::palette().color(QPalette::Base));
    }

    // A wrong stored password: the error, an empty window; "connect" asks, and then connects.
    void wrongPasswordThenConnectThroughDialog() {
        Window w(server);
        ConnectionSettings wrong = server.settings();
        wrong.password = "not-the-password";
        int dialogs = 0;
        QStringList fieldsSeen;
        w.modal.onDialog = [&](QDialog* d) {
            ++dialogs;
            QCOMPARE(d->windowTitle(), "Connect");
            for (const char* f : {"userName", "password", "server", "port", "database"})
                fieldsSeen << d->findChild<QLineEdit*>(f)->text();
            d->findChild<QLineEdit*>("password")->setText(TestServer::password);
            d->findChild<QPushButton*>("connectButton")->click();
        };
        QFile::remove(ProgramState::defaultPath());
        w.open(wrong);
        QFile labRead(settingsFilePath());
        QVERIFY(labRead.open(QIODevice::ReadOnly));
        const QByteArray labFile = labRead.readAll();
        QCOMPARE(w.modal.boxes.size(), 1);
        QVERIFY2(w.modal.boxes[0].text.startsWith("Access denied for user 'root'"),
                 qPrintable(w.modal.boxes[0].text));
        QVERIFY2(
            w.modal.boxes[0].text.contains("The login is user= and password= under [database] in " +
                                           QDir::toNativeSeparators(settingsFilePath()) +
                                           ": correct them there, or press connect."),
            qPrintable(w.modal.boxes[0].text));
        QVERIFY(!w.modal.boxes[0].text.contains("not-the-password"));
        QCOMPARE(w.text("birdname"), "");
        QCOMPARE(navigatorState(w), "0000");

        w.press("Button1");
        QCOMPARE(dialogs, 1);
        QCOMPARE(fieldsSeen,
                 QStringList({"root", "", "127.0.0.1", QString::number(server.port()), "orn"}));
        QCOMPARE(w.modal.boxes.size(), 1);
        QCOMPARE(w.text("birdname"), "b1");
        QCOMPARE(navigatorState(w), "0011");

        // Connected: "connect" asks nothing and changes nothing.
        w.press("nbNext");
        w.press("Button1");
        QCOMPARE(dialogs, 1);
        QCOMPARE(w.text("birdname"), "b2");
        QCOMPARE(w.modal.boxes.size(), 1);

        // The login is remembered for the next dialog, without its password, in the
        // program's own state file; the lab's settings file is left byte for byte.
        QCOMPARE(ProgramState().lastLogin().value().host, "127.0.0.1");
        QFile state(ProgramState::defaultPath());
        QVERIFY(state.open(QIODevice::ReadOnly));
        QVERIFY(!state.readAll().contains(TestServer::password)); // typed into the dialog only
#ifndef Q_OS_WIN // the user's AppData is the user's own
        QCOMPARE(state.permissions() & 0x0077, QFileDevice::Permissions());
#endif
        QFile lab(settingsFilePath());
        QVERIFY(lab.open(QIODevice::ReadOnly));
        QCOMPARE(lab.readAll(), labFile);
    }

    void dialogGivesUp_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancel") << true;
        QTest::newRow("three failures") << false;
    }
    // "Cancel" or three failed attempts: no box of its own, settings put back, nothing opened.
    void dialogGivesUp() {
        QFETCH(bool, cancel);
        Window w(server);
        ConnectionSettings wrong = server.settings();
        wrong.password = "wrong";
        int attempts = 0;
        QList<int> widths;
        QStringList errors;
        w.modal.onDialog = [&](QDialog* d) {
            if (cancel) {
                d->findChild<QPushButton*>("cancelButton")->click();
                return;
            }
            ++attempts;
            widths << d->width();
            auto* error = d->findChild<QLabel*>("connectError");
            errors << (error->isVisible() && error->wordWrap() ? error->text() : QString());
            d->findChild<QLineEdit*>("password")->setText("still-wrong");
            d->findChild<QLineEdit*>("server")->setText("127.0.0.1");
            d->findChild<QPushButton*>("connectButton")->click();
        };
        w.open(wrong);
        QCOMPARE(w.modal.boxes.size(), 1);
        w.press("Button1");
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(attempts, cancel ? 0 : 3);
        if (!cancel) {
            // The dialog keeps its width; the last failure shows in it, wrapped.
            QCOMPARE(widths, QList<int>(3, widths.value(0)));
            QCOMPARE(errors.value(0), QString());
            QVERIFY2(errors.value(1).startsWith("Access denied"), qPrintable(errors.value(1)));
        }
        QCOMPARE(w.modal.boxes.size(), cancel ? 1 : 4); // one box per failed attempt, nothing more
        QCOMPARE(w.text("birdname"), "");
        QVERIFY(!w.form->engine().connected());
        w.press("update"); // still with the settings' login, not the one typed
        QCOMPARE(w.modal.boxes.size(), cancel ? 2 : 5);
        QVERIFY2(w.modal.boxes.last().text.startsWith("Access denied"),
                 qPrintable(w.modal.boxes.last().text));
    }

    // However many warnings stand, no line is cut at the strip's edge: the result first, then
    // the weightiest warnings, and what does not fit summed up in a last line; the tooltip
    // holds them all.
    void statusStripNeverCuts() {
        Window w(server);
        w.open();
        StatusLine& status = w.form->engine().status();
        status.setResult("14:05:31  update failed: The playback folder /x cannot be written", true);
        status.raise(Warning::NoIndex);
        status.raise(Warning::UnknownSetting, {"unknown setting database/pasword in /etc/x.ini"});
        status.raise(Warning::NotConnected, {"Can't connect to server on '127.0.0.1' (111)"});
        status.raise(Warning::SessionNotSaved, {"/home/lab/.local/state/session.json", "No space"});
        status.raise(Warning::OtherHost, {"db2:3306", "db1"});
        const auto* strip = w.get<QLabel>("status");
        QVERIFY(strip->heightForWidth(strip->width()) <= strip->height());
        const QStringList lines = w.shown("status").split('\n');
        QCOMPARE(lines.value(0), status.result());
        // As many as fit (fonts differ), the weightiest first, and the rest summed up.
        const QStringList byWeight = status.warningsByWeight();
        QCOMPARE(byWeight.mid(0, 2),
                 QStringList({"The session was not saved (/home/lab/.local/state/session.json): "
                              "No space",
                              "not connected: Can't connect to server on '127.0.0.1' (111)"}));
        const QStringList shownWarnings = lines.mid(1, lines.size() - 2);
        QCOMPARE(shownWarnings, byWeight.mid(0, shownWarnings.size()));
        QVERIFY2(
            QRegularExpression("^\\+\\d more \\(hover to read\\)$").match(lines.last()).hasMatch(),
            qPrintable(lines.last()));
        QCOMPARE(shownWarnings.size() + lines.last().mid(1, 1).toInt(), 5);
        for (const QString& warning : status.warnings())
            QVERIFY(strip->toolTip().contains(warning));
        // Room again: every line shows.
        for (Warning cause : {Warning::NoIndex, Warning::UnknownSetting, Warning::OtherHost,
                              Warning::SessionNotSaved, Warning::NotConnected})
            status.clear(cause);
        status.raise(Warning::Closing);
        status.setResult("14:06:00  10 bouts, 10 copied", false);
        QCOMPARE(w.shown("status"),
                 QString("14:06:00  10 bouts, 10 copied\nfinishing the update") + QChar(0x2026));
    }

    // Each slider draws its groove, handle and ticks within its own row, the next slider's
    // 32 pixels below: nothing of it lies in the part the next row covers.
    void slidersKeepToTheirRows() {
        Window w(server);
        w.open();
        for (const char* name : {"duration_thresh", "duration_mx", "interval"}) {
            auto* bar = w.get<TTrackBar>(name);
            QCOMPARE(bar->height(), 45);
            const QImage drawn = bar->grab().toImage();
            const QRgb background = drawn.pixel(0, drawn.height() - 1);
            int inked = 0, below = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    if (drawn.pixel(x, y) != background)
                        ++(y < TTrackBar::rowHeight ? inked : below);
            QVERIFY2(inked > 0 && below == 0, name);
        }
    }

    // A lab's identifiers, dates and folders are read whole where the room before the folder
    // chooser holds them; a folder longer still is cut in its middle with "…", whole in its
    // tooltip. The captions fit their text.
    void birdTextsReadable() {
#ifdef Q_OS_WIN
        // longTextsElide shows the widening there; this test's texts stay narrow under Wine.
        QSKIP("under Wine these texts do not widen: an open finding, not yet understood");
#endif
        server.clearTables();
        const QString folder = "/home/lab/recordings/aviary-2/" + QString(60, 'x') + "/b_negsmall";
        server.addBird("b_negsmall", QDateTime(QDate(2026, 11, 1), QTime(17, 5, 9)), folder);
        Window w(server);
        w.open();
        const int room = w.get<QWidget>("DriveComboBox1")->x();
        for (const char* name : {"birdname", "hatched", "settings_folder"}) {
            auto* text = w.get<TDBText>(name);
            QVERIFY2(text->geometry().right() < room, name);
            QCOMPARE(text->toolTip(), text->text());
        }
        QCOMPARE(w.get<TDBText>("birdname")->shownText(), "b_negsmall");
        auto* hatched = w.get<TDBText>("hatched");
        // At a lab screen's 96 dpi the window's 12-point font is 16 pixels; Wine's is larger,
        // and there the date may need more room than the window has: then it takes all of it.
        const bool labScreen = hatched->fontInfo().pixelSize() <= 17;
        if (labScreen)
            QCOMPARE(hatched->shownText(), hatched->text());
        else
            QVERIFY(hatched->shownText() == hatched->text() ||
                    hatched->geometry().right() >= room - 9);
        const QString shownFolder = w.get<TDBText>("settings_folder")->shownText();
        QVERIFY2(shownFolder.contains(QChar(0x2026)) && shownFolder.endsWith("b_negsmall"),
                 qPrintable(shownFolder));
        // The longest short date and time of the locales labs use fit the same room.
        for (const char* locale : {"C", "en_US", "de_DE"}) {
            if (!labScreen)
                break;
            const QString longest =
                displayText(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 59)),
                            RegionalSettings::fromLocale(QLocale(QLatin1String(locale))));
            QVERIFY2(hatched->x() + hatched->fontMetrics().horizontalAdvance(longest) + 4 < room,
                     qPrintable(longest));
        }
        for (QLabel* label : w.form->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (!qobject_cast<TDBText*>(label) && label->objectName() != "status")
                QVERIFY2(label->width() >= label->sizeHint().width(),
                         qPrintable(label->objectName()));
    }

    void navigatorSteps() {
        Window w(server);
        w.open();
        w.press("nbNext");
        w.press("nbNext");
        QCOMPARE(w.text("birdname"), "b3");
        QCOMPARE(navigatorState(w), "1111"); // stepped onto the last row
        w.press("nbNext");                   // one more: stays, and that end is disabled
        QCOMPARE(w.text("birdname"), "b3");
        QCOMPARE(navigatorState(w), "1100");
        w.press("nbFirst");
        QCOMPARE(w.text("birdname"), "b1");
        QCOMPARE(navigatorState(w), "0011");
        w.press("nbLast");
        QCOMPARE(w.text("birdname"), "b3");
        QCOMPARE(navigatorState(w), "1100");
        w.press("nbPrior");
        w.press("nbPrior");
        QCOMPARE(w.text("birdname"), "b1");
        QCOMPARE(navigatorState(w), "1111");
        w.press("nbPrior");
        QCOMPARE(w.text("birdname"), "b1");
        QCOMPARE(navigatorState(w), "0011");
    }

    // Holding Next repeats the step, each repeat with its own click event.
    void navigatorRepeatsWhileHeld() {
        for (int i = 4; i <= 40; ++i)
            server.addBird(QString("r%1").arg(i), QDateTime(QDate(2026, 1, 1), QTime()), "/data");
        Window w(server);
        w.open();
        int clicks = 0;
        connect(w.get<TDBNavigator>("DBNavigator1"), &TDBNavigator::click, [&] { ++clicks; });
        auto* next = w.get<QToolButton>("nbNext");
        QTest::mousePress(next, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(clicks >= 3, 10000);
        QTest::mouseRelease(next, Qt::LeftButton);
        MyTable* table = w.form->engine().birds();
        QCOMPARE(table->recNo(), clicks);
    }

    // Opening a folder in the folder list moves the playback list with it. Picking a drive
    // opens its root only to pass through: the folder in use stays, the highlight is on it
    // wherever it shows, and a warning says so until an acceptable folder is opened.
    void choosingPlaybackFolder() {
        Window w(server);
        touch(w.playback + "/sub/in-sub.wav");
        w.open();
        auto* dirs = w.get<TDirectoryListBox>("DirectoryListBox1");
        auto* sound = w.get<TFileListBox>("sound_folder");
        const auto rowOf = [&](const QString& text) {
            for (int i = 0; i < dirs->count(); ++i)
                if (dirs->item(i)->text().trimmed() == text)
                    return i;
            return -1;
        };
        const int sub = rowOf("sub");
        QVERIFY(sub >= 0);
        const QRect r = dirs->visualItemRect(dirs->item(sub));
        QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(sound->Directory(), w.playback + "/sub");
        QCOMPARE(sound->item(0)->text(), "in-sub.wav");

        dirs->setCurrentRow(rowOf("playback"));
        QTest::keyClick(dirs, Qt::Key_Return);
        QCOMPARE(sound->Directory(), w.playback);

        auto* drives = w.get<TDriveComboBox>("DriveComboBox1");
        const QString rootPath = QDir::rootPath(); // on Windows, the system's drive
        const int root = drives->findData(rootPath);
        QVERIFY2(root >= 0, qPrintable(rootPath));
        drives->setFocus();
        drives->setCurrentIndex(root);
        emit drives->activated(root);
        QCOMPARE(dirs->directory(), rootPath);
        QCOMPARE(sound->Directory(), w.playback);
        QCOMPARE(dirs->currentRow(), -1); // the folder in use is not among those shown
        QCOMPARE(w.form->engine().folderInUse(), w.playback);
        QVERIFY2(
            w.text("status").contains(
                QString("playback folder stays %1: %2 is refused (the root folder)")
                    .arg(QDir::toNativeSeparators(w.playback), QDir::toNativeSeparators(rootPath))),
            qPrintable(w.text("status")));
        QVERIFY(dirs->setDirectory(w.playback));
        QCOMPARE(dirs->item(dirs->currentRow())->data(Qt::UserRole + 1).toString(), w.playback);
        QVERIFY(!w.text("status").contains("refused"));
        QVERIFY(w.modal.boxes.isEmpty());
    }

    // A folder that exists but cannot be read: neither the folder list nor the file list
    // moves, and the playback list keeps its folder and items together.
    void unreadableFolderMovesNothing() {
#ifdef Q_OS_WIN
        QSKIP("POSIX modes and another user");
#endif
        Window w(server);
        touch(w.playback + "/playing.wav");
        const QString locked = w.dir.filePath("locked");
        touch(locked + "/other.wav");
        QFile::setPermissions(w.dir.path(), QFile::Permissions(0x7755));
        QFile::setPermissions(locked, QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
        w.open();
        auto* dirs = w.get<TDirectoryListBox>("DirectoryListBox1");
        auto* sound = w.get<TFileListBox>("sound_folder");
        {
            NotRoot asOther; // root reads every folder
            QVERIFY_THROWS_EXCEPTION(EInOutError, sound->listing().applyFilePath(locked));
            QVERIFY_THROWS_EXCEPTION(EInOutError, dirs->setDirectory(locked));
        }
        QCOMPARE(sound->Directory(), w.playback);
        QCOMPARE(sound->listing().items(), QStringList{"playing.wav"});
        QCOMPARE(sound->item(0)->text(), "playing.wav");
        QCOMPARE(dirs->directory(), w.playback);
        QCOMPARE(sound->listing().fileName(0), w.playback + "/playing.wav");
    }

    // A value too wide for its box shows as stars.
    void numericDisplayOverflow() {
        Window w(server);
        w.open();
        auto* display = w.get<TNumLab>("max_duration");
        display->setLabelWidth(12);
        QCOMPARE(display->displayText(), "*********");
    }

    void emptyTable() {
        server.clearTables();
        Window w(server);
        w.open();
        QVERIFY(w.modal.boxes.isEmpty());
        QCOMPARE(navigatorState(w), "0000");
        for (const char* f : {"birdname", "hatched", "settings_folder"})
            QCOMPARE(w.text(f), "");
    }

    void dataAwareTexts_data() {
        QTest::addColumn<QVariant>("hatched");
        QTest::addColumn<QString>("shown");
        const RegionalSettings& rs = RegionalSettings::system();
        QTest::newRow("date") << QVariant(QDateTime(QDate(2026, 3, 4), QTime(0, 0)))
                              << formatDate(QDate(2026, 3, 4), rs);
        QTest::newRow("date and time")
            << QVariant(QDateTime(QDate(2026, 3, 4), QTime(17, 5, 9)))
            << formatDate(QDate(2026, 3, 4), rs) + " " + formatTime(QTime(17, 5, 9), rs);
        QTest::newRow("NULL") << QVariant(QMetaType(QMetaType::QDateTime)) << "";
    }
    void dataAwareTexts() {
        QFETCH(QVariant, hatched);
        QFETCH(QString, shown);
        server.clearTables();
        server.addBird("b9", hatched, QVariant(QMetaType(QMetaType::QString)));
        Window w(server);
        w.open();
        QCOMPARE(w.text("hatched"), shown);
        QCOMPARE(w.text("settings_folder"), "");
        if (!shown.isEmpty()) {
            const QDateTime back =
                strToDateTime(shown, RegionalSettings::system(), QDate::currentDate());
            QCOMPARE(back.date(), hatched.toDateTime().date());
            QCOMPARE(back.time(), hatched.toDateTime().time());
        }
    }
};

TRILLMATE_TEST_MAIN(WindowTest)
#include "test_window.moc"
