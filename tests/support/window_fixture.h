#pragma once

#include "modal.h"
#include "test_server.h"
#include "tform6.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>
#include <memory>

#ifndef Q_OS_WIN
#include <csignal>
#include <unistd.h>
#endif

namespace trillmate::test {

// Writes a small file.
inline void touch(const QString& path, const QByteArray& data = "x") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
}

// A file's bytes, or "<absent>".
inline QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

// A CSV file as Python's csv module reads it.
#ifdef Q_OS_WIN
// Under Wine there is no Python to ask: the same rules, read here.
inline QList<QStringList> readCsv(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false, any = false;
    const auto endRow = [&] {
        if (any || !row.isEmpty())
            rows << (row << field);
        row.clear();
        field.clear();
        any = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c != QLatin1Char('"'))
                field += c;
            else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"'))
                field += text[++i];
            else
                quoted = false;
        } else if (c == QLatin1Char('"')) {
            quoted = any = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
            any = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            endRow();
        } else {
            field += c;
            any = true;
        }
    }
    endRow();
    return rows;
}
#else
inline QList<QStringList> readCsv(const QString& path) {
    QProcess py;
    py.start("python3", {"-c",
                         "import csv, json, sys\n"
                         "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                         "    print(json.dumps(list(csv.reader(f))))\n",
                         path});
    py.waitForFinished();
    QList<QStringList> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(py.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& f : row.toArray())
            fields << f.toString();
        rows << fields;
    }
    return rows;
}
#endif

inline bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Whether the test runs as root, as a mount needs; never under Windows.
inline bool asRoot() {
#ifdef Q_OS_WIN
    return false;
#else
    return geteuid() == 0;
#endif
}

// A small filesystem of its own at a folder, for as long as it lives; root only.
class Mount {
public:
    explicit Mount(QString at) : at_(std::move(at)) {}
    ~Mount() {
        if (mounted_)
            run("umount", {"-l", at_});
        if (!loop_.isEmpty())
            run("losetup", {"-d", loop_});
    }
    bool tmpfs(const QString& size) {
        mounted_ = asRoot() && run("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", at_});
        return mounted_;
    }
    bool readOnly() { return run("mount", {"-o", "remount,ro", at_}); }
    void unmount() {
        if (mounted_)
            run("umount", {at_});
        mounted_ = false;
    }
    // The folder or file `from`, seen a second time here. Over a file, the kernel refuses to
    // delete it or to rename onto it (EBUSY), as a share does while its player holds it open.
    bool bind(const QString& from) {
        mounted_ = asRoot() && run("mount", {"--bind", from, at_});
        return mounted_;
    }

    // An exFAT filesystem (FUSE), whose names hold no ':'.
    bool exfat(const QString& size) {
        if (!asRoot() || !image_.open())
            return false;
        if (!run("truncate", {"-s", size, image_.fileName()}) ||
            !run("mkfs.exfat", {image_.fileName()}))
            return false;
        QProcess losetup;
        losetup.start("losetup", {"-f", "--show", image_.fileName()});
        if (!losetup.waitForFinished(30000) || losetup.exitCode() != 0)
            return false;
        loop_ = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        mounted_ = run("mount.exfat-fuse", {loop_, at_});
        return mounted_;
    }

private:
    QString at_;
    bool mounted_ = false;
    QTemporaryFile image_;
    QString loop_;
};

#ifndef Q_OS_WIN
// A share whose server can be made to stop answering: a FUSE mount (bindfs) of a folder,
// whose daemon SIGSTOP holds, as a dead file server holds its clients. Root only.
class FuseShare {
public:
    explicit FuseShare(const QString& at) : source_(at + "/server"), mounted_(at + "/mnt") {}
    ~FuseShare() {
        if (daemon_.state() == QProcess::NotRunning)
            return;
        answer();
        QProcess::execute("umount", {"-l", mounted_});
        daemon_.terminate();
        daemon_.waitForFinished(10000);
    }
    static bool possible() {
        return asRoot() && !QStandardPaths::findExecutable("bindfs").isEmpty();
    }
    // Mounts it; false when it could not be.
    bool mount() {
        QDir().mkpath(source_);
        QDir().mkpath(mounted_);
        touch(source_ + "/.mounted");
        daemon_.start("bindfs", {"-f", source_, mounted_});
        if (!daemon_.waitForStarted())
            return false;
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(mounted_ + "/.mounted") && waited.elapsed() < 10000)
            QTest::qWait(50);
        return QFileInfo::exists(mounted_ + "/.mounted");
    }
    void hang() { ::kill(pid_t(daemon_.processId()), SIGSTOP); }
    void answer() { ::kill(pid_t(daemon_.processId()), SIGCONT); }
    // The folder behind the share, and the share as its clients see it.
    const QString& source() const { return source_; }
    const QString& mounted() const { return mounted_; }

private:
    QString source_, mounted_;
    QProcess daemon_;
};
#endif

// A file held open as the playback software holds the file it plays, so that the system
// refuses to delete it or to rename onto its name: on Windows, by a helper that opens it
// without sharing deletion; on Linux, by a bind mount over it (EBUSY, as a share refuses),
// which needs root.
class HeldOpen {
public:
    explicit HeldOpen(QString path) : path_(std::move(path)), mount_(path_) {}
    ~HeldOpen() { release(); }
    bool hold() {
#ifdef Q_OS_WIN
        helper_.start(HOLD_FILE, {QDir::toNativeSeparators(path_)});
        return helper_.waitForReadyRead(30000) && helper_.readAll().startsWith("held");
#else
        if (!playing_.open())
            return false;
        playing_.write("playing");
        playing_.flush();
        return mount_.bind(playing_.fileName());
#endif
    }
    void release() {
#ifdef Q_OS_WIN
        if (helper_.state() != QProcess::NotRunning) {
            helper_.closeWriteChannel();
            helper_.waitForFinished(30000);
        }
#else
        mount_.unmount();
#endif
    }

private:
    QString path_;
    Mount mount_;
    QTemporaryFile playing_;
    QProcess helper_;
};

// Runs the update child (tests/support/update_child.cpp) until it says it stopped, and kills
// it there.
inline void killWhenStopped(const QString& updateChild, const QStringList& arguments) {
    QProcess child;
    child.start(updateChild, arguments);
    QVERIFY(child.waitForStarted());
    QByteArray said;
    // One bound for the whole wait, well within a test function's.
    QDeadlineTimer deadline(60000);
    while (!said.contains("stopped at")) {
        QVERIFY2(!deadline.hasExpired() && child.waitForReadyRead(int(deadline.remainingTime())),
                 said.constData());
        said += child.readAllStandardOutput();
    }
    child.kill();
    QVERIFY(child.waitForFinished());
}

// Every file of a folder, hidden ones included.
inline QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Lets the engine finish what it has in flight: the jobs on its worker, their answers (boxes
// included, which `modal` answers), and a read waiting for the navigator to settle.
// A window that does not settle within a minute fails the test there, rather than letting it
// go on and run into the test function's limit.
inline void settle(TForm6& form) {
    QElapsedTimer waited;
    waited.start();
    while (!form.idle() && waited.elapsed() < 60000)
        QTest::qWait(1);
    if (!form.idle())
        QTest::qFail("the window did not settle within 60 s", __FILE__, __LINE__);
}

// The real window on the test server, with a temporary playback folder and no pause before
// copying. Boxes that open are answered and recorded in `modal`.
class Window {
public:
    explicit Window(TestServer& server) : server_(server) {
        playback = dir.filePath("playback");
        QDir().mkpath(playback);
        log = dir.filePath("log/playback-log.csv");
    }
    ~Window() { close(); }

    // Writes the settings file and shows the window.
    void open(ConnectionSettings settings) {
        writeProgramSettings(settings, playback);
        start();
    }
    void open() { open(server_.settings()); }
    // Shows the window on the settings file as it is.
    void start() {
        form = std::make_unique<TForm6>(profile);
        form->engine().setPauseBeforeCopy([] {});
        form->engine().setPlaybackLog(PlaybackLog(logPath()));
        form->show();
        settle(*form);
    }
    void close() { form.reset(); }

    template <class T = QWidget> T* get(const char* name) const {
        T* w = form->findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    // A label's text as it reads on the screen.
    // A label's text; for "status", the status line's whole text, which the strip shows as far
    // as it has room and its tooltip holds (`shown` gives what the strip shows).
    QString text(const char* name) const {
        if (QLatin1String(name) == QLatin1String("status"))
            return form->engine().status().text();
        return shown(name);
    }
    QString shown(const char* name) const {
        const QLabel* label = get<QLabel>(name);
        if (label->textFormat() != Qt::RichText)
            return label->text();
        QTextDocument shown;
        shown.setHtml(label->text());
        return shown.toPlainText();
    }
    // Each line of a label's text: whether it shows in red.
    QList<bool> redLines(const char* name) const {
        QTextDocument shown;
        shown.setHtml(get<QLabel>(name)->text());
        QList<bool> red;
        for (QTextBlock b = shown.begin(); b.isValid(); b = b.next())
            red.append(b.begin() != b.end() &&
                       b.begin().fragment().charFormat().foreground().color().red() > 160 &&
                       b.begin().fragment().charFormat().foreground().color().green() < 60);
        return red;
    }
    // Clicks a button as the user does, and waits for what it started.
    void press(const char* name) const {
        QTest::mouseClick(get<QAbstractButton>(name), Qt::LeftButton);
        settle(*form);
    }
    // Ticks of the refresh timer, each waited for.
    void tick(int n = 1) const {
        for (int i = 0; i < n; ++i) {
            form->timerTick();
            settle(*form);
        }
    }

    QString logPath() const { return log; }

    ModalAnswerer modal;
    QString log; // the playback log; the session log goes beside it
    Profile profile;
    QTemporaryDir dir;
    QString playback;
    std::unique_ptr<TForm6> form;

private:
    TestServer& server_;
};

} // namespace trillmate::test
