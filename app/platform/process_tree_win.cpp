#include "platform/process_tree.h"

#include <QHash>
#include <QProcess>

#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <tlhelp32.h>

namespace trillmate {

// Split by Windows' own rules, as a program's C runtime reads its command line.
std::optional<QStringList> splitCommandLine(const QString& line) {
    if (line.count(QLatin1Char('"')) % 2 != 0)
        return std::nullopt;
    QStringList words;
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

} // namespace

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

void endTree(qint64 pid) {
    if (HANDLE job = jobs().take(pid))
        CloseHandle(job); // kills what is left in it
}

void startAlone(QProcess& process) {
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_SUSPENDED; });
}

bool processRuns(qint64 pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED; // another user's
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

} // namespace trillmate
