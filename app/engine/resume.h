#pragma once

#include "engine/resume_plan.h"
#include "runtime/session.h"
#include "runtime/status_line.h"

#include <QObject>
#include <optional>

class QTimer;

namespace trillmate {

// What the session file gets: the current state, except what a resume still waits for. While
// the saved bird or a folder is awaited, the saved bird, the awaited folder and the saved
// refreshing are kept.
Session composeSession(const Session& current, const std::optional<Session>& saved,
                       bool birdPending, bool folderPending, const QString& awaitedFolder);

// A resume of the saved session: the session as read (never written back), what it still
// waits for (the saved bird, a folder), and the retry of what failed, every 15 s.
class Resume : public QObject {
    Q_OBJECT
public:
    explicit Resume(QObject* parent = nullptr);
    // Reads the saved session, before anything can save over it; what it adjusted, or why
    // it could not be read, goes to the status line.
    void read(const QString& sessionPath, StatusLine& status);

    const std::optional<Session>& saved() const { return saved_; }
    // Why a saved session that is there could not be read; empty when none was there.
    const QString& unreadable() const { return unreadable_; }
    QTimer* timer() const { return timer_; }

    // Whether it runs: begun, and not yet restored (or ended with the saved bird gone).
    bool running() const { return progress_ == Progress::Running; }
    bool birdPending() const { return saved_ && birdPending_; }
    bool folderPending() const { return saved_ && folderPending_; }
    // The folder it waits for: the saved one, or the start-up folder.
    const QString& folder() const { return folder_; }
    // A start-up folder that is missing is waited for as the saved one is, unless one is
    // awaited already.
    void await(const QString& folder);
    // Whether the saved folder was locked at once, before any other.
    bool heldFolder() const { return heldFolder_; }
    void setHeldFolder() { heldFolder_ = true; }

    // A person or the resume placed a bird, or chose a folder: no longer awaited.
    void birdChosen() { birdPending_ = false; }
    void folderChosen() { folderPending_ = false; }

    void begin();
    // What is known now, from what the resume keeps and what the caller knows.
    ResumeFacts facts(bool birdsRead, bool readRunning, bool birdInTable, bool folderThere,
                      bool refreshing) const;
    // What the caller did about a step's actions.
    void birdGone();
    void folderFailed() { folderRefused_ = true; }
    bool folderRefused() const { return folderRefused_; }
    void readEnded(bool failed) { readFailed_ = failed; }
    void finish();

signals:
    // The retry is due: what failed may be tried again.
    void retryDue();

private:
    std::optional<Session> saved_;
    QString unreadable_;
    QString folder_;
    enum class Progress { NotBegun, Running, Ended } progress_ = Progress::NotBegun;
    bool birdGone_ = false;
    bool birdPending_ = false;
    bool folderPending_ = false;
    bool heldFolder_ = false;
    // What failed, until the retry: the read of the birds, the taking of the folder.
    bool readFailed_ = false;
    bool folderRefused_ = false;
    QTimer* timer_;
};

} // namespace trillmate
