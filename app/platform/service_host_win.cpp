/*
 * Registers, reads and removes the program's task through the Task Scheduler's COM interface, and
 * binds a supervised child to its supervisor with a job object and a console handler. The task
 * functions each open a TaskFolder of their own, check its status before they use it, and turn a
 * failing HRESULT into text through refused. SupervisorHold needs started after the child has
 * started and ended after it has finished, since these set and clear the handle that the console
 * handler waits on.
 */
#include "platform/service_host.h"

#include "platform/session_end.h"
#include "runtime/scheduled_task.h"

#include <QProcess>
#include <QString>

#include <windows.h>
// after windows.h, which they need
#include <oleauto.h>
#include <taskschd.h>

namespace trillmate {

// No service manager listens on Windows: the Task Scheduler restarts a failed task by itself.
ServiceNotifier::ServiceNotifier(QObject* parent) : QObject(parent) {}
void ServiceNotifier::ready() {}
void ServiceNotifier::reloading() {}
void ServiceNotifier::status(const QString&) {}
void ServiceNotifier::stopping() {}
void ServiceNotifier::send(const QByteArray&) {}

namespace {

// The supervised program, which a console's close or the system's shutdown must let finish
// its update: the supervisor then waits for it instead of ending at once.
HANDLE supervised = nullptr;

// The system calls this on a thread of its own, so the supervisor's main thread runs on meanwhile.
// The wait ends with the child or after 25000 ms (20000 + 5000). TRUE keeps the default handler
// from ending the supervisor at once, on Ctrl+C too.
BOOL WINAPI waitForSupervised(DWORD) {
    if (HANDLE child = supervised)
        WaitForSingleObject(child, supervisorEndBudgetMs);
    return TRUE;
}

} // namespace

// The program ends with its supervisor, even when the Task Scheduler ends that one.
SupervisorHold::SupervisorHold() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The system ends the job's processes when the last handle to the job closes. A process's
    // handles close however it ends, so no code of the supervisor has to run for this.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    job_ = job;
    SetConsoleCtrlHandler(waitForSupervised, TRUE);
}

void SupervisorHold::beforeStart(QProcess&) {}

void SupervisorHold::started(QProcess& child) {
    // The job assignment needs the quota and terminate rights, the wait in waitForSupervised needs
    // SYNCHRONIZE. The process number exists only once the child runs, so this cannot move to
    // beforeStart.
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 DWORD(child.processId()));
    if (job_ && process)
        AssignProcessToJobObject(job_, process);
    supervised = process;
    process_ = process;
}

void SupervisorHold::ended() {
    // Both variables hold the same handle: it is taken from the console handler first, then closed
    // once, through process_.
    supervised = nullptr;
    if (process_)
        CloseHandle(process_);
    process_ = nullptr;
}

namespace {

QString refused(HRESULT hr) {
    if (hr == E_ACCESSDENIED)
        return QStringLiteral("the Task Scheduler refused it: an entry that starts with Windows "
                              "needs a console started with \"Run as administrator\"");
    // The cast to unsigned keeps a failing code, which is negative, in its usual form: 0x80070002
    // prints as 80070002, not with a minus sign.
    return QStringLiteral("the Task Scheduler refused it (0x%1)")
        .arg(quint32(hr), 8, 16, QLatin1Char('0'));
}

// The Task Scheduler's root folder, for as long as it lives.
class TaskFolder {
public:
    TaskFolder() {
        // A thread that already runs COM in another mode makes this fail, yet COM is usable there.
        // So the result stays out of hr_ and only decides whether CoUninitialize is owed; S_FALSE
        // counts as a success and owes one too.
        initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        hr_ = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                               reinterpret_cast<void**>(&service_));
        VARIANT none;
        VariantInit(&none);
        // hr_ keeps the first failure, as each step runs only if the one before it succeeded. Four
        // empty variants mean this computer and the current user.
        if (SUCCEEDED(hr_))
            hr_ = service_->Connect(none, none, none, none);
        if (SUCCEEDED(hr_)) {
            BSTR root = SysAllocString(L"\\");
            hr_ = service_->GetFolder(root, &folder_);
            SysFreeString(root);
        }
    }
    // The interfaces must be released before CoUninitialize, which may unload the code behind
    // them.
    ~TaskFolder() {
        if (folder_)
            folder_->Release();
        if (service_)
            service_->Release();
        if (initialised_)
            CoUninitialize();
    }
    HRESULT status() const { return hr_; }
    // Null unless status() is a success, so callers check that first.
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
    // LAB and recorder give LAB\recorder; without a domain the user name stands alone.
    return domain.isEmpty() ? user : domain + QLatin1Char('\\') + user;
}

} // namespace

QString installTask(const Profile& profile, const QString& programPath) {
    TaskFolder folder;
    if (FAILED(folder.status()))
        return refused(folder.status());
    const std::wstring name = taskName(profile).toStdWString();
    const std::wstring user = accountName().toStdWString();
    const std::wstring xml = taskDefinition(profile, programPath, accountName()).toStdWString();
    BSTR bName = SysAllocString(name.c_str());
    BSTR bXml = SysAllocString(xml.c_str());
    VARIANT account;
    VariantInit(&account);
    account.vt = VT_BSTR;
    account.bstrVal = SysAllocString(user.c_str());
    VARIANT none;
    VariantInit(&none);
    IRegisteredTask* task = nullptr;
    // An existing task of that name is replaced. The S4U logon runs the task without a stored
    // password, hence the empty variant in the password's place.
    const HRESULT hr = folder->RegisterTask(bName, bXml, TASK_CREATE_OR_UPDATE, account, none,
                                            TASK_LOGON_S4U, none, &task);
    if (task)
        task->Release();
    // This also frees the string that account holds, so it needs no SysFreeString of its own.
    VariantClear(&account);
    SysFreeString(bXml);
    SysFreeString(bName);
    return SUCCEEDED(hr) ? QString() : refused(hr);
}

QString removeTask(const Profile& profile, bool* found) {
    *found = false;
    TaskFolder folder;
    if (FAILED(folder.status()))
        return refused(folder.status());
    const std::wstring name = taskName(profile).toStdWString();
    BSTR bName = SysAllocString(name.c_str());
    const HRESULT hr = folder->DeleteTask(bName, 0);
    SysFreeString(bName);
    // A task that is not there is no error: the text is empty and found stays false, which tells
    // this case from a removal.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return QString();
    *found = SUCCEEDED(hr);
    return SUCCEEDED(hr) ? QString() : refused(hr);
}

// Gives the task's XML and leaves why alone, or gives an empty text and fills why. A missing task
// counts as a failure here, unlike in removeTask.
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
    if (SUCCEEDED(hr))
        hr = task->get_Xml(&xml);
    // The XML is a string of the caller's own, so it outlives the task it came from.
    if (task)
        task->Release();
    QString text;
    if (SUCCEEDED(hr) && xml)
        text = QString::fromWCharArray(xml, int(SysStringLen(xml)));
    else
        *why = refused(hr);
    SysFreeString(xml);
    return text;
}

} // namespace trillmate
