#include "platform/session_end.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <csignal>

#include <windows.h>

namespace trillmate {

namespace {

std::atomic<ExitSignals*> listener{nullptr};
std::atomic<bool> ended{false};
bool interruptToo = false;

// Runs on a thread of the system's. Closing the console, logging off and shutting down end
// the process once this returns, so it waits for the program to end first (an update that
// has touched the folder finishes), within the system's own limit.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && !interruptToo)
        return FALSE;
    ExitSignals* to = listener.load();
    if (!to)
        return FALSE;
    const int signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    const bool hurried =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    // Windows ends the process 5 s after a close (less after a log-off), however long an
    // update still takes.
    if (hurried)
        QMetaObject::invokeMethod(
            to, [to] { emit to->hurried(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        to, [to, signal] { emit to->requested(signal); }, Qt::QueuedConnection);
    if (hurried)
        for (int waited = 0; !ended && waited < sessionEndBudgetMs; waited += 100)
            Sleep(100);
    return TRUE;
}

} // namespace

ExitSignals::ExitSignals(bool interrupt, QObject* parent) : QObject(parent) {
    interruptToo = interrupt;
    listener = this;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

ExitSignals::~ExitSignals() {
    listener = nullptr;
    ended = true;
}

namespace {

// Log-off and shutdown reach a window program as WM_ENDSESSION. Windows ends the process once
// it is answered, before the program's own end has run, so the answer waits for `end`.
class EndSessionFilter : public QAbstractNativeEventFilter {
public:
    explicit EndSessionFilter(std::function<void()> end) : end_(std::move(end)) {}

    bool nativeEventFilter(const QByteArray&, void* message, qintptr* result) override {
        const MSG* m = static_cast<const MSG*>(message);
        if (m->message != WM_ENDSESSION || !m->wParam)
            return false;
        end_();
        *result = 0;
        return true;
    }

private:
    std::function<void()> end_;
};

} // namespace

bool isReloadSignal(int) {
    return false;
}

void ExitSignals::alsoOnSessionEnd(std::function<void()> end) {
    auto* filter = new EndSessionFilter(std::move(end));
    qApp->installNativeEventFilter(filter);
    sessionFilter_.reset(filter);
}

} // namespace trillmate
