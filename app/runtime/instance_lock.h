#pragma once

#include <QString>
#include <memory>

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

private:
    void releaseFolder();

    QString profile_;
    std::unique_ptr<QLockFile> profileLock_;
    std::unique_ptr<QLockFile> folderLock_;
    QString folderLockPath_;
};

} // namespace trillmate
