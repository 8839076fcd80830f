#include "instance_lock.h"

#include "errors.h"
#include "folder_trust.h"
#include "platform/durable_file.h"
#include "platform/process_tree.h"
#include "platform/system_traits.h"
#include "profile.h"
#include "program_settings.h"
#include "runtime/status_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QTemporaryFile>
#include <QThread>

namespace trillmate {

namespace {

// Why nothing can be written in a folder now, in the system's words ("No space left on
// device"), as a lock file does not tell.
QString whyUnwritable(QString folder) {
    while (!QFileInfo(folder).isDir() && QFileInfo(folder).absolutePath() != folder)
        folder = QFileInfo(folder).absolutePath(); // the nearest that is there
    QTemporaryFile probe(folder + QStringLiteral("/.trillmate-probe-XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    if (probe.write(QByteArray(64, '\n')) != 64 || !probe.flush())
        return probe.errorString();
    const QString synced = syncToDisk(probe);
    return synced.isEmpty() ? QStringLiteral("unknown error") : synced;
}

std::unique_ptr<QLockFile> tryLock(const QString& path, qint64* holder) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw EPassing(QStringLiteral("The folder %1 cannot be made (%2)")
                           .arg(QDir::toNativeSeparators(folder), whyUnwritable(folder)));
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0); // only a holder that is gone makes it stale
    if (lock->tryLock(0))
        return lock;
    if (lock->error() == QLockFile::PermissionError)
        throw EInOutError(QStringLiteral("The lock file %1 cannot be made (access denied)")
                              .arg(QDir::toNativeSeparators(path)));
    if (lock->error() != QLockFile::LockFailedError)
        throw EPassing(QStringLiteral("The lock file %1 cannot be made (%2)")
                           .arg(QDir::toNativeSeparators(path), whyUnwritable(folder)));
    QString host, app;
    if (lock->getLockInfo(holder, &host, &app)) {
        // Windows deals out process numbers again after a restart, this one's among them. A
        // lock naming this process that no handle holds open is stale: a held lock's file
        // cannot be removed.
        if (heldLocksResistRemoval && *holder == QCoreApplication::applicationPid() &&
            QFile::remove(path) && lock->tryLock(0))
            return lock;
        return nullptr;
    }
    // A lock that names no process (empty after a power cut, or damaged) is stale; one that
    // another instance is making this instant gets a moment to be written.
    QThread::msleep(50);
    if (lock->getLockInfo(holder, &host, &app))
        return nullptr;
    *holder = 0;
    if (lock->removeStaleLockFile() && lock->tryLock(0))
        return lock;
    return nullptr;
}

QString byProcess(qint64 pid) {
    return pid > 0 ? QStringLiteral(" (process %1)").arg(pid) : QString();
}

// " (process 123, headless)": the holder's mode, as its status file tells it.
QString byInstance(const QString& profile, qint64 pid) {
    const std::optional<StatusFile> status =
        pid > 0 ? readStatusFile(Profile{profile}.statusPath()) : std::nullopt;
    if (!status || status->pid != pid)
        return byProcess(pid);
    return QStringLiteral(" (process %1, %2)")
        .arg(pid)
        .arg(status->mode.isEmpty() ? QStringLiteral("window") : status->mode);
}

} // namespace

InstanceLocks::InstanceLocks(QString profile) : profile_(std::move(profile)) {}

InstanceLocks::~InstanceLocks() {
    releaseFolder();
}

void InstanceLocks::releaseFolder() {
    // Removed while the lock is still held, so that it never names the next holder.
    if (folderLock_)
        QFile::remove(folderLockPath_ + QStringLiteral(".profile"));
    folderLock_.reset();
    folderLockPath_.clear();
    folderPath_.clear();
    folderIdentity_.clear();
    folderViaLink_ = false;
    folderLink_.clear();
}

void InstanceLocks::relockFolder(const QString& folder) {
    if (!folderLock_ || QDir::cleanPath(folder) != folderPath_ || !QFileInfo(folder).isDir())
        return;
    if (QFileInfo(folder).isSymLink() && !folderViaLink_)
        return; // the update refuses it
    // A link that now leads elsewhere, or that another user put there, is no longer the
    // folder chosen: the update refuses it.
    if (folderViaLink_ && linkIdentity(folder) != folderLink_)
        return;
    const bool viaLink = folderViaLink_;
    const QString link = folderLink_;
    lockFolder(folder);
    folderViaLink_ = viaLink;
    folderLink_ = link;
}

QString InstanceLocks::folderIdentity(const QString& folder) const {
    return folderLock_ && QDir::cleanPath(folder) == folderPath_ ? folderIdentity_ : QString();
}

void InstanceLocks::lockProfile() {
    makeStateFolder();
    // Sessions, locks and the control socket live there, and the logs in the data folder: a
    // folder that another user may change could make this one delete the user's files.
    for (const QString& own : {stateFolder(), dataFolder()})
        if (const auto problem = ownFolderProblem(own))
            throw EConfigError(*problem);
    qint64 pid = 0;
    profileLock_ = tryLock(Profile{profile_}.lockPath(), &pid);
    if (!profileLock_)
        throw ELocked(
            QStringLiteral("Trillmate control already runs the profile \"%1\"%2; this one ends")
                .arg(profile_, byInstance(profile_, pid)));
}

void InstanceLocks::lockFolder(const QString& folder) {
    const QString path = folderLockPath(folder);
    if (folderLock_ && path == folderLockPath_) {
        if (QDir::cleanPath(folder) != folderPath_) {
            folderViaLink_ = QFileInfo(folder).isSymLink();
            folderLink_ = linkIdentity(folder);
        }
        folderPath_ = QDir::cleanPath(folder);
        return;
    }
    qint64 pid = 0;
    auto lock = tryLock(path, &pid);
    if (!lock) {
        QFile owner(path + QStringLiteral(".profile"));
        const QString other =
            owner.open(QIODevice::ReadOnly) ? QString::fromUtf8(owner.readAll()) : QString();
        throw ELocked(
            QStringLiteral("The playback folder %1 is in use by another instance "
                           "of Trillmate control%2%3")
                .arg(QDir::toNativeSeparators(folder),
                     other.isEmpty() ? QString() : QStringLiteral(" (profile \"%1\")").arg(other),
                     byProcess(pid)));
    }
    releaseFolder();
    writePrivateFile(path + QStringLiteral(".profile"), profile_.toUtf8());
    folderLock_ = std::move(lock);
    folderLockPath_ = path;
    folderPath_ = QDir::cleanPath(folder);
    folderIdentity_ = fileIdentity(folder);
    folderViaLink_ = QFileInfo(folder).isSymLink();
    folderLink_ = linkIdentity(folder);
}

std::optional<qint64> holder(const QString& lockPath) {
    if (!QFile::exists(lockPath))
        return std::nullopt;
    QLockFile lock(lockPath);
    qint64 pid = 0;
    QString host, app;
    if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0)
        return std::nullopt;
    if (!processRuns(pid))
        return std::nullopt;
    return pid;
}

namespace {

QString waitingPath(const Profile& profile) {
    return stateFolder() + QStringLiteral("/waiting-") + profile.name + QStringLiteral(".lock");
}

} // namespace

WaitingMark::WaitingMark(const Profile& profile)
    : lock_(std::make_unique<QLockFile>(waitingPath(profile))) {
    lock_->setStaleLockTime(0); // a wait of hours is no stale mark; a gone process's is
    lock_->tryLock(0);          // unmarked, a window only misses the notice
}

WaitingMark::~WaitingMark() = default;

std::optional<qint64> waitingService(const Profile& profile) {
    return holder(waitingPath(profile));
}

} // namespace trillmate
