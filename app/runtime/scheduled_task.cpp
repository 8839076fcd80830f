/*
 * Keeps a profile's headless run going: it enters the run in the Windows Task Scheduler and
 * supervises the program as a child process. installTask registers the XML from taskDefinition
 * through TaskFolder, which holds the COM connection; removeTask and registeredTask find the entry
 * again by its taskName. runRestarting starts the child, waits for its end and asks afterExit
 * whether to start it again. On Windows it shares the child's handle with the console handler,
 * waitForSupervised. On other systems the three task functions just report which user service does
 * the work.
 */
#include "scheduled_task.h"

#include "errors.h"

#include <QDir>
#include <QProcess>
#include <QThread>
#include <QXmlStreamWriter>

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h, which they need
#include <oleauto.h>
#include <taskschd.h>
#else
#include <csignal>
#include <sys/prctl.h>
#endif

namespace trillmate {

// Installing, removing and looking up all use this name as the key. After a change to its form,
// entries made before would no longer be found.
QString taskName(const Profile& profile) {
    return QStringLiteral("Trillmate %1").arg(profile.name);
}

QString taskArguments(const Profile& profile) {
    return QStringLiteral("--headless --profile %1 --restart-on-failure").arg(profile.name);
}

// The nesting follows the order of the calls: each writeEndElement closes the innermost open
// element, and an attribute must come before its element's content. The writer escapes text, so a
// '&' in a name keeps the XML well formed.
QString taskDefinition(const Profile& profile, const QString& programPath, const QString& user) {
    QString xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("Task"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.2"));
    w.writeDefaultNamespace(
        QStringLiteral("http://schemas.microsoft.com/windows/2004/02/mit/task"));
    w.writeStartElement(QStringLiteral("RegistrationInfo"));
    w.writeTextElement(QStringLiteral("Description"),
                       QStringLiteral("Keeps the playback folder of the Trillmate profile %1 "
                                      "stocked, with or without anybody logged on.")
                           .arg(profile.name));
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("Triggers"));
    w.writeStartElement(QStringLiteral("BootTrigger"));
    w.writeTextElement(QStringLiteral("Enabled"), QStringLiteral("true"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("Principals"));
    w.writeStartElement(QStringLiteral("Principal"));
    // This id and the Context of Actions below must be the same word; it ties the command to this
    // account.
    w.writeAttribute(QStringLiteral("id"), QStringLiteral("Lab"));
    w.writeTextElement(QStringLiteral("UserId"), user);
    // S4U runs the task without a logged-on user and without a stored password. Such a logon
    // carries no credentials for network resources.
    w.writeTextElement(QStringLiteral("LogonType"), QStringLiteral("S4U"));
    w.writeTextElement(QStringLiteral("RunLevel"), QStringLiteral("LeastPrivilege"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("Settings"));
    // A start while the task still runs is dropped, so the scheduler does not put a second
    // instance beside the first.
    w.writeTextElement(QStringLiteral("MultipleInstancesPolicy"), QStringLiteral("IgnoreNew"));
    // By default the scheduler neither starts a task on battery power nor lets it go on there;
    // both are switched off.
    w.writeTextElement(QStringLiteral("DisallowStartIfOnBatteries"), QStringLiteral("false"));
    w.writeTextElement(QStringLiteral("StopIfGoingOnBatteries"), QStringLiteral("false"));
    w.writeTextElement(QStringLiteral("StartWhenAvailable"), QStringLiteral("true"));
    // A zero duration lifts the limit; left out, the scheduler's default would stop the task after
    // three days.
    w.writeTextElement(QStringLiteral("ExecutionTimeLimit"), QStringLiteral("PT0S")); // none
    w.writeStartElement(QStringLiteral("IdleSettings"));
    w.writeTextElement(QStringLiteral("StopOnIdleEnd"), QStringLiteral("false"));
    w.writeTextElement(QStringLiteral("RestartOnIdle"), QStringLiteral("false"));
    w.writeEndElement();
    w.writeTextElement(QStringLiteral("Enabled"), QStringLiteral("true"));
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("Actions"));
    w.writeAttribute(QStringLiteral("Context"), QStringLiteral("Lab"));
    w.writeStartElement(QStringLiteral("Exec"));
    // Windows wants backslashes, and the folder below is cut at the last one: C:/Lab/trillmate.exe
    // gives the command C:\Lab\trillmate.exe and the folder C:\Lab.
    const QString command = QString(programPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
    w.writeTextElement(QStringLiteral("Command"), command);
    w.writeTextElement(QStringLiteral("Arguments"), taskArguments(profile));
    w.writeTextElement(QStringLiteral("WorkingDirectory"),
                       command.left(command.lastIndexOf(QLatin1Char('\\'))));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

// A crash is tested first because QProcess gives no meaningful exit code for one. Success and the
// two statuses for a bad configuration or command line end the supervision; other statuses lead to
// a restart.
AfterExit afterExit(int exitStatus, bool crashed) {
    if (crashed)
        return AfterExit::Restart;
    if (exitStatus == 0 || exitStatus == exitConfig || exitStatus == exitBadCommandLine)
        return AfterExit::End;
    return AfterExit::Restart;
}

#ifdef Q_OS_WIN

namespace {

QString refused(HRESULT hr) {
    if (hr == E_ACCESSDENIED)
        return QStringLiteral("the Task Scheduler refused it: an entry that starts with Windows "
                              "needs a console started with \"Run as administrator\"");
    // An HRESULT is signed and negative on failure; the cast gives the usual eight hexadecimal
    // digits instead of a minus sign.
    return QStringLiteral("the Task Scheduler refused it (0x%1)")
        .arg(quint32(hr), 8, 16, QLatin1Char('0'));
}

// The Task Scheduler's root folder, for as long as it lives.
class TaskFolder {
public:
    TaskFolder() {
        // This fails when the thread already uses COM in another mode. COM still works then, but
        // the call must not be balanced, so the outcome is kept for the destructor.
        initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        hr_ = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                               reinterpret_cast<void**>(&service_));
        VARIANT none;
        VariantInit(&none);
        // Each step runs only if the one before succeeded, so hr_ ends as the first failure or the
        // last success. Four empty values mean this computer and the current user.
        if (SUCCEEDED(hr_))
            hr_ = service_->Connect(none, none, none, none);
        if (SUCCEEDED(hr_)) {
            BSTR root = SysAllocString(L"\\");
            hr_ = service_->GetFolder(root, &folder_);
            SysFreeString(root);
        }
    }
    // The interfaces are released before COM is closed, as they may not be used after it.
    ~TaskFolder() {
        if (folder_)
            folder_->Release();
        if (service_)
            service_->Release();
        if (initialised_)
            CoUninitialize();
    }
    HRESULT status() const { return hr_; }
    // Null unless status() reports success, so callers check that first.
    ITaskFolder* operator->() const { return folder_; }

private:
    bool initialised_ = false;
    HRESULT hr_ = E_FAIL;
    ITaskService* service_ = nullptr;
    ITaskFolder* folder_ = nullptr;
};

QString accountName() {
    const QString domain = qEnvironmentVariable("USERDOMAIN");
    const QString user = qEnvironmentVariable("USERNAME");
    return domain.isEmpty() ? user : domain + QLatin1Char('\\') + user;
}

// The supervised program, which a console's close or the system's shutdown must let finish
// its update: the supervisor then waits for it instead of ending at once.
HANDLE supervised = nullptr;

// Windows calls this on a thread of its own. It waits up to 25 seconds for the child, or not at
// all when none is running. TRUE marks the event as handled, so the default handler, which would
// end the process, is not called.
BOOL WINAPI waitForSupervised(DWORD) {
    if (HANDLE child = supervised)
        WaitForSingleObject(child, 25000);
    return TRUE;
}

} // namespace

QString installTask(const Profile& profile, const QString& programPath) {
    TaskFolder folder;
    if (FAILED(folder.status()))
        return refused(folder.status());
    const std::wstring name = taskName(profile).toStdWString();
    const std::wstring user = accountName().toStdWString();
    // The account in the XML and the one passed to RegisterTask come from the same function and so
    // agree.
    const std::wstring xml = taskDefinition(profile, programPath, accountName()).toStdWString();
    BSTR bName = SysAllocString(name.c_str());
    BSTR bXml = SysAllocString(xml.c_str());
    VARIANT account;
    VariantInit(&account);
    account.vt = VT_BSTR;
    // The VARIANT owns this string: VariantClear frees it below, and a SysFreeString of its own
    // would free it twice.
    account.bstrVal = SysAllocString(user.c_str());
    VARIANT none;
    VariantInit(&none);
    IRegisteredTask* task = nullptr;
    // An entry of the same name is replaced, so installing again updates it. The password stays
    // empty because an S4U logon needs none.
    const HRESULT hr = folder->RegisterTask(bName, bXml, TASK_CREATE_OR_UPDATE, account, none,
                                            TASK_LOGON_S4U, none, &task);
    if (task)
        task->Release();
    VariantClear(&account);
    SysFreeString(bXml);
    SysFreeString(bName);
    return SUCCEEDED(hr) ? QString() : refused(hr);
}

// `found` must not be null. It is cleared before anything can fail, so it is true only after a
// real deletion.
QString removeTask(const Profile& profile, bool* found) {
    *found = false;
    TaskFolder folder;
    if (FAILED(folder.status()))
        return refused(folder.status());
    const std::wstring name = taskName(profile).toStdWString();
    BSTR bName = SysAllocString(name.c_str());
    const HRESULT hr = folder->DeleteTask(bName, 0);
    SysFreeString(bName);
    // A missing entry is no error: the text is empty and `found` stays false, by which the caller
    // can tell the two apart.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return QString();
    *found = SUCCEEDED(hr);
    return SUCCEEDED(hr) ? QString() : refused(hr);
}

// Returns the entry's XML. On failure the text is empty and `why` holds the reason; on success
// `why` is left as it was.
QString registeredTask(const Profile& profile, QString* why) {
    TaskFolder folder;
    if (FAILED(folder.status())) {
        *why = refused(folder.status());
        return QString();
    }
    const std::wstring name = taskName(profile).toStdWString();
    BSTR bName = SysAllocString(name.c_str());
    IRegisteredTask* task = nullptr;
    HRESULT hr = folder->GetTask(bName, &task);
    SysFreeString(bName);
    BSTR xml = nullptr;
    // task is set only when GetTask succeeded, so its XML is asked for under that condition.
    if (SUCCEEDED(hr))
        hr = task->get_Xml(&xml);
    if (task)
        task->Release();
    QString text;
    // The length comes from the BSTR itself, which stores it, and not from a search for the end.
    if (SUCCEEDED(hr) && xml)
        text = QString::fromWCharArray(xml, int(SysStringLen(xml)));
    else
        *why = refused(hr);
    SysFreeString(xml);
    return text;
}

#else

// Borrows installTask's text, which does nothing else on this system, so that the three functions
// give the same advice.
QString registeredTask(const Profile& profile, QString* why) {
    *why = installTask(profile, QString());
    return QString();
}

QString installTask(const Profile&, const QString&) {
    return QStringLiteral("the Task Scheduler is Windows'; on Linux, the user service "
                          "trillmate@NAME does this (README: Running unattended)");
}

QString removeTask(const Profile& profile, bool* found) {
    *found = false;
    return installTask(profile, QString());
}

#endif

int runRestarting(const QString& program, const QStringList& arguments, int delayMs) {
#ifdef Q_OS_WIN
    // The program ends with its supervisor, even when the Task Scheduler ends that one.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The system ends the processes in the job when its last handle closes. That handle stays open
    // here until this process ends, however that happens.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    // Set once, before the first start; the handler finds the current child through `supervised`.
    SetConsoleCtrlHandler(waitForSupervised, TRUE);
#endif
    for (;;) {
        // Each round has a QProcess of its own, so no state or error of the last run carries over.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.setInputChannelMode(QProcess::ForwardedInputChannel);
#ifndef Q_OS_WIN
        // A SIGTERM to the supervisor reaches the program as its own.
        child.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
        child.start(program, arguments);
        // -1 waits without a time limit. A program that cannot be started is not tried again here;
        // the status goes to the caller at once.
        if (!child.waitForStarted(-1)) {
            printError(QStringLiteral("cannot start %1: %2")
                           .arg(QDir::toNativeSeparators(program), child.errorString()));
            return exitRestartMayMend;
        }
#ifdef Q_OS_WIN
        // The job needs the first two rights to take the process in, and waitForSupervised needs
        // SYNCHRONIZE to wait for it.
        HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                     DWORD(child.processId()));
        if (job && process)
            AssignProcessToJobObject(job, process);
        supervised = process;
#endif
        child.waitForFinished(-1);
#ifdef Q_OS_WIN
        // Cleared before the handle is closed, so that a later console event does not pick up a
        // closed handle.
        supervised = nullptr;
        if (process)
            CloseHandle(process);
#endif
        const bool crashed = child.exitStatus() == QProcess::CrashExit;
        const int status = crashed ? exitRestartMayMend : child.exitCode();
        if (afterExit(child.exitCode(), crashed) == AfterExit::End)
            return status;
        // The delay is given in milliseconds and shown in seconds: 1500 reads as 1.5 s.
        printError(QStringLiteral("%1 (exit status %2); it starts again in %3 s")
                       .arg(crashed ? QStringLiteral("the program crashed")
                                    : QStringLiteral("the program failed"))
                       .arg(child.exitCode())
                       .arg(delayMs / 1000.0));
        // The pause keeps a program that fails at once from being started in a tight loop. No
        // child runs meanwhile, so on Windows a console event in this time has nothing to wait
        // for.
        QThread::msleep(ulong(delayMs));
    }
}

} // namespace trillmate
