#include "play_watch.h"

#include "playback/playback_update.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

namespace trillmate {

namespace {

#ifdef Q_OS_LINUX
// A folder another computer also writes: inotify sees only this computer's opens there.
bool onShare(const QByteArray& path) {
    struct statfs fs {};
    if (::statfs(path.constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL: // cifs
    case 0xFE534D42UL: // smb2
    case 0x65735546UL: // fuse (sshfs and the like)
    case 0x6B414653UL: // afs
        return true;
    default:
        return false;
    }
}
#endif

} // namespace

PlayWatch::PlayWatch(QObject* parent) : QObject(parent) {}

PlayWatch::~PlayWatch() {
    stop();
}

void PlayWatch::stop() {
    delete notifier_;
    notifier_ = nullptr;
#ifdef Q_OS_LINUX
    if (fd_ >= 0)
        ::close(fd_);
#endif
    fd_ = wd_ = -1;
    folder_.clear();
}

QString PlayWatch::watch(const QString& folder) {
    if (folder == folder_ && watching())
        return QString();
    stop();
    if (folder.isEmpty())
        return QStringLiteral("no playback folder");
#ifdef Q_OS_LINUX
    const QByteArray path = QFile::encodeName(folder);
    if (onShare(path))
        return QStringLiteral("a network share");
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // The closes keep two opens of one file apart: inotify merges an event with the one
    // before it when they are alike and unread.
    wd_ = ::inotify_add_watch(fd_, path.constData(), IN_OPEN | IN_CLOSE | IN_ONLYDIR);
    if (wd_ < 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        stop();
        return why;
    }
    folder_ = folder;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &PlayWatch::read);
    return QString();
#else
    return QStringLiteral("this system does not tell");
#endif
}

void PlayWatch::read() {
#ifdef Q_OS_LINUX
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            // The folder's own opens (a listing) name nothing; the program's files are its own.
            if (ignoring_ || !(e->mask & IN_OPEN) || e->len == 0 || (e->mask & IN_ISDIR))
                continue;
            const QString name = QFile::decodeName(e->name);
            if (!reservedFileName(name))
                ++opens_[name];
        }
    }
#endif
}

QMap<QString, int> PlayWatch::take() {
    read(); // what waits unread belongs to this count
    return std::exchange(opens_, {});
}

} // namespace trillmate
