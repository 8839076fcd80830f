#pragma once

#include "runtime/folder_rules.h"
#include "runtime/instance_lock.h"
#include "runtime/status_line.h"

#include <QObject>
#include <QStringList>
#include <optional>

namespace trillmate {

class BirdRoster;

// Who opened the folder in use. The start-up folder is no one's choice; the lab's own choices
// (the settings' folder, a resumed session's) are taken as confirmed.
enum class FolderOrigin { StartUp, Person, Lab };

// What to do with the settings' folder at start-up.
enum class StartFolder {
    Open,   // open it; under a resume, a refused one only holds updates with a warning
    Await,  // a drive mounted late: wait for it as a resume waits for its folder
    Refuse, // it can never be a playback folder: start-up ends
    None,   // the resume takes its own folder
};

// One rule for the window and the headless mode alike.
StartFolder startFolderPlan(bool headless, bool resuming, bool sessionNamesFolder, bool isDir,
                            bool refused);

// The playback folder in use: its path and list as last shown, its lock, whether the lab
// confirmed it, and why a folder may never be one.
class PlaybackFolder : public QObject {
    Q_OBJECT
public:
    PlaybackFolder(InstanceLocks& locks, const BirdRoster& birds, StatusLine& status,
                   QObject* parent = nullptr);

    const QString& path() const { return path_; }
    const QStringList& listed() const { return listed_; }
    bool confirmed() const { return confirmed_; }

    // The playback folder's list as last shown; only the folder in use counts.
    void setListed(const QString& folder, const QStringList& items);
    // The folder in use from now on; a chosen one (not the start-up one) is announced.
    void use(const QString& folder, const QStringList& items, FolderOrigin origin);
    // The lab's folder, taken here as a resume takes it: locked, checked and read. Throws
    // EInOutError when it cannot be used.
    void take(const QString& folder);

    // Why a folder may never be the playback folder (with the birds as read), or nothing.
    std::optional<QString> refusal(const QString& folder) const;
    // A refused folder was opened only to pass through it: the folder in use stays.
    void browsedRefused(const QString& folder, const QString& rule);
    // Why no update can run now, or nothing.
    std::optional<QString> problem() const;
    // The birds are known only once read: the folder in use may turn out to be one of theirs.
    void checkInUse();
    // The person answered yes to the question about others' files.
    void setConfirmed() { confirmed_ = true; }
    // Takes a folder's lock before it is used; throws EInOutError when another instance
    // writes there.
    void lock(const QString& folder) { locks_.lockFolder(folder); }
    InstanceLocks& locks() { return locks_; }

signals:
    // A person or the lab chose the folder.
    void chosen(const QString& folder, trillmate::FolderOrigin origin);
    // The program itself moved to the lab's folder: a view shows it, without choosing it.
    void taken(const QString& folder);

private:
    InstanceLocks& locks_;
    const BirdRoster& birds_;
    StatusLine& status_;
    QString path_;
    QStringList listed_;
    bool confirmed_ = false;
};

} // namespace trillmate
