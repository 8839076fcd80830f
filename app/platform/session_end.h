#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace trillmate {

// How long the program takes to end when the system ends the session: Windows' own limit
// after a console's close, a log-off or a shutdown, within which an update that has touched
// the folder finishes. A supervisor waits a little longer for its child.
inline constexpr int sessionEndBudgetMs = 20000;
inline constexpr int supervisorEndBudgetMs = sessionEndBudgetMs + 5000;

// SIGTERM and SIGHUP (and SIGINT, where asked) as a request to end the program cleanly: the
// handler only writes a byte, and `requested` comes from the event loop. One per process.
// On Windows: the console's close, log-off and shutdown (and Ctrl+C, Ctrl+Break, where
// asked) alike.
// Whether `signal` asks a service to read its settings again (SIGHUP: systemctl reload), not
// to end. Windows has none.
bool isReloadSignal(int signal);

class ExitSignals : public QObject {
    Q_OBJECT
public:
    explicit ExitSignals(bool interrupt = false, QObject* parent = nullptr);
    ~ExitSignals() override;

signals:
    void requested(int signal);
    // Before `requested`, on Windows, when the system ends the process within seconds
    // whatever it does (the console closed, a log-off, a shutdown): what must be kept is
    // kept at once.
    void hurried();

public:
    // For a window program: the system's log-off and shutdown as well, which on Windows end
    // the process once its answer is given; the answer waits until `end` has run (it closes
    // the windows and records the end).
    void alsoOnSessionEnd(std::function<void()> end);

private:
    QSocketNotifier* notifier_ = nullptr;
    std::shared_ptr<void> sessionFilter_;
};

} // namespace trillmate
