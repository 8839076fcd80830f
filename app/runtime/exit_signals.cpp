#include "exit_signals.h"

#include <QSocketNotifier>
#include <csignal>

#ifdef Q_OS_WIN
#include <QThread>
#include <atomic>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace trillmate {

#ifdef Q_OS_WIN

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
        for (int waited = 0; !ended && waited < 20000; waited += 100)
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

#else

namespace {

int pipeEnds[2] = {-1, -1};

void onSignal(int signal) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &byte, 1);
}

} // namespace

ExitSignals::ExitSignals(bool interrupt, QObject* parent) : QObject(parent) {
    if (pipeEnds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeEnds) != 0)
        return;
    ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        if (::read(pipeEnds[0], &byte, 1) == 1)
            emit requested(byte);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    if (interrupt)
        ::sigaction(SIGINT, &action, nullptr);
}

ExitSignals::~ExitSignals() {
    // A second signal while the program ends ends it at once, as the default does.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

#endif

} // namespace trillmate
