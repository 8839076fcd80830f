#pragma once

#include "runtime/profile.h"

#include <QString>
#include <memory>
#include <optional>

class QLockFile;

namespace trillmate {

// What this instance holds: its profile, and the playback folder it writes. A lock is
// released on any exit and found stale after a crash.
class InstanceLocks {
public:
    explicit InstanceLocks(QString profile);
    ~InstanceLocks();

    // Throws EInOutError naming the profile when another instance runs it.
    void lockProfile();
    // Moves to the folder's lock; throws EInOutError naming the folder (and the profile that
    // holds it) when another instance writes there, and keeps the lock it had.
    void lockFolder(const QString& folder);
    // The identity (device and inode) that the locked folder had when it was locked, when
    // `folder` is the folder locked; otherwise empty.
    QString folderIdentity(const QString& folder) const;
    // Whether the locked folder was chosen through a link (its path's last part is one).
    bool folderViaLink() const { return folderViaLink_; }
    // Such a link's owner and target when it was chosen (see linkIdentity).
    const QString& folderLink() const { return folderLink_; }
    // Before an update: a folder made again at the locked path (a drive or share mounted
    // again, a folder re-created) takes its lock anew, but a link that now stands where a
    // folder was chosen is not followed. Throws as lockFolder does.
    void relockFolder(const QString& folder);

private:
    void releaseFolder();

    QString profile_;
    std::unique_ptr<QLockFile> profileLock_;
    std::unique_ptr<QLockFile> folderLock_;
    QString folderLockPath_;
    QString folderPath_;
    QString folderIdentity_;
    bool folderViaLink_ = false;
    QString folderLink_; // the link's owner and target when it was chosen through one
};

// The live process that holds a lock file, if any.
std::optional<qint64> holder(const QString& lockPath);

// A service that waits for the window holding its profile marks so while it waits, so that
// a window opened on that profile takes up the profile's saved session and says who takes
// over after it.
class WaitingMark {
public:
    explicit WaitingMark(const Profile& profile);
    ~WaitingMark();

private:
    std::unique_ptr<QLockFile> lock_;
};

// The process of the service that waits for this profile, if one does.
std::optional<qint64> waitingService(const Profile& profile);

} // namespace trillmate
