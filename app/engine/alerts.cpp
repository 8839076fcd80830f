/*
 * Starts the configured alert commands when timed updates fail, recover or finish, and limits how
 * long they and their children live. The constructor ties run() to the engine's signals, with
 * streak_ deciding which commands are due. run() splits the line, applies startsAlone() before the
 * start, and once the process is up calls adoptTree() and notes its id in groups_. From there a
 * timer or the destructor passes that id to endTree(). The platform helpers come as one set per
 * system and depend on each other's preparation.
 */
#include "alerts.h"

#include "engine/training_engine.h"
#include "runtime/errors.h"

#include <QDir>
#include <QProcess>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <tlhelp32.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace trillmate {

#ifdef Q_OS_WIN

// Split by Windows' own rules, as a program's C runtime reads its command line.
std::optional<QStringList> splitCommandLine(const QString& line) {
    // CommandLineToArgvW lets an unclosed quote run to the end of the line without an error, so an
    // odd count is turned down first.
    if (line.count(QLatin1Char('"')) % 2 != 0)
        return std::nullopt;
    QStringList words;
    // For an empty string CommandLineToArgvW returns this program's own path, which must not pass
    // for a command.
    if (line.trimmed().isEmpty())
        return words;
    int n = 0;
    LPWSTR* argv = CommandLineToArgvW(reinterpret_cast<LPCWSTR>(line.utf16()), &n);
    if (!argv)
        return std::nullopt;
    for (int i = 0; i < n; ++i)
        words.append(QString::fromWCharArray(argv[i]));
    LocalFree(argv);
    return words;
}

namespace {

// Each alert runs in a job of its own, started suspended so that nothing it starts escapes
// the job; closing the job's handle ends the whole tree.
QHash<qint64, HANDLE>& jobs() {
    static QHash<qint64, HANDLE> open;
    return open;
}

// The order matters: the process enters the job while still suspended and is resumed afterwards,
// so a child it starts is born in the job. If the job cannot be set up, the process is resumed all
// the same and endTree() finds no entry for it.
void adoptTree(QProcess& process) {
    const DWORD pid = DWORD(process.processId());
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid);
    if (job && child &&
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
        AssignProcessToJobObject(job, child))
        jobs().insert(pid, job);
    else if (job)
        CloseHandle(job);
    if (child)
        CloseHandle(child);
    // A thread snapshot covers the whole system, so the owner's id picks the threads to resume.
    HANDLE threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    for (BOOL more = Thread32First(threads, &t); more; more = Thread32Next(threads, &t))
        if (t.th32OwnerProcessID == pid)
            if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, t.th32ThreadID)) {
                ResumeThread(thread);
                CloseHandle(thread);
            }
    CloseHandle(threads);
}

// Taking the entry out makes a second call for the same id do nothing.
void endTree(qint64 pid) {
    if (HANDLE job = jobs().take(pid))
        CloseHandle(job); // kills what is left in it
}

void startsAlone(QProcess& process) {
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_SUSPENDED; });
}

} // namespace

#else

namespace {

void adoptTree(QProcess&) {} // its group is its own from the start

// A negative id addresses the whole group, which bears the first process's id because of setpgid()
// in startsAlone().
void endTree(qint64 group) {
    ::kill(-pid_t(group), SIGKILL);
}

// The modifier runs in the child before the command is loaded, so the group exists before the
// command can start anything.
void startsAlone(QProcess& process) {
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

} // namespace

// inWord tells an empty quoted word from no word: cmd '' x gives three words, the second empty,
// while extra blanks add none. Adjoining pieces join, so a"b c"'d' is the one word ab cd.
std::optional<QStringList> splitCommandLine(const QString& line) {
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char('\'')) {
            const qsizetype end = line.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0)
                return std::nullopt;
            word += line.mid(i + 1, end - i - 1);
            inWord = true;
            i = end;
        } else if (c == QLatin1Char('"')) {
            inWord = true;
            for (++i;; ++i) {
                if (i >= line.size())
                    return std::nullopt;
                const QChar d = line[i];
                if (d == QLatin1Char('"'))
                    break;
                // Inside double quotes a backslash only escapes these.
                if (d == QLatin1Char('\\') && i + 1 < line.size() &&
                    QStringLiteral("\"\\$`").contains(line[i + 1]))
                    ++i;
                // After an escape i is already on the second character, so "a\"b" gives a"b
                // without ending the quote, whereas "a\n" keeps its backslash.
                word += line[i];
            }
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 < line.size())
                word += line[++i];
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

#endif

Alerts::Alerts(TrainingEngine& engine, QString onFailure, QString onRecovery, QString onSuccess)
    : QObject(&engine), engine_(engine), onFailure_(std::move(onFailure)),
      onRecovery_(std::move(onRecovery)), onSuccess_(std::move(onSuccess)) {
    // exchange() returns the former value, so three timed failures in a row run the command at the
    // first one only.
    connect(&engine, &TrainingEngine::timerFailed, this, [this](const UpdateReport& r, int) {
        if (std::exchange(streak_, true))
            return;
        run(onFailure_, r);
    });
    // An update that ended in an error leaves the streak as it is. The first to finish after a
    // streak runs both commands, success before recovery.
    connect(&engine, &TrainingEngine::updateFinished, this, [this](const UpdateReport& r) {
        if (r.outcome == UpdateReport::Outcome::Error)
            return;
        run(onSuccess_, r);
        if (std::exchange(streak_, false))
            run(onRecovery_, r);
    });
}

// As the engine's child this may be destroyed when only the engine's QObject part is left, so
// engine_ must not be used here.
Alerts::~Alerts() {
    for (const qint64 group : groups_)
        endTree(group);
}

void Alerts::run(const QString& commandLine, const UpdateReport& report) {
    if (commandLine.trimmed().isEmpty())
        return;
    // Keeps its own copy of the command line, since setCommands() may replace the member before an
    // error arrives.
    const auto cannotRun = [this, commandLine](const QString& why) {
        printError(warningText(Warning::AlertFailed, {commandLine, why}));
        engine_.status().raise(Warning::AlertFailed, {commandLine, why});
    };
    const std::optional<QStringList> words = splitCommandLine(commandLine);
    if (!words || words->isEmpty()) {
        cannotRun(QStringLiteral("a quote is not closed"));
        return;
    }
    const QString message = statusText(report);
    auto* process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TRILLMATE_PROFILE"), engine_.profile().name);
    env.insert(QStringLiteral("TRILLMATE_BIRD"), report.birdId);
    env.insert(QStringLiteral("TRILLMATE_FOLDER"), QDir::toNativeSeparators(report.playbackFolder));
    env.insert(QStringLiteral("TRILLMATE_TIME"), isoWithOffset(report.finished));
    env.insert(QStringLiteral("TRILLMATE_MESSAGE"), message);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    startsAlone(*process);
    // Connected before start(), which may report a failure at once. finished() does not follow
    // FailedToStart, so the process is released here.
    connect(process, &QProcess::errorOccurred, this, [process, cannotRun](auto e) {
        if (e != QProcess::FailedToStart)
            return;
        cannotRun(process->errorString());
        process->deleteLater();
    });
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    connect(process, &QProcess::started, this, [this, process, message] {
        engine_.status().clear(Warning::AlertFailed);
        process->write(message.toUtf8() + '\n');
        process->closeWriteChannel();
        // What it left running in its group goes too, though it may have ended itself.
        adoptTree(*process);
        // Noted now because processId() is 0 once the process has ended, and its group may outlive
        // it.
        const qint64 group = process->processId();
        groups_.append(group);
        QTimer::singleShot(killAfterMs, this, [this, group] {
            if (groups_.removeOne(group))
                endTree(group);
        });
    });
    process->start(words->value(0), words->mid(1));
}

} // namespace trillmate
